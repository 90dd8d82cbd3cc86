/*
 * Looks the locale name up afresh on each call; a variable set to nothing counts as unset.
 */
#include "platform/user_locale.h"

#include <cstdlib>

namespace qrvn::platform {

std::string UserLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::string(v).substr(0, 85);
  }
  return {};
}

}  // namespace qrvn::platform
