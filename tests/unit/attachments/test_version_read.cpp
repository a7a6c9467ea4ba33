/*
 * Drives openVersion with a scripted source to see when it reads a file whole, when it opens the
 * name again and when it leaves the bytes to a stream. A script entry fixes one opening: its
 * error, the reported size, the content and where reading breaks off. A plan carries the number of
 * attempts, the budget and the predicate that picks files to read whole; the default plan reads
 * nothing. The budget tests follow the room itself, which is taken for a read and given back when
 * the last holder of the bytes lets go.
 */
#include "attachments/version_read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace quillbox::attachments {
namespace {

using platform::FsError;

// What one opening of the name finds, as a network file system may show it while another client
// replaces the file: the size taken at opening, and what reading then gives.
struct Opening {
  FsError openError = FsError::none;
  std::string content;     // what the file holds when read
  std::uint64_t size = 0;  // the size the opening reported
  FsError readError = FsError::none;
  std::size_t readBeforeError = 0;  // bytes that come before readError
};

// The size is taken before the braces because these evaluate from left to right: inside them, the
// string would already be moved away when its size is asked for.
Opening whole(std::string content) {
  std::uint64_t size = content.size();
  return Opening{FsError::none, std::move(content), size};
}

// The name's files, one opening after another; past the last one the last repeats.
class ScriptedSource final : public VersionSource {
 public:
  explicit ScriptedSource(std::vector<Opening> openings) : openings_(std::move(openings)) {}

  FsError open(platform::FileStatus& status) override {
    // min keeps the index on the last entry once the script has run out: with two entries the
    // indices go 0, 1, 1. The script therefore needs at least one entry. current_ points into
    // openings_, which stays unchanged after construction, and readAt relies on an open having set
    // it.
    current_ = &openings_[std::min(opened_, openings_.size() - 1)];
    ++opened_;
    if (current_->openError != FsError::none) return current_->openError;
    status.kind = platform::FileKind::regular;
    status.size = current_->size;
    // opened_ has just been raised, so successive openings carry the times 1, 2, 3 and differ even
    // when the last entry repeats.
    status.modified = static_cast<std::time_t>(opened_);
    return FsError::none;
  }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t count,
                     FsError& error) const override {
    const std::string& content = current_->content;
    std::size_t available = offset < content.size() ? content.size() - offset : 0;
    std::size_t n = std::min(count, available);
    error = FsError::none;
    // With 11 bytes of content and readBeforeError 4, a read of 64 at offset 0 gives 4 bytes
    // together with the error, and the next one at offset 4 gives none. A read that ends at byte 4
    // or earlier succeeds.
    if (current_->readError != FsError::none && offset + n > current_->readBeforeError) {
      n = current_->readBeforeError > offset ? current_->readBeforeError - offset : 0;
      error = current_->readError;
    }
    std::memcpy(buffer, content.data() + offset, n);
    return n;
  }
  std::size_t opened() const { return opened_; }

 private:
  std::vector<Opening> openings_;
  const Opening* current_ = nullptr;
  std::size_t opened_ = 0;
};

// The plan keeps only the address of budget, so the budget must outlive the plan and the calls
// that use it.
VersionPlan wholeReads(const ReadBudget& budget) {
  VersionPlan plan;
  plan.attempts = kVersionAttempts;
  plan.budget = &budget;
  plan.wantsBytes = [](const platform::FileStatus&) { return true; };
  return plan;
}

struct RetryCase {
  const char* name;
  std::vector<Opening> openings;
  VersionOutcome outcome;
  std::string bytes;  // for read
  // The exact count tells a retry from giving up at once, which the outcome alone would not show.
  std::size_t openedTimes;
};

// Googletest finds this overload through the type's namespace and prints the name instead of the
// raw bytes of the case.
void PrintTo(const RetryCase& c, std::ostream* os) {
  *os << c.name;
}

Opening goneUnderHandle(std::string content, std::size_t after) {
  Opening o = whole(std::move(content));
  o.readError = FsError::notFound;
  o.readBeforeError = after;
  return o;
}

Opening failing(FsError openError) {
  Opening o;
  o.openError = openError;
  return o;
}

Opening shrank(std::string content, std::uint64_t size) {
  Opening o{FsError::none, std::move(content), size};
  return o;
}

class Retries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retries, EndInOneWholeVersionOrAnHonestFailure) {
  const RetryCase& c = GetParam();
  // One mebibyte is far more than these contents need, so the budget decides no outcome here.
  ReadBudget budget(1 << 20);
  ScriptedSource source(c.openings);
  OpenedVersion version = openVersion(source, wholeReads(budget));
  EXPECT_EQ(version.outcome, c.outcome);
  EXPECT_EQ(source.opened(), c.openedTimes);
  if (c.outcome == VersionOutcome::read) {
    ASSERT_TRUE(version.bytes);
    EXPECT_EQ(*version.bytes, c.bytes);
    // The status must belong to the opening that gave the bytes. The row with "version three"
    // shows it: the first opening reported 11, the one that is read has 13.
    EXPECT_EQ(version.status.size, c.bytes.size());
  } else {
    EXPECT_FALSE(version.bytes);
  }
}

