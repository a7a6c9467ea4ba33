#include "attachments/request_fields.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "attachments/form_value.hpp"
#include "platform/paths.hpp"
#include "support/compression.hpp"
#include "support/in_process.hpp"

namespace quillbox::attachments {

void PrintTo(const AttachmentRef& r, std::ostream* os) {
  *os << "{ID=\"" << r.ID << "\" Session=\"" << r.Session << "\" Prop=\"" << r.Prop
      << "\" Filename=\"" << r.Filename << "\"}";
}
void PrintTo(const AttachmentQuery& r, std::ostream* os) {
  PrintTo(AttachmentRef{r.ID, r.Session, r.Prop, ""}, os);
}
void PrintTo(const SessionQuery& r, std::ostream* os) {
  PrintTo(AttachmentRef{r.ID, r.Session, "", ""}, os);
}

namespace {

AttachmentRef fields(std::string id = "", std::string session = "", std::string prop = "",
                     std::string filename = "") {
  return {std::move(id), std::move(session), std::move(prop), std::move(filename)};
}

constexpr std::string_view kMultipartType = "multipart/form-data; boundary=XyZ";

struct Part {
  std::string name;
  std::string value;
  bool isFile = false;
};

std::string multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.isFile) body += "; filename=\"f.txt\"\r\nContent-Type: text/plain";
    body += "\r\n\r\n" + p.value + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

struct Request {
  Request(std::string target, std::optional<std::string> contentType = std::nullopt,
          std::string body = "", std::optional<std::string> contentEncoding = std::nullopt)
      : target(std::move(target)),
        contentType(std::move(contentType)),
        body(std::move(body)),
        contentEncoding(std::move(contentEncoding)) {}

