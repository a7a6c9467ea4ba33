#pragma once

namespace quillbox::testing {

// Whether this test program was built with AddressSanitizer, whose shadow memory and slower
// code change what memory and time bounds can promise.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace quillbox::testing
