// URL-encoded bodies and query strings. Properties: no crash; decoding never makes a text
// longer; the first value that firstFormValue finds is the one forEachFormPair shows first for
// that key; and a key and value of any bytes, percent-encoded (every byte, or only those that
// need it, chosen by the input), come back exactly, also through the body decoder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "attachments/form_body.hpp"
#include "core/text/url_encoding.hpp"
#include "property.hpp"

namespace {

using quillbox::fuzz::require;
namespace core = quillbox::core;

std::string encoded(std::string_view text, bool everyByte) {
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain && !everyByte) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && !everyByte) {
      out.push_back('+');
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)quillbox::attachments::decodeUrlEncodedBody(input);
  require(core::percentDecode(input, true).size() <= input.size(), "decoding never grows");

  std::optional<std::string> firstKey;
  std::optional<std::string> firstValue;
  core::forEachFormPair(input, [&](std::string& key, std::string& value) {
    firstKey = key;
    firstValue = value;
    return false;
  });
  if (firstKey) {
    std::optional<std::string> found = core::firstFormValue(input, *firstKey);
    require(found == firstValue, "the first pair of a key is what firstFormValue finds");
  }

  std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  std::string_view key = input.substr(0, nul);
  std::string_view value = input.substr(nul + 1);
  if (key.empty()) return 0;
  bool everyByte = quillbox::fuzz::seedOf(input) & 1;
  std::string other = key == "a" ? "b" : "a";
  std::string text = other + "=1&&" + encoded(key, everyByte) + "=" + encoded(value, everyByte) +
                     "&" + encoded(key, everyByte) + "=later";
  require(core::firstFormValue(text, key) == std::string(value), "a pair comes back exactly");

  std::string body =
      "session=x&ID=" + encoded(value, everyByte) + "&Session=" + encoded(key, everyByte);
  quillbox::attachments::AttachmentRef fields = quillbox::attachments::decodeUrlEncodedBody(body);
  require(fields.ID == value, "the body's id comes back");
  require(fields.Session == key, "the last of a key's values counts");
  return 0;
}
