#include "core/text/credential_mask.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::core {
namespace {

struct Case {
  std::string head;
  std::string masked;
};

class CredentialMask : public ::testing::TestWithParam<Case> {};

TEST_P(CredentialMask, HidesOnlyTheCredentials) {
  EXPECT_EQ(withCredentialsMasked(GetParam().head), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, CredentialMask,
    ::testing::Values(
        Case{"GET / HTTP/1.1\r\nHost: q\r\n\r\n", "GET / HTTP/1.1\r\nHost: q\r\n\r\n"},
        Case{"GET / HTTP/1.1\r\nAuthorization: Bearer abc.def.ghi\r\nX: 1\r\n",
             "GET / HTTP/1.1\r\nAuthorization:***\r\nX: 1\r\n"},
        Case{"GET / HTTP/1.1\r\nauthorization:Basic eA==\n",
             "GET / HTTP/1.1\r\nauthorization:***\n"},
        Case{"GET / HTTP/1.1\r\nProxy-Authorization: x\r\n",
             "GET / HTTP/1.1\r\nProxy-Authorization:***\r\n"},
        // Only at a line's start: a value that mentions the name is left alone.
        Case{"GET / HTTP/1.1\r\nX-Note: authorization: none\r\n",
             "GET / HTTP/1.1\r\nX-Note: authorization: none\r\n"},
        Case{"GET /d?id=a&access_token=abc.def&x=1 HTTP/1.1\r\n",
             "GET /d?id=a&access_token=***&x=1 HTTP/1.1\r\n"},
        Case{"GET /d?access_token=abc HTTP/1.1\r\n", "GET /d?access_token=*** HTTP/1.1\r\n"},
        Case{"GET /d?my_access_token=abc HTTP/1.1\r\n", "GET /d?my_access_token=abc HTTP/1.1\r\n"},
        // A head cut short inside the value.
        Case{"GET /d?access_token=abc", "GET /d?access_token=***"},
        Case{"GET / HTTP/1.1\r\nAuthorization: Bear", "GET / HTTP/1.1\r\nAuthorization:***"}));

}  // namespace
}  // namespace quillbox::core
