#pragma once
// The logger lives in platform/; this name stays for the files that include it.
#include "platform/logger.h"
