// Whether this test program is built with a sanitizer (AddressSanitizer or
// ThreadSanitizer). The sanitizer passes look for memory and threading faults:
// the long sound-measuring loops take a subset of their cases there, with the
// same checks; the Release pass runs every case.
#pragma once

namespace qrvn::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

}  // namespace qrvn::testing
