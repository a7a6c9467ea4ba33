#include "attachments/listing.hpp"

#include <string>
#include <utility>
#include <vector>

#include "attachments/request_fields.hpp"
#include "attachments/sanitize.hpp"
#include "core/http/json_reply.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/staged_name.hpp"

namespace quillbox::attachments {
namespace {

// Only a real directory is left out: a link to one is a name like any other. Files still being
// written are not stored files yet. The names are moved out of entries.
core::JsonValue fileListOf(std::vector<platform::FolderEntry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (platform::FolderEntry& entry : entries) {
    if (entry.kind != platform::EntryKind::directory && !platform::isStagedName(entry.name)) {
      names.push_back(std::move(entry.name));
    }
  }
  return core::JsonValue::stringArray(std::move(names));
}

}  // namespace

core::Result handleLoadAttachments(core::RequestContext& ctx) {
  const AttachmentQuery query = resolveAttachmentQuery(ctx);
  if (query.ID.empty()) return core::ErrorReply{400, "missing field: id"};
  if (query.Session.empty()) return core::ErrorReply{400, "missing field: session"};

  std::vector<platform::FolderEntry> entries;
  switch (platform::readFolder(attachmentFolder(query.ID, query.Session, query.Prop), entries)) {
    case platform::FsError::none: core::writeJsonReply(ctx, fileListOf(entries)); return {};
    case platform::FsError::notFound:
      core::writeJsonReply(ctx, core::JsonValue::array());
      return {};
    case platform::FsError::other: break;
  }
  return core::ErrorReply{500, "cannot read attachments directory"};
}

core::Result handleLoadAttachmentsList(core::RequestContext& ctx) {
  const SessionQuery query = resolveSessionQuery(ctx);
  if (query.ID.empty()) return core::ErrorReply{400, "missing field: id"};
  if (query.Session.empty()) return core::ErrorReply{400, "missing field: session"};

  const std::string sessionFolder = attachmentFolder(query.ID, query.Session, {});
  std::vector<platform::FolderEntry> entries;
  switch (platform::readFolder(sessionFolder, entries)) {
    case platform::FsError::none: break;
    case platform::FsError::notFound:
      core::writeJsonReply(ctx, core::JsonValue::object());
      return {};
    case platform::FsError::other: return core::ErrorReply{500, "cannot read session directory"};
  }

  core::JsonValue byProperty = core::JsonValue::object();
  std::vector<platform::FolderEntry> files;
  for (const platform::FolderEntry& entry : entries) {
    // The token only filters: the folder is read, and reported, under its on-disk name.
    if (entry.kind != platform::EntryKind::directory || safePathToken(entry.name).empty()) {
      continue;
    }
    std::string path = sessionFolder;
    path += platform::pathSeparator();
    path += entry.name;
    if (platform::readFolder(path, files) != platform::FsError::none) continue;
    byProperty.set(entry.name, fileListOf(files));
  }
  core::writeJsonReply(ctx, byProperty);
  return {};
}

}  // namespace quillbox::attachments
