#pragma once

#include <string>
#include <string_view>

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

// The sanitizer options the service is started with unless a test sets its own: every report
// stops the process, so none can scroll past unnoticed among later ones.
inline constexpr const char* kUbsanOptions = "halt_on_error=1:print_stacktrace=1";

// From the first line of an AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer or
// ThreadSanitizer report in a process's standard error to the end; empty when there is none.
std::string sanitizerReport(std::string_view text);

// Fails the running test with the report, when text holds one. `who` names the process.
void expectNoSanitizerReport(std::string_view text, std::string_view who);

}  // namespace quillbox::testing
