#include "hosting/mime_sniff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::hosting {
namespace {

using namespace std::string_literals;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kBinary = "application/octet-stream";

struct SniffCase {
  std::string name;
  std::string content;
  std::string expected;
};

// A box of the given brands: size, "ftyp", major brand, version, compatible brands.
std::string ftypBox(const std::string& major, const std::vector<std::string>& compatible) {
  std::string body = "ftyp" + major + "\0\0\0\0"s;
  for (const std::string& brand : compatible)
    body += brand;
  auto size = static_cast<char>(body.size() + 4);
  return "\0\0\0"s + size + body;
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417-byte frames.
std::string mp3Frames(int count) {
  std::string frame = "\xFF\xFB\x90\x64"s + std::string(413, '\0');
  std::string out;
  for (int i = 0; i < count; ++i)
    out += frame;
  return out;
}

std::string ebmlHeader(const std::string& docType) {
  return "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04"s + "\x42\x82"s +
         static_cast<char>(0x80 | docType.size()) + docType + "\x42\x87\x81\x04"s;
}

TEST(SniffMediaType, Table) {
  const std::vector<SniffCase> cases = {
      // Markup: case-insensitive tags after optional whitespace, ended by a space or ">".
      {"doctype", "<!DOCTYPE html><html></html>", kHtml},
      {"html tag", "<html>", kHtml},
      {"mixed case", "<HtMl lang=en>", kHtml},
      {"leading whitespace", " \t\r\n\x0C<html>", kHtml},
      {"head", "<head>", kHtml},
      {"script", "<SCRIPT src=x>", kHtml},
      {"iframe", "<iframe src=x>", kHtml},
      {"h1", "<h1>Title</h1>", kHtml},
      {"div", "<div>", kHtml},
      {"font", "<font size=2>", kHtml},
      {"table", "<table>", kHtml},
      {"a", "<a href=x>", kHtml},
      {"style", "<style>", kHtml},
      {"title", "<title>", kHtml},
      {"b", "<b>", kHtml},
      {"body", "<body>", kHtml},
      {"br", "<br>", kHtml},
      {"p", "<p>", kHtml},
      {"comment", "<!-- note -->", kHtml},
      {"other tag", "<pre>", kText},
      {"tag not terminated", "<html", kText},
      {"longer tag name", "<htmlx>", kText},
      {"tag after text", "hello <html>", kText},
      {"xml", "<?xml version=\"1.0\"?><r/>", "text/xml; charset=utf-8"},
      {"xml after whitespace", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml is case-sensitive", "<?XML version=\"1.0\"?>", kText},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf needs the first byte", " %PDF-1.7", kText},
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      // Byte-order marks.
      {"utf-16be", "\xFE\xFF\0h\0i"s, "text/plain; charset=utf-16be"},
      {"utf-16le", "\xFF\xFEh\0i\0"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", kText},
      // Images.
      {"icon", "\0\0\1\0\1\0\x10\x10"s, "image/x-icon"},
      {"cursor", "\0\0\2\0\1\0\x10\x10"s, "image/x-icon"},
      {"bmp", "BM\x36\0\0\0"s, "image/bmp"},
      {"gif87a", "GIF87a\1\0"s, "image/gif"},
      {"gif89a", "GIF89a\1\0"s, "image/gif"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      // Audio and video.
      {"aiff",
       "FORM\0\0\0\x20"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"mp3 with id3", "ID3\3\0\0\0\0\0\0"s, "audio/mpeg"},
      {"ogg", "OggS\0\2\0\0"s, "application/ogg"},
      {"midi", "MThd\0\0\0\6\0\1"s, "audio/midi"},
      {"avi", "RIFF\0\0\0\0AVI LIST"s, "video/avi"},
      {"wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"mp4 major brand", ftypBox("mp42", {"isom"}), "video/mp4"},
      {"mp4 compatible brand", ftypBox("isom", {"iso2", "mp41"}), "video/mp4"},
      {"other iso media", ftypBox("qt  ", {"qt  "}), kBinary},
      {"webm", ebmlHeader("webm"), "video/webm"},
      {"matroska", ebmlHeader("matroska"), kBinary},
      {"mp3 frames", mp3Frames(2), "audio/mpeg"},
      {"one mp3 frame", mp3Frames(1), kBinary},
      // Fonts.
      {"truetype", "\0\1\0\0\0\x10\0\x80"s, "font/ttf"},
      {"opentype", "OTTO\0\x0B\0\x80"s, "font/otf"},
      {"collection", "ttcf\0\1\0\0"s, "font/collection"},
      {"woff", "wOFF\0\1\0\0"s, "font/woff"},
      {"woff2", "wOF2\0\1\0\0"s, "font/woff2"},
      {"embedded opentype", std::string(8, '\0') + "\1\0\2\0"s + std::string(22, '\0') + "LP",
       "application/vnd.ms-fontobject"},
      {"text with LP at that offset", "Notes without any binary bytes:  ALPHA", kText},
      // Archives.
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, "application/x-gzip"},
      {"zip", "PK\3\4\x14\0"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      // Text or binary.
      {"empty", "", kText},
      {"plain text", "just some words\n", kText},
      {"utf-8 text", "caf\xC3\xA9 cr\xC3\xA8me", kText},
      {"escape and form feed are text", "a\x1B[0m\x0C", kText},
      {"NUL is binary", "a\0b"s, kBinary},
      {"vertical tab is binary", "a\x0Bz", kBinary},
      {"unit separator is binary", "a\x1Fz", kBinary},
      {"signature beats binary bytes", "<html>\0\0"s, kHtml},
  };
  for (const SniffCase& c : cases) {
    EXPECT_EQ(sniffMediaType(c.content), c.expected) << c.name;
  }
}

TEST(SniffMediaType, LooksOnlyAtTheFirstBytes) {
  EXPECT_EQ(sniffMediaType(std::string(kSniffLength, 'a') + '\0'), kText);
  EXPECT_EQ(sniffMediaType(std::string(kSniffLength - 1, 'a') + '\0'), kBinary);
}

}  // namespace
}  // namespace quillbox::hosting
