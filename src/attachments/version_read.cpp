#include "attachments/version_read.hpp"

#include <utility>

namespace quillbox::attachments {
namespace {

// The bytes of one read together with their room in the budget, which they give back as they go.
struct HeldBytes {
  std::shared_ptr<const void> room;
  std::string bytes;
};

}  // namespace

ReadBudget::ReadBudget(std::uint64_t cap) : state_(std::make_shared<State>(cap)) {}

std::shared_ptr<const void> ReadBudget::reserve(std::uint64_t bytes) const {
  std::uint64_t held = state_->held.load();
  do {
    if (bytes > state_->cap || held > state_->cap - bytes) return nullptr;
  } while (!state_->held.compare_exchange_weak(held, held + bytes));
  // Points at the count it holds room in; the deleter gives the room back.
  return std::shared_ptr<const void>(
      state_.get(), [state = state_, bytes](const void*) { state->held.fetch_sub(bytes); });
}

OpenedVersion openVersion(VersionSource& source, const VersionPlan& plan) {
  OpenedVersion version;
  for (int attempt = 1; attempt <= plan.attempts; ++attempt) {
    platform::FsError error = source.open(version.status);
    if (error == platform::FsError::notFound) {
      version.outcome = VersionOutcome::gone;
      continue;
    }
    if (error != platform::FsError::none) {
      version.outcome = VersionOutcome::failed;
      return version;
    }
    version.outcome = VersionOutcome::opened;
    if (!plan.budget || !plan.wantsBytes || !plan.wantsBytes(version.status)) return version;

    const std::uint64_t size = version.status.size;
    std::shared_ptr<const void> room = plan.budget->reserve(size);
    if (!room) return version;
    auto held = std::make_shared<HeldBytes>();
    held->room = std::move(room);
    held->bytes.resize(static_cast<std::size_t>(size));
    // Exactly the size: a FUSE mount without attribute caching asks its server for the size
    // again on every read that reaches past it. A new version is a new file, so the open one
    // never grows; it can only vanish or end early.
    std::size_t got = source.readAt(0, held->bytes.data(), held->bytes.size(), error);
    if (error == platform::FsError::none && got == size) {
      version.outcome = VersionOutcome::read;
      version.bytes = std::shared_ptr<const std::string>(held, &held->bytes);
      return version;
    }
    if (error == platform::FsError::other) {
      version.outcome = VersionOutcome::failed;
      return version;
    }
    // Gone under the handle, or shorter than its size: the name's file now. The
    // name did lead to a file, so a download that runs out of attempts here is a failure.
    version.outcome = VersionOutcome::failed;
  }
  return version;
}

}  // namespace quillbox::attachments