// notFound, at opening or while reading, and bytes that end before the reported size lead to
// another opening, up to kVersionAttempts. FsError::other ends the run at the first opening. When
// the attempts run out in these rows, a name that is missing at the end is gone, while one that
// still opens but loses its bytes is failed. The lambda's result becomes part of the test name, so
// the names keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Openings, Retries,
    ::testing::Values(
        RetryCase{"read_at_once", {whole("version one")}, VersionOutcome::read, "version one", 1},
        RetryCase{"empty_file", {whole("")}, VersionOutcome::read, "", 1},
        // ESTALE under the open handle: the new file behind the name is read instead.
        RetryCase{"gone_under_the_handle_then_the_new_file",
                  {goneUnderHandle("version one", 4), whole("version two")},
                  VersionOutcome::read,
                  "version two",
                  2},
        RetryCase{"gone_before_a_byte_was_read",
                  {goneUnderHandle("version one", 0), whole("version two")},
                  VersionOutcome::read,
                  "version two",
                  2},
        // The size said one version, the bytes ended early.
        RetryCase{"shorter_than_its_size",
                  {shrank("version", 11), whole("version three")},
                  VersionOutcome::read,
                  "version three",
                  2},
        // The name missing for a moment while it is replaced, then there.
        RetryCase{"missing_then_there",
                  {failing(FsError::notFound), whole("version two")},
                  VersionOutcome::read,
                  "version two",
                  2},
        RetryCase{"missing_throughout",
                  {failing(FsError::notFound)},
                  VersionOutcome::gone,
                  "",
                  kVersionAttempts},
        RetryCase{"removed_while_read",
                  {goneUnderHandle("version one", 3), failing(FsError::notFound)},
                  VersionOutcome::gone,
                  "",
                  kVersionAttempts},
        // It was there each time, but never readable whole: a failure, not a missing file.
        RetryCase{"vanishing_every_time",
                  {goneUnderHandle("version one", 3)},
                  VersionOutcome::failed,
                  "",
                  kVersionAttempts},
        RetryCase{"cannot_be_opened", {failing(FsError::other)}, VersionOutcome::failed, "", 1},
        RetryCase{"read_fails",
                  {Opening{FsError::none, "version one", 11, FsError::other, 2}},
                  VersionOutcome::failed,
                  "",
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionRead, WithoutWholeReadsOpensOnceAndLeavesTheBytesToTheStream) {
  // Reading the first entry would fail at byte 0 and call for a second opening. One opening with
  // size 11 shows that the default plan does not try to read.
  ScriptedSource source({goneUnderHandle("version one", 0), whole("version two")});
  OpenedVersion version = openVersion(source, VersionPlan{});
  EXPECT_EQ(version.outcome, VersionOutcome::opened);
  EXPECT_EQ(version.status.size, 11u);
  EXPECT_EQ(source.opened(), 1u);
}

TEST(VersionRead, AFileNotWantedWholeIsOnlyOpened) {
  ReadBudget budget(1 << 20);
  VersionPlan plan = wholeReads(budget);
  // The content has 23 bytes, so the predicate declines on the status alone and the budget holds
  // nothing afterwards.
  plan.wantsBytes = [](const platform::FileStatus& status) { return status.size < 4; };
  ScriptedSource source({whole("too large to read whole")});
  OpenedVersion version = openVersion(source, plan);
  EXPECT_EQ(version.outcome, VersionOutcome::opened);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(ReadBudget, HoldsRoomWhileTheBytesLiveAndStreamsBeyondItsCap) {
  const std::string content(1000, 'x');
  // Room for exactly two contents, 2000 bytes. held() stays at 2000 while sending shares the bytes
  // that first gave up, drops to 1000 when sending lets go, and ends at 0.
  ReadBudget budget(2 * content.size());
  ScriptedSource source({whole(content)});
  OpenedVersion first = openVersion(source, wholeReads(budget));
  OpenedVersion second = openVersion(source, wholeReads(budget));
  ASSERT_EQ(first.outcome, VersionOutcome::read);
  ASSERT_EQ(second.outcome, VersionOutcome::read);
  EXPECT_EQ(budget.held(), 2 * content.size());
  // The cap is reached: the next download streams from its open file instead.
  OpenedVersion third = openVersion(source, wholeReads(budget));
  EXPECT_EQ(third.outcome, VersionOutcome::opened);
  EXPECT_FALSE(third.bytes);
  // A reply still sending holds its room through its copy of the bytes.
  std::shared_ptr<const std::string> sending = first.bytes;
  first = {};
  EXPECT_EQ(budget.held(), 2 * content.size());
  sending.reset();
  EXPECT_EQ(budget.held(), content.size());
  // The temporary result gives its 1000 bytes back at the end of the statement, so from then on
  // only second holds room.
  EXPECT_EQ(openVersion(source, wholeReads(budget)).outcome, VersionOutcome::read);
  second = {};
  EXPECT_EQ(budget.held(), 0u);
}

TEST(ReadBudget, RefusesWhatCanNeverFit) {
  ReadBudget budget(100);
  EXPECT_FALSE(budget.reserve(101));
  EXPECT_FALSE(budget.reserve(~std::uint64_t{0}));
  // A request equal to the cap fits. While room is alive even one more byte is refused, and after
  // the reset the same request succeeds.
  auto room = budget.reserve(100);
  EXPECT_TRUE(room);
  EXPECT_FALSE(budget.reserve(1));
  room.reset();
  EXPECT_TRUE(budget.reserve(1));
}

}  // namespace
}  // namespace quillbox::attachments
