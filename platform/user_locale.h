#pragma once
// The user's locale name as the environment gives it.
#include <string>

namespace qrvn::platform {

// The first non-empty of LC_ALL, LC_MESSAGES and LANG (the order in which
// the C library looks for the language of messages), at most 85 bytes;
// empty when none is set.
std::string UserLocaleName();

}  // namespace qrvn::platform
