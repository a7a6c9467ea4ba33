#include "core/text/text_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quillbox::core {
namespace {

// The room asked for is only an estimate: whatever is written lands whole and in order, after
// what the string held, and nothing of the unused room is left behind.
TEST(TextWriter, KeepsEveryPieceWhateverRoomWasAskedFor) {
  const std::string longPiece(300, 'x');
  for (std::size_t room : {0u, 1u, 8u, 64u, 1024u}) {
    std::string out = "head:";
    {
      TextWriter writer(out, room);
      writer.put("a");
      writer.put('-');
      writer.putNumber(18446744073709551615u);
      writer.fill(' ', 3);
      writer.put(longPiece);
      writer.putNumber(0);
    }
    EXPECT_EQ(out, "head:a-18446744073709551615   " + longPiece + "0") << "room " << room;
  }
}

}  // namespace
}  // namespace quillbox::core
