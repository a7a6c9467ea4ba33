#include "core/text/utf8_sequence.hpp"

namespace quillbox::core {
namespace {

bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}
bool inRange(unsigned char b, unsigned char low, unsigned char high) {
  return b >= low && b <= high;
}

}  // namespace

std::size_t utf8SequenceLength(const unsigned char* p, std::size_t available) {
  unsigned char lead = p[0];
  if (lead < 0xC2 || lead > 0xF4) return 0;
  if (lead < 0xE0) return available >= 2 && isContinuation(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return available >= 3 && inRange(p[1], low, high) && isContinuation(p[2]) ? 3 : 0;
  }
  unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
  return available >= 4 && inRange(p[1], low, high) && isContinuation(p[2]) && isContinuation(p[3])
             ? 4
             : 0;
}

}  // namespace quillbox::core
