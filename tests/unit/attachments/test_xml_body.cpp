/*
 * Feeds XML request bodies to decodeXmlBody and compares the AttachmentRef it returns with the
 * expected members. One parameterised test runs over three tables of bodies: well-formed ones,
 * ones with syntax errors and ones that declare entities. A separate fixture writes real files to
 * a temporary folder and checks that documents pointing at them by URL bring none of their content
 * into the result. The decoder is called for its return value alone, so a body that fails to parse
 * shows itself by the members left empty.
 */
#include "attachments/xml_body.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "platform/paths.hpp"
#include "support/body_cases.hpp"
#include "support/temp_dir.hpp"

namespace quillbox::attachments {

namespace {

using testing::BodyCase;
using testing::bodyCaseName;
using testing::fields;
using testing::onThisPlatform;

// The fixture holds no state; it lets several tables of rows share one test body. Each table needs
// its own prefix as first argument, since GoogleTest builds the full test name from the prefix,
// the suite, the test and the row's name.
class XmlBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(XmlBody, FillsMembers) {
  // The expected value goes through onThisPlatform first, so platform differences are settled here
  // and the rows need no conditions of their own.
  EXPECT_EQ(decodeXmlBody(GetParam().body), onThisPlatform(GetParam().expected));
}

// The arguments of fields are ID, Session, Prop and Filename in that order, and those left out are
// empty. A member is a direct child of the root, and its value is the text directly inside it: in
// the row with nested text, al and ice join to alice, while x and y sit in deeper elements and are
// dropped. In the row with repeated names the second ID gives b and the empty second Session wipes
// out s, so the last occurrence counts even without text.
INSTANTIATE_TEST_SUITE_P(
    Members, XmlBody,
    ::testing::Values(
        BodyCase{"all",
                 "<r><ID>alice</ID><Session>s1</Session><Prop>p7</Prop>"
                 "<Filename>a.txt</Filename></r>",
                 fields("alice", "s1", "p7", "a.txt")},
        BodyCase{"any root name, prolog and misc",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><?pi x?>"
                 "<Query xmlns=\"urn:x\">\n  <ID>alice</ID>\n</Query>\n",
                 fields("alice")},
        BodyCase{"names match exactly", "<r><id>a</id><SESSION>s</SESSION><Prop>p</Prop></r>",
                 fields("", "", "p")},
        BodyCase{"prefixed name is another name", "<r xmlns:x=\"urn:x\"><x:ID>a</x:ID></r>",
                 fields()},
        BodyCase{"attributes ignored", "<r ID=\"x\"><Session ID=\"y\">s</Session></r>",
                 fields("", "s")},
        BodyCase{"text kept as is", "<r><ID> a\n b </ID></r>", fields(" a\n b ")},
        BodyCase{"nested text not included", "<r><ID>al<b>x<c>y</c></b>ice</ID></r>",
                 fields("alice")},
        BodyCase{"grandchildren are not members", "<r><x><ID>n</ID></x><Session>s</Session></r>",
                 fields("", "s")},
        BodyCase{"member names inside a member", "<r><ID>a<Session>n</Session></ID></r>",
                 fields("a")},
        BodyCase{"the root is not a member", "<ID>alice</ID>", fields()},
        BodyCase{"cdata and references",
                 "<r><ID>a<![CDATA[<&>]]>b</ID><Session>x&amp;&lt;&#65;&#x42;</Session></r>",
                 fields("a<&>b", "x&<AB")},
        BodyCase{"later occurrence replaces",
                 "<r><ID>a</ID><ID>b</ID><Session>s</Session><Session/></r>", fields("b")},
        BodyCase{"DOCTYPE without entities", "<!DOCTYPE r [<!ELEMENT r ANY>]><r><ID>a</ID></r>",
                 fields("a")}),
    bodyCaseName);

// A syntax error stops decoding where it occurs; members completed before it keep their values.
INSTANTIATE_TEST_SUITE_P(
    SyntaxErrors, XmlBody,
    ::testing::Values(
        BodyCase{"empty", "", fields()}, BodyCase{"not XML", "{\"id\":\"a\"}", fields()},
        BodyCase{"mismatched tag", "<r><ID>alice</ID><Session>s1</Sess><Prop>p</Prop></r>",
                 fields("alice")},
        BodyCase{"truncated inside a member", "<r><ID>alice</ID><Session>s1", fields("alice")},
        BodyCase{"unclosed root", "<r><ID>alice</ID>", fields("alice")},
        BodyCase{"second root", "<r><ID>a</ID></r><r><ID>b</ID><Session>s</Session></r>",
                 fields("a")},
        BodyCase{"undefined entity", "<r><ID>a</ID><Session>x&foo;</Session><Prop>p</Prop></r>",
                 fields("a")},
        BodyCase{"invalid UTF-8", "<r><ID>a</ID><Session>\xFF</Session></r>", fields("a")}),
    bodyCaseName);

// Ten levels of ten references each: a 10^9-fold expansion if it were ever expanded.
#define LAUGHS                                                                      \
  "<!ENTITY lol \"lol\">"                                                           \
  "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"           \
  "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">" \
  "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">" \
  "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">" \
  "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">" \
  "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">" \
  "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">" \
  "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">" \
  "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"

// Entities declared in a DTD are never expanded. A declaration alone changes nothing; a
// reference to a declared entity is where decoding ends, as at any error.
INSTANTIATE_TEST_SUITE_P(
    Entities, XmlBody,
    ::testing::Values(
        BodyCase{"internal entity used",
                 "<!DOCTYPE r [<!ENTITY e \"alice\">]><r><ID>&e;</ID><Session>s</Session></r>",
                 fields()},
        BodyCase{"members before the reference keep their values",
                 "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1/x\">]>"
                 "<r><ID>a</ID><Session>s</Session><Filename>&x;</Filename><Prop>p</Prop></r>",
                 fields("a", "s")},
        BodyCase{"reference outside any member",
                 "<!DOCTYPE r [<!ENTITY e \"x\">]><r><ID>a</ID>&e;<Session>s</Session></r>",
                 fields("a")},
        BodyCase{"internal entity unused", "<!DOCTYPE r [<!ENTITY e \"x\">]><r><ID>a</ID></r>",
                 fields("a")},
        BodyCase{"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"x\">]><r><ID>a</ID></r>",
                 fields("a")},
        BodyCase{"reference in an ignored attribute",
                 "<!DOCTYPE r [<!ENTITY e \"x\">]><r><ID>a</ID><Session k=\"&e;\">s</Session></r>",
                 fields("a")},
        BodyCase{"billion laughs",
                 "<?xml version=\"1.0\"?><!DOCTYPE lolz [" LAUGHS "]><lolz><ID>&lol9;</ID></lolz>",
                 fields()},
        BodyCase{"billion laughs in an attribute",
                 "<?xml version=\"1.0\"?><!DOCTYPE lolz [" LAUGHS
                 "]><lolz><ID>a</ID><Session a=\"&lol9;\">s</Session></lolz>",
                 fields("a")}),
    bodyCaseName);

// External entities and DTDs must never be read: a file on disk stands in for a secret.
class XmlExternalEntity : public ::testing::Test {
 protected:
  void SetUp() override {
    // No test document spells out this marker, so finding it in a member means that the file was
    // read.
    dir_.write("secret.txt", "TOPSECRET");
    // Reaching the secret through this DTD takes two reads: the DTD itself, which declares e, and
    // then the file that e names.
    dir_.write("evil.dtd", "<!ENTITY e SYSTEM \"" + url("secret.txt") + "\">");
  }
  std::string url(const std::string& name) const {
    return "file://" + (dir_.path() / name).string();
  }

