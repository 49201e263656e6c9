#pragma once

// True in the AddressSanitizer build, where everything runs several times slower: tests that
// repeat a whole-mesh check after every step thin it out there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SanitizedBuild = true;
#elif defined(__has_feature)
inline constexpr bool SanitizedBuild = __has_feature(address_sanitizer);
#else
inline constexpr bool SanitizedBuild = false;
#endif
