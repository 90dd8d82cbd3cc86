#pragma once
// The death tests of the thread checks (kit/thread_tags.h): a UI-only call
// by the name the check prints, and that check's message.
#include <functional>
#include <string>

namespace qrvn::testing {

template <typename Target>
struct UiCallCase {
  const char* name;  // as the check names it
  std::function<void(Target&)> call;
};

// What a build with the checks prints as it stops for a UI-only call made on
// the audio thread.
inline std::string UiCallOnAudioThreadMessage(const char* name) {
  return std::string("a UI-only call on the audio thread: ") + name;
}

}  // namespace qrvn::testing
