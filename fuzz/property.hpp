// What every fuzz target uses to state a property: a violated one aborts, which libFuzzer
// reports as a finding together with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace quillbox::fuzz {

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

// Whether view lies wholly inside whole (an empty view lies anywhere).
inline bool within(std::string_view view, std::string_view whole) {
  if (view.empty()) return true;
  const char* begin = whole.data();
  const char* end = whole.data() + whole.size();
  return view.data() >= begin && view.data() <= end &&
         view.size() <= std::size_t(end - view.data());
}

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
inline bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  auto cont = [&](std::size_t at, unsigned char low, unsigned char high) {
    if (at >= text.size()) return false;
    auto byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
  };
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (b < 0x80) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = cont(i + 1, 0x80, 0xBF) ? 2 : 0;
    } else if (b >= 0xE0 && b <= 0xEF) {
      unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
      unsigned char high = b == 0xED ? 0x9F : 0xBF;
      length = cont(i + 1, low, high) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
    } else if (b >= 0xF0 && b <= 0xF4) {
      unsigned char low = b == 0xF0 ? 0x90 : 0x80;
      unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
      length = cont(i + 1, low, high) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
    }
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The code points of well-formed UTF-8 text.
inline std::vector<char32_t> codePointsOf(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

// A small deterministic generator, so that a saved input always replays the same way.
class SplitMix {
 public:
  explicit SplitMix(unsigned long long seed) : state_(seed) {}
  unsigned long long next() {
    unsigned long long z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [low, high].
  std::size_t between(std::size_t low, std::size_t high) {
    return low + static_cast<std::size_t>(next() % (high - low + 1));
  }

 private:
  unsigned long long state_;
};

// A seed taken from the bytes themselves (FNV-1a), so that mutations vary the splits too.
inline unsigned long long seedOf(std::string_view bytes) {
  unsigned long long hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace quillbox::fuzz
