#include "hosting/mime_sniff.hpp"

#include <algorithm>
#include <cstdint>

namespace quillbox::hosting {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kOctetStream = "application/octet-stream";

// A byte pattern: where the mask has 0x00 the input byte does not matter.
struct Signature {
  std::string_view pattern;
  std::string_view type;
  std::string_view mask = {};    // empty: every byte is significant
  bool skipsWhitespace = false;  // leading whitespace bytes are ignored
  bool caseless = false;         // ASCII letters match in either case
  bool tagTerminated = false;    // a space or ">" must follow
};

std::uint8_t byteAt(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

bool isWhitespaceByte(std::uint8_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool isBinaryDataByte(std::uint8_t c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool isAsciiLetter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool matches(std::string_view input, const Signature& sig) {
  std::size_t s = 0;
  if (sig.skipsWhitespace) {
    while (s < input.size() && isWhitespaceByte(byteAt(input, s))) {
      ++s;
    }
  }
  std::size_t needed = sig.pattern.size() + (sig.tagTerminated ? 1 : 0);
  if (input.size() - s < needed) return false;
  for (std::size_t p = 0; p < sig.pattern.size(); ++p) {
    std::uint8_t expected = byteAt(sig.pattern, p);
    std::uint8_t mask = sig.mask.empty() ? 0xFF : byteAt(sig.mask, p);
    if (sig.caseless && isAsciiLetter(expected)) mask = 0xDF;
    if ((byteAt(input, s + p) & mask) != expected) return false;
  }
  if (sig.tagTerminated) {
    std::uint8_t next = byteAt(input, s + sig.pattern.size());
    return next == ' ' || next == '>';
  }
  return true;
}

constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

Signature html(std::string_view tag) {
  return Signature{tag,
                   kHtml,
                   {},
                   /*skipsWhitespace=*/true,
                   /*caseless=*/true,
                   /*tagTerminated=*/true};
}

// Markup and documents that a browser would run scripts in: checked first.
const Signature kScriptable[] = {
    html("<!DOCTYPE HTML"),
    html("<HTML"),
    html("<HEAD"),
    html("<SCRIPT"),
    html("<IFRAME"),
    html("<H1"),
    html("<DIV"),
    html("<FONT"),
    html("<TABLE"),
    html("<A"),
    html("<STYLE"),
    html("<TITLE"),
    html("<B"),
    html("<BODY"),
    html("<BR"),
    html("<P"),
    html("<!--"),
    {"<?xml", "text/xml; charset=utf-8", {}, /*skipsWhitespace=*/true},
    {"%PDF-", "application/pdf"},
};

const Signature kTextMarks[] = {
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be", "\xFF\xFF\x00\x00"sv},
    {"\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le", "\xFF\xFF\x00\x00"sv},
    {"\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8", "\xFF\xFF\xFF\x00"sv},
};

const Signature kImages[] = {
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"RIFF\x00\x00\x00\x00"
     "WEBPVP"sv,
     "image/webp", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
};

const Signature kAudioVideo[] = {
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "audio/aiff", kRiffMask},
    {"ID3", "audio/mpeg"},
    {"OggS\x00"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "video/avi", kRiffMask},
    {"RIFF\x00\x00\x00\x00"
     "WAVE"sv,
     "audio/wave", kRiffMask},
};

const Signature kFonts[] = {
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO", "font/otf"},
    {"ttcf", "font/collection"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
};

const Signature kArchives[] = {
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
};

template <std::size_t N>
std::string_view firstMatch(std::string_view input, const Signature (&table)[N]) {
  for (const Signature& sig : table) {
    if (matches(input, sig)) return sig.type;
  }
  return {};
}

std::uint32_t bigEndian32(std::string_view input, std::size_t at) {
  return static_cast<std::uint32_t>(byteAt(input, at)) << 24 |
         static_cast<std::uint32_t>(byteAt(input, at + 1)) << 16 |
         static_cast<std::uint32_t>(byteAt(input, at + 2)) << 8 | byteAt(input, at + 3);
}

// An ISO media file whose "ftyp" box names an "mp4" brand, major or compatible.
bool matchesMp4(std::string_view input) {
  if (input.size() < 12) return false;
  std::uint32_t boxSize = bigEndian32(input, 0);
  if (input.size() < boxSize || boxSize % 4 != 0) return false;
  if (input.substr(4, 4) != "ftyp") return false;
  if (input.substr(8, 3) == "mp4") return true;
  // Bytes 12 to 15 hold the major brand's version, not a brand.
  for (std::size_t at = 16; at < boxSize; at += 4) {
    if (input.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// The length of the EBML variable-size integer starting at input[at]: one more than its
// leading zero bits, at most 8.
std::size_t vintLength(std::string_view input, std::size_t at) {
  std::uint8_t mask = 0x80;
  std::size_t length = 1;
  while (length < 8 && length < input.size() && (byteAt(input, at) & mask) == 0) {
    mask = static_cast<std::uint8_t>(mask >> 1);
    ++length;
  }
  return length;
}

// An EBML header whose DocType element, within its first bytes, says "webm".
bool matchesWebm(std::string_view input) {
  if (input.size() < 4 || input.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  std::size_t iter = 4;
  while (iter < input.size() && iter < 38) {
    if (iter + 1 < input.size() && byteAt(input, iter) == 0x42 && byteAt(input, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= input.size()) return false;
      iter += vintLength(input, iter);
      if (iter >= input.size() - 4) return false;
      // The value may be padded with leading NUL bytes.
      std::size_t s = iter;
      while (s < input.size() && input[s] == '\0') {
        ++s;
      }
      if (input.substr(s).starts_with("webm")) return true;
    }
    ++iter;
  }
  return false;
}

// An MPEG audio Layer III frame header at input[at].
bool matchesMp3Header(std::string_view input, std::size_t at) {
  if (input.size() < 4 || input.size() - 4 < at) return false;
  std::uint8_t b1 = byteAt(input, at + 1);
  std::uint8_t b2 = byteAt(input, at + 2);
  if (byteAt(input, at) != 0xFF || (b1 & 0xE0) != 0xE0) return false;
  int version = (b1 & 0x18) >> 3;
  int layer = (b1 & 0x06) >> 1;
  int bitrateIndex = (b2 & 0xF0) >> 4;
  int sampleRateIndex = (b2 & 0x0C) >> 2;
  // Version 1 is reserved; layer bits 01 mean Layer III.
  return version != 1 && layer == 1 && bitrateIndex != 15 && sampleRateIndex != 3;
}

// The byte length of the frame whose valid header is at input[at].
std::size_t mp3FrameSize(std::string_view input, std::size_t at) {
  constexpr int kMpeg1Rates[] = {0,      32000,  40000,  48000,  56000,  64000,  80000, 96000,
                                 112000, 128000, 160000, 192000, 224000, 256000, 320000};
  constexpr int kMpeg2Rates[] = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                 64000, 80000, 96000, 112000, 128000, 144000, 160000};
  constexpr int kSampleRates[] = {44100, 48000, 32000};
  std::uint8_t b1 = byteAt(input, at + 1);
  std::uint8_t b2 = byteAt(input, at + 2);
  int version = (b1 & 0x18) >> 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  int bitrateIndex = (b2 & 0xF0) >> 4;
  int sampleRate = kSampleRates[(b2 & 0x0C) >> 2];
  if (version == 2) sampleRate /= 2;
  if (version == 0) sampleRate /= 4;
  bool mpeg1 = version == 3;
  long bitrate = mpeg1 ? kMpeg1Rates[bitrateIndex] : kMpeg2Rates[bitrateIndex];
  long scale = mpeg1 ? 144 : 72;
  long size = bitrate * scale / sampleRate + ((b2 & 0x02) >> 1);
  return static_cast<std::size_t>(size);
}

// Two consecutive Layer III frames from the first byte on.
bool matchesMp3WithoutId3(std::string_view input) {
  if (!matchesMp3Header(input, 0)) return false;
  std::size_t skipped = mp3FrameSize(input, 0);
  if (skipped < 4 || skipped > input.size()) return false;
  return matchesMp3Header(input, skipped);
}

std::string_view sniffAudioVideo(std::string_view input) {
  std::string_view type = firstMatch(input, kAudioVideo);
  if (!type.empty()) return type;
  if (matchesMp4(input)) return "video/mp4";
  if (matchesWebm(input)) return "video/webm";
  if (matchesMp3WithoutId3(input)) return "audio/mpeg";
  return {};
}

std::string_view sniffFont(std::string_view input) {
  // Embedded OpenType: 34 bytes of header fields, then "LP". Those fields always hold binary
  // bytes; without any, "LP" at that offset is only text.
  if (input.size() >= 36 && input.substr(34, 2) == "LP" &&
      std::any_of(input.begin(), input.begin() + 34,
                  [](char c) { return isBinaryDataByte(static_cast<std::uint8_t>(c)); })) {
    return "application/vnd.ms-fontobject";
  }
  return firstMatch(input, kFonts);
}

}  // namespace

std::string_view sniffMediaType(std::string_view head) {
  head = head.substr(0, kSniffLength);
  // The first group that matches decides; markup and documents come first.
  std::string_view type = firstMatch(head, kScriptable);
  if (type.empty()) type = firstMatch(head, kTextMarks);
  if (type.empty()) type = firstMatch(head, kImages);
  if (type.empty()) type = sniffAudioVideo(head);
  if (type.empty()) type = sniffFont(head);
  if (type.empty()) type = firstMatch(head, kArchives);
  if (!type.empty()) return type;
  for (char c : head) {
    if (isBinaryDataByte(static_cast<std::uint8_t>(c))) return kOctetStream;
  }
  return kPlainText;
}

}  // namespace quillbox::hosting
