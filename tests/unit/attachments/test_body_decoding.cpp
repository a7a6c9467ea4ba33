#include "attachments/body_decoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::attachments {
namespace {

TEST(ClassifyContentType, FirstMatchingRowDecides) {
  struct Case {
    std::string contentType;
    BodyKind kind;
  };
  const std::vector<Case> cases = {
      {"", BodyKind::none},
      {"application/json", BodyKind::json},
      {"APPLICATION/JSON; charset=UTF-8", BodyKind::json},
      {"application/problem+json", BodyKind::json},
      {"application/vnd.api+json; charset=utf-8", BodyKind::json},
      {"text/json", BodyKind::json},
      {"application/jsonp", BodyKind::none},
      {"application/json ; charset=utf-8", BodyKind::none},  // "json " does not end in json
      // A "+" after the first ";" is a parameter's, not a suffix.
      {"text/plain; x=a+json", BodyKind::none},
      {"application/x-www-form-urlencoded", BodyKind::urlEncoded},
      {"Application/X-WWW-Form-Urlencoded", BodyKind::urlEncoded},
      {"application/x-www-form-urlencoded+json", BodyKind::json},
      {"multipart/form-data; boundary=x", BodyKind::multipart},
      {"multipart/mixed; boundary=x", BodyKind::none},
      {"text/xml", BodyKind::xml},
      {"application/xml; charset=utf-8", BodyKind::xml},
      {"application/atom+xml", BodyKind::xml},
      {"image/svg+xml", BodyKind::none},  // the major type is kept: image/xml
      {"text/html", BodyKind::none},
      {"text/plain", BodyKind::none},
      {"foo+json", BodyKind::json},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classifyContentType(c.contentType), c.kind) << '"' << c.contentType << '"';
}

}  // namespace
}  // namespace quillbox::attachments
