// Whether this translation unit is built with AddressSanitizer: GCC says so with a macro, clang
// through __has_feature. Code that poisons memory or sizes its stack use asks here.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUELLMOOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELLMOOR_ASAN 1
#endif
#endif

namespace quellmoor::parser {

#ifdef QUELLMOOR_ASAN
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif

}  // namespace quellmoor::parser