  // GoogleTest builds a new fixture object for each test, so SetUp fills a separate dir_ each
  // time.
  testing::TempDir dir_;
};

TEST_F(XmlExternalEntity, IsNeverLoaded) {
  // In all three documents the reference to e sits in ID, the first member, so decoding ends
  // before any member is complete. The second document puts x before the reference, which shows
  // that text already collected for an unfinished member is dropped as well.
  const std::string documents[] = {
      // A general external entity declared in the internal subset.
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + url("secret.txt") +
          "\">]>"
          "<r><ID>&e;</ID><Session>&e;</Session></r>",
      // An external DTD subset that declares the entity.
      "<!DOCTYPE r SYSTEM \"" + url("evil.dtd") + "\"><r><ID>x&e;</ID><Session>s&e;</Session></r>",
      // A parameter entity that would pull the DTD in.
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url("evil.dtd") +
          "\"> %p;]>"
          "<r><ID>&e;</ID></r>",
  };
  for (const std::string& doc : documents) {
    AttachmentRef r = decodeXmlBody(doc);
    EXPECT_EQ(r, fields()) << doc;
    // EXPECT_EQ does not end the test, so after a mismatch this search still runs and tells leaked
    // file content from a mere difference in decoding. The members are listed by hand, so one
    // added to AttachmentRef is searched only once it is added here.
    for (const std::string* member : {&r.ID, &r.Session, &r.Prop, &r.Filename})
      EXPECT_EQ(member->find("TOPSECRET"), std::string::npos) << doc;
  }
}

// The DOCTYPE has the same form as in the second document of IsNeverLoaded, but ID holds plain
// text. Together the two show that the entity reference ends decoding, not the mention of an
// external DTD.
TEST_F(XmlExternalEntity, ExternalDtdAloneDoesNotStopDecoding) {
  // Nothing is read from it, and the members without entity references still count.
  EXPECT_EQ(decodeXmlBody("<!DOCTYPE r SYSTEM \"" + url("evil.dtd") + "\"><r><ID>a</ID></r>"),
            fields("a"));
}

}  // namespace
}  // namespace quillbox::attachments
