#pragma once

#include <gtest/gtest.h>

namespace quillbox::testing {

// Whether a test that lacks something on this machine (nginx, a mountable small disk) must fail
// rather than skip: set QUILLBOX_REQUIRE_ALL_TESTS=1, as CI does, where only skips for a
// platform's reason may remain.
bool allTestsRequired();

}  // namespace quillbox::testing

// Skips the test for want of something this machine lacks, or fails it when every test is
// required. Use as a statement and stream the reason into it, as into GTEST_SKIP().
#define QUILLBOX_SKIP_FOR_WANT_OF                                          \
  return GTEST_MESSAGE_("", ::quillbox::testing::allTestsRequired()        \
                                ? ::testing::TestPartResult::kFatalFailure \
                                : ::testing::TestPartResult::kSkip)