  std::string target;
  std::optional<std::string> contentType;  // nullopt: no Content-Type header
  std::string body;
  std::optional<std::string> contentEncoding;
};

testing::InProcessRequest inProcess(const Request& r) {
  testing::InProcessRequest in;
  in.method = "POST";
  in.target = r.target;
  if (r.contentType) in.headers.emplace_back("Content-Type", *r.contentType);
  if (r.contentEncoding) in.headers.emplace_back("Content-Encoding", *r.contentEncoding);
  in.body = r.body;
  return in;
}

std::string identifier(std::string_view name) {
  std::string id;
  for (char c : name)
    id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
}

struct FieldsCase {
  std::string name;
  Request request;
  AttachmentRef expected;  // sanitised
};

void PrintTo(const FieldsCase& c, std::ostream* os) {
  *os << c.name;
}

// Where the platform has no property level, "prop" is never read.
AttachmentRef onThisPlatform(AttachmentRef r) {
  if (!platform::kHasPropLevel) r.Prop.clear();
  return r;
}

class RequestFields : public ::testing::TestWithParam<FieldsCase> {};

// All three records resolve the same members the same way; each runs on a fresh request.
TEST_P(RequestFields, Resolves) {
  const FieldsCase& c = GetParam();
  const AttachmentRef e = onThisPlatform(c.expected);
  {
    testing::InProcessExchange x(inProcess(c.request));
    EXPECT_EQ(resolveAttachmentRef(x.context()), e);
  }
  {
    testing::InProcessExchange x(inProcess(c.request));
    EXPECT_EQ(resolveAttachmentQuery(x.context()), (AttachmentQuery{e.ID, e.Session, e.Prop}));
  }
  {
    testing::InProcessExchange x(inProcess(c.request));
    EXPECT_EQ(resolveSessionQuery(x.context()), (SessionQuery{e.ID, e.Session}));
  }
}

const std::string kJson = R"({"id":"alice","session":"s1"})";

INSTANTIATE_TEST_SUITE_P(
    Sources, RequestFields,
    ::testing::Values(
        FieldsCase{
            "query string only", {"/loadattachments?id=alice&session=s1"}, fields("alice", "s1")},
        FieldsCase{"nothing anywhere", {"/loadattachments"}, fields()},
        FieldsCase{"JSON body wins over query",
                   {"/x?session=s2", "application/json", kJson},
                   fields("alice", "s1")},
        FieldsCase{"body value sanitising to nothing falls back",
                   {"/x?id=bob", "application/json", R"({"id":"...","session":"s1"})"},
                   fields("bob", "s1")},
        FieldsCase{"number falls back, string still counts",
                   {"/x?id=carol", "application/json", R"({"id":7,"session":"s1"})"},
                   fields("carol", "s1")},
        FieldsCase{"JSON syntax error fills nothing",
                   {"/x?id=q&session=qs", "application/json", R"({"id":"alice","session":"s1")"},
                   fields("q", "qs")},
        FieldsCase{
            "all four members from JSON",
            {"/x", "application/json", R"({"id":"a","session":"s","prop":"p","filename":"f.txt"})"},
            fields("a", "s", "p", "f.txt")},
        FieldsCase{"each member falls back on its own",
                   {"/x?id=qa&prop=qp&filename=q.txt", "application/json",
                    R"({"session":"s","prop":"  "})"},
                   fields("qa", "s", "qp", "q.txt")},
        FieldsCase{"values are sanitised",
                   {"/x", "application/json",
                    R"({"id":"  Alice Smith  ","session":"../../etc","prop":"M\u00fcller",)"
                    R"("filename":"scans/2024/report.pdf"})"},
                   fields("Alice_Smith", "etc", "M_ller", "report.pdf")},
        FieldsCase{"form values are sanitised",
                   {"/x?id=a%2Fb&session=.hidden-&filename=x%2F..%2F"},
                   fields("a_b", "hidden")},
        FieldsCase{"file name of dots falls back",
                   {"/x?filename=x.txt", "application/json", R"({"filename":".."})"},
                   fields("", "", "", "x.txt")},
        FieldsCase{"first query occurrence empty", {"/x?id=&id=bob&session=s"}, fields("", "s")}),
    [](const auto& info) { return identifier(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ContentTypes, RequestFields,
    ::testing::Values(
        FieldsCase{"charset parameter",
                   {"/x", "application/json; charset=utf-8", kJson},
                   fields("alice", "s1")},
        FieldsCase{"suffix", {"/x", "application/problem+json", kJson}, fields("alice", "s1")},
        FieldsCase{"upper case", {"/x", "Application/JSON", kJson}, fields("alice", "s1")},
        FieldsCase{"JSON sent as text/plain", {"/x?id=q", "text/plain", kJson}, fields("q")},
        FieldsCase{"no content type", {"/x?id=q", std::nullopt, kJson}, fields("q")},
        FieldsCase{"XML",
                   {"/x?id=q", "text/xml; charset=utf-8",
                    "<r><ID>alice</ID><Session>s1</Session><Prop>p</Prop></r>"},
                   fields("alice", "s1", "p")},
        FieldsCase{"XML suffix",
                   {"/x", "application/atom+xml", "<r><ID>alice</ID><Filename>f</Filename></r>"},
                   fields("alice", "", "", "f")},
        FieldsCase{"XML names are exact",
                   {"/x?id=q", "application/xml", "<r><id>alice</id></r>"},
                   fields("q")}),
    [](const auto& info) { return identifier(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FormBodies, RequestFields,
    ::testing::Values(
        FieldsCase{"URL-encoded, last value counts",
                   {"/x", "application/x-www-form-urlencoded", "id=a&id=b&Session=s+1&prop=p%21"},
                   fields("b", "s_1", "p")},
        FieldsCase{"URL-encoded type in other letter case gives nothing",
                   {"/x?session=q", "Application/X-WWW-Form-Urlencoded", "id=a&session=b"},
                   fields("", "q")},
        // A last value of "" must not let the earlier "b" win over the query string.
        FieldsCase{"URL-encoded empty last value leaves the member empty",
                   {"/x?session=q", "application/x-www-form-urlencoded", "session=b&session="},
                   fields("", "q")},
        // The last value "..." sanitises to nothing; the form value takes the first, "bob".
        FieldsCase{"URL-encoded body then form value",
                   {"/x", "application/x-www-form-urlencoded", "id=bob&id=..."},
                   fields("bob")},
        // The query's first id is empty, so the form value is the body's first id, "...".
        FieldsCase{"form value that sanitises to nothing",
                   {"/x?id=&id=bob", "application/x-www-form-urlencoded", "id=...&session=s"},
                   fields("", "s")},
        FieldsCase{"URL-encoded body is not content-decoded",
                   {"/x", "application/x-www-form-urlencoded", "id=a", "gzip"},
                   fields("a")},
        FieldsCase{"multipart plain fields",
                   {"/x", std::string(kMultipartType),
                    multipart({{"id", "file", true},
                               {"ID", "alice"},
                               {"session", "s1"},
                               {"prop", "p"},
                               {"filename", "f.txt"},
                               {"session", "s2"}})},
                   fields("alice", "s2", "p", "f.txt")},
        FieldsCase{"multipart body then form value",
                   {"/x", std::string(kMultipartType), multipart({{"id", "bob"}, {"id", "..."}})},
                   fields("bob")},
        FieldsCase{"multipart type in other letter case gives nothing",
                   {"/x?session=q", "Multipart/Form-Data; boundary=XyZ",
                    multipart({{"id", "alice"}, {"session", "s1"}})},
                   fields("", "q")},
        FieldsCase{"multipart that does not parse",
                   {"/x?session=q", std::string(kMultipartType), "--XyZ\r\nbroken"},
                   fields("", "q")}),
    [](const auto& info) { return identifier(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ContentEncodings, RequestFields,
    ::testing::Values(
        FieldsCase{"gzip JSON",
                   {"/x", "application/json", quillbox::testing::gzipOf(kJson), "gzip"},
                   fields("alice", "s1")},
        FieldsCase{
            "identity first",
            {"/x?id=q", "application/json", quillbox::testing::gzipOf(kJson), "identity, gzip"},
            fields("q")},
        FieldsCase{"identity after gzip",
                   {"/x", "application/json", quillbox::testing::gzipOf(kJson), "gzip, identity"},
                   fields("alice", "s1")},
        FieldsCase{"corrupt gzip", {"/x?id=q", "application/json", kJson, "gzip"}, fields("q")},
        FieldsCase{"gzip XML",
                   {"/x", "text/xml", quillbox::testing::gzipOf("<r><ID>alice</ID></r>"), "gzip"},
                   fields("alice")}),
    [](const auto& info) { return identifier(info.param.name); });

struct FormValueCase {
  std::string name;
  Request request;
  std::string key;
  std::string expected;
};

void PrintTo(const FormValueCase& c, std::ostream* os) {
  *os << c.name;
}

class FormValue : public ::testing::TestWithParam<FormValueCase> {};

TEST_P(FormValue, Finds) {
  testing::InProcessExchange x(inProcess(GetParam().request));
  EXPECT_EQ(formValue(x.context(), GetParam().key), GetParam().expected);
}

constexpr std::string_view kUrlEncodedType = "application/x-www-form-urlencoded";

INSTANTIATE_TEST_SUITE_P(
    Sources, FormValue,
    ::testing::Values(
        FormValueCase{"first query occurrence", {"/x?id=a&id=b"}, "id", "a"},
        FormValueCase{"query decoded", {"/x?id=a+b%21%zz"}, "id", "a b!%zz"},
        FormValueCase{"key compared exactly", {"/x?ID=a&Id=b"}, "id", ""},
        FormValueCase{"none", {"/x"}, "id", ""},
        FormValueCase{"empty first query occurrence, nothing else", {"/x?id=&id=bob"}, "id", ""},
        FormValueCase{"empty first query occurrence, then body",
                      {"/x?id=&id=bob", std::string(kUrlEncodedType), "id=carol"},
                      "id",
                      "carol"},
        FormValueCase{
            "query before body", {"/x?id=q", std::string(kUrlEncodedType), "id=b"}, "id", "q"},
        FormValueCase{
            "first body occurrence", {"/x", std::string(kUrlEncodedType), "id=a&id=b"}, "id", "a"},
        FormValueCase{"empty first body occurrence",
                      {"/x", std::string(kUrlEncodedType), "id=&id=b"},
                      "id",
                      ""},
        FormValueCase{"URL-encoded with parameters",
                      {"/x", "application/x-www-form-urlencoded; charset=utf-8", "id=a"},
                      "id",
                      "a"},
        FormValueCase{"URL-encoded type in other letter case",
                      {"/x", "Application/X-WWW-Form-Urlencoded", "id=a"},
                      "id",
                      ""},
        FormValueCase{
            "JSON body is no source", {"/x", "application/json", R"({"id":"a"})"}, "id", ""},
        FormValueCase{"multipart plain field after a file part",
                      {"/x", std::string(kMultipartType),
                       multipart({{"id", "file", true}, {"id", "a"}, {"id", "b"}})},
                      "id",
                      "a"},
        FormValueCase{"multipart key compared exactly",
                      {"/x", std::string(kMultipartType), multipart({{"ID", "a"}})},
                      "id",
                      ""},
        FormValueCase{"query before multipart",
                      {"/x?id=q", std::string(kMultipartType), multipart({{"id", "a"}})},
                      "id",
                      "q"},
        FormValueCase{"multipart that does not parse",
                      {"/x", std::string(kMultipartType), "--XyZ\r\nbroken"},
                      "id",
                      ""}),
    [](const auto& info) { return identifier(info.param.name); });

}  // namespace
}  // namespace quillbox::attachments
