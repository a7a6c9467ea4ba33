#pragma once

#include <optional>
#include <string>

#include "attachments/durability.hpp"
#include "core/http/error_reply.hpp"
#include "core/http/request_context.hpp"
#include "core/http/route_guard.hpp"
#include "core/http/route_table.hpp"

namespace quillbox::attachments::resumable {

// POST /tus: creates an upload from Upload-Length and Upload-Metadata ("user", "session",
// optional "prop", "filename"), optionally with its first chunk; 201 with its Location. Each
// handler that changes an upload replies as durability says.
core::Result handleUploadCreation(core::RequestContext& ctx, const Durability& durability = {});
// HEAD /tus/<upload>: how many bytes the upload holds (Upload-Offset).
core::Result handleUploadOffset(core::RequestContext& ctx);
// PATCH /tus/<upload>: appends one chunk at Upload-Offset; the last one moves the assembled file
// to its name in the attachment folder (Upload-Stored-Name, percent-encoded).
core::Result handleUploadChunk(core::RequestContext& ctx, const Durability& durability = {});
// DELETE /tus/<upload>: abandons an unfinished upload.
core::Result handleUploadTermination(core::RequestContext& ctx);

// The user a creation's metadata names, sanitised; and the user level of an upload's path
// (nullopt for paths not below /tus/, which the routes pass on).
std::optional<std::string> creationUserOf(core::RequestContext& ctx);
std::optional<std::string> uploadPathUserOf(core::RequestContext& ctx);

// Registers the four routes; placed after the attachment routes, before the entry page. With a
// guard each request is checked first: HEAD of an upload reads, the others write.
void addResumableUploadRoutes(core::RouteTable& table, const core::RouteGuard& guard = {},
                              const Durability& durability = {});

}  // namespace quillbox::attachments::resumable
