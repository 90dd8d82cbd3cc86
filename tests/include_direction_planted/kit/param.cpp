// The framework reaching up into the instance.
#include "plugin/quorvane.h"
