#include "attachments/download_headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::attachments {
namespace {

struct DispositionCase {
  std::string name;
  std::string expected;
};

TEST(ContentDispositionFor, QuotesPlainNamesAndAddsTheExactNameWhenTheFallbackDiffers) {
  const std::vector<DispositionCase> cases = {
      {"report.pdf", R"(attachment; filename="report.pdf")"},
      {"my file (1).txt", R"(attachment; filename="my file (1).txt")"},
      {".env", R"(attachment; filename=".env")"},
      // One "_" per character in the fallback; the exact name percent-encoded as UTF-8.
      {"Müller.pdf", R"(attachment; filename="M_ller.pdf"; filename*=UTF-8''M%C3%BCller.pdf)"},
      {"日本.txt", R"(attachment; filename="__.txt"; filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt)"},
      // Quotes, backslashes and "%" are read differently by browsers inside quotes.
      {R"(say "hi".txt)",
       R"(attachment; filename="say _hi_.txt"; filename*=UTF-8''say%20%22hi%22.txt)"},
      {"100%.txt", R"(attachment; filename="100_.txt"; filename*=UTF-8''100%25.txt)"},
      // Line breaks and other control characters never reach the header.
      {"a\r\nSet-Cookie: x=1.txt",
       R"(attachment; filename="a__Set-Cookie: x=1.txt"; filename*=UTF-8''a__Set-Cookie%3A%20x%3D1.txt)"},
      {std::string("tab\there", 8),
       R"(attachment; filename="tab_here"; filename*=UTF-8''tab_here)"},
      // Bytes that are not UTF-8 become U+FFFD in the exact name.
      {"bad\xFF.bin", R"(attachment; filename="bad_.bin"; filename*=UTF-8''bad%EF%BF%BD.bin)"},
      {"cut\xC3", R"(attachment; filename="cut_"; filename*=UTF-8''cut%EF%BF%BD)"},
  };
  for (const DispositionCase& c : cases) {
    EXPECT_EQ(contentDispositionFor(Disposition::attachment, c.name), c.expected) << c.name;
  }
  EXPECT_EQ(contentDispositionFor(Disposition::inlined, "a.png"), R"(inline; filename="a.png")");
}

TEST(MayShowInline, OnlyTypesThatCannotRunScript) {
  for (const char* type : {"image/png", "image/jpeg", "IMAGE/GIF", "image/webp", "application/pdf",
                           "text/plain; charset=utf-8", "audio/mpeg", "video/mp4"}) {
    EXPECT_TRUE(mayShowInline(type)) << type;
  }
  for (const char* type : {"image/svg+xml", "text/html; charset=utf-8", "text/xml; charset=utf-8",
                           "application/xhtml+xml", "text/javascript; charset=utf-8",
                           "application/octet-stream", "text/plainx", "application/json", ""}) {
    EXPECT_FALSE(mayShowInline(type)) << type;
  }
}

}  // namespace
}  // namespace quillbox::attachments
