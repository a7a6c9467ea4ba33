/*
 * Checks how a request becomes a multipart form: from the plain body, from a gzip body, or from a
 * form already placed in the request. The fixture fills one request context, and repeated calls on
 * it show that both a parsed form and a failure are kept there. A table of unreadable requests
 * then expects a null result for each.
 */
#include "attachments/upload_form.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "attachments/content_decoding.hpp"
#include "core/text/multipart_parser.hpp"
#include "support/compression.hpp"

namespace quillbox::attachments {
namespace {

using quillbox::testing::gzipOf;

const std::string kBoundaryType = "multipart/form-data; boundary=b";
// Two parts, a field and a file, whose delimiters match the boundary "b" above. The line break
// before a delimiter belongs to the delimiter, so the file's content is exactly "file bytes".
const std::string kForm =
    "--b\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nalice\r\n"
    "--b\r\nContent-Disposition: form-data; name=\"documents\"; filename=\"a.txt\"\r\n\r\n"
    "file bytes\r\n--b--\r\n";

// A request whose views point into strings this fixture keeps.
class UploadForm : public ::testing::Test {
 protected:
  // The strings move into the members before the request refers to them. A nullopt leaves its
  // header out, while an empty string adds a header with an empty value. A form or failure kept
  // from an earlier call is not reset.
  void setRequest(std::optional<std::string> contentType, std::optional<std::string> encoding,
                  std::string body) {
    contentType_ = std::move(contentType);
    encoding_ = std::move(encoding);
    body_ = std::move(body);
    ctx_.request.headers.clear();
    if (contentType_) ctx_.request.headers.add("Content-Type", *contentType_);
    if (encoding_) ctx_.request.headers.add("Content-Encoding", *encoding_);
    ctx_.request.body = body_;
  }

  core::RequestContext ctx_;

 private:
  std::optional<std::string> contentType_;
  std::optional<std::string> encoding_;
  std::string body_;
};

TEST_F(UploadForm, ParsesThePlainBodyOnce) {
  setRequest(kBoundaryType, std::nullopt, kForm);
  const core::MultipartForm* form = multipartFormOf(ctx_);
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(form->parts.size(), 2u);
  EXPECT_EQ(form->firstField("user")->content, "alice");
  EXPECT_TRUE(form->parts[1].isFile);
  EXPECT_EQ(form->parts[1].content, "file bytes");
  // The same address means the second call returned the stored form and did not parse again.
  EXPECT_EQ(multipartFormOf(ctx_), form);
  EXPECT_EQ(&*ctx_.request.form, form);
}

TEST_F(UploadForm, UsesTheFormTheServerAlreadyParsed) {
  // An empty body gives no form by itself, as the "empty_body" case shows, so "bob" can only come
  // from the form placed here.
  setRequest(kBoundaryType, std::nullopt, "");
  ctx_.request.form.emplace();
  ctx_.request.form->parts.push_back({"user", "", false, "", "bob"});
  const core::MultipartForm* form = multipartFormOf(ctx_);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->firstField("user")->content, "bob");
}

TEST_F(UploadForm, DecompressesAGzipBodyIntoTheForm) {
  setRequest(kBoundaryType, "gzip", gzipOf(kForm));
  const core::MultipartForm* form = multipartFormOf(ctx_);
  ASSERT_NE(form, nullptr);
  ASSERT_NE(form->ownedBody, nullptr);
  const std::string& owned = *form->ownedBody;
  ASSERT_EQ(form->parts.size(), 2u);
  EXPECT_EQ(form->parts[1].content, "file bytes");
  // The part must lie within the decompressed text, which the form owns, so that its content stays
  // valid as long as the form does.
  EXPECT_GE(form->parts[1].content.data(), owned.data());
  EXPECT_LE(form->parts[1].content.data() + form->parts[1].content.size(),
            owned.data() + owned.size());
}

TEST_F(UploadForm, RemembersAFailure) {
  // The content type alone makes this fail, since the same body parses under the multipart type.
  setRequest("application/json", std::nullopt, kForm);
  EXPECT_EQ(multipartFormOf(ctx_), nullptr);
  // A second call gives the same answer without looking at the request again.
  setRequest(kBoundaryType, std::nullopt, kForm);
  EXPECT_EQ(multipartFormOf(ctx_), nullptr);
}

struct UnreadableCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  std::optional<std::string> contentType;
  std::optional<std::string> encoding;
  std::string body;
};

// Each case gets a fresh fixture, so a failure remembered in one cannot decide the next.
class UploadFormUnreadable : public UploadForm,
                             public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UploadFormUnreadable, GivesNoForm) {
  const UnreadableCase& c = GetParam();
  setRequest(c.contentType, c.encoding, c.body);
  EXPECT_EQ(multipartFormOf(ctx_), nullptr);
}

std::string manyParts(std::size_t count) {
  std::string body;
  for (std::size_t i = 0; i < count; ++i) {
    body += "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n";
  }
  // The last part already ends in a line break, so the closing delimiter can follow directly.
  return body + "--b--";
}

// Zeros with a valid form around them, larger than the decoded-body bound once inflated.
std::string oversizedForm() {
  // The zeros alone fill the limit, so the delimiters and header around them push the text past
  // it.
  return "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" +
         std::string(kDecodedBodyLimit, '\0') + "\r\n--b--";
}

// Most rows change one thing in a request that would otherwise parse. The gzip rows with an odd
// header value carry a body that really is compressed, so the refusal comes from the header.
// "empty_encoding" differs from the readable plain request only in having the header at all.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadFormUnreadable,
    ::testing::Values(
        UnreadableCase{"json", "application/json", std::nullopt, kForm},
        UnreadableCase{"no_content_type", std::nullopt, std::nullopt, kForm},
        UnreadableCase{"type_in_other_case", "Multipart/Form-Data; boundary=b", std::nullopt,
                       kForm},
        UnreadableCase{"no_semicolon_after_type", "multipart/form-data boundary=b", std::nullopt,
                       kForm},
        UnreadableCase{"no_boundary", "multipart/form-data; charset=utf-8", std::nullopt, kForm},
        UnreadableCase{"empty_boundary", "multipart/form-data; boundary=\"\"", std::nullopt, kForm},
        UnreadableCase{"other_boundary", "multipart/form-data; boundary=c", std::nullopt, kForm},
        UnreadableCase{"empty_body", kBoundaryType, std::nullopt, ""},
        UnreadableCase{"empty_gzip_body", kBoundaryType, "gzip", ""},
        UnreadableCase{"not_well_formed", kBoundaryType, std::nullopt, "--b\r\nno end"},
        UnreadableCase{"too_many_parts", kBoundaryType, std::nullopt,
                       manyParts(core::kMaxMultipartParts + 1)},
        UnreadableCase{"deflate", kBoundaryType, "deflate", kForm},
        UnreadableCase{"gzip_in_other_case", kBoundaryType, "GZIP", gzipOf(kForm)},
        UnreadableCase{"gzip_in_a_list", kBoundaryType, "gzip, identity", gzipOf(kForm)},
        UnreadableCase{"empty_encoding", kBoundaryType, "", kForm},
        UnreadableCase{"identity", kBoundaryType, "identity", kForm},
        UnreadableCase{"gzip_not_compressed", kBoundaryType, "gzip", kForm},
        UnreadableCase{"gzip_past_the_bound", kBoundaryType, "gzip", gzipOf(oversizedForm())}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quillbox::attachments
