#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbox::attachments::resumable {

// Where an unfinished upload lives: its attachment folder (as path tokens) and its id, 32
// lower-case hexadecimal digits. The folder is part of the upload's URL, so any instance that
// shares the store finds the upload from the URL alone.
struct UploadLocation {
  std::string user;
  std::string session;
  std::string prop;  // empty: the session folder
  std::string id;
};

// A new random id.
std::string newUploadId();

// "/tus/<user>/<session>[/<prop>]/<id>".
std::string uploadUrlPath(const UploadLocation& location);

// Whether a routing path lies below "/tus/" (the routes share the "/tus" prefix with paths
// such as "/tusk", which are not theirs).
bool isBelowUploads(std::string_view routingPath);

// The inverse of uploadUrlPath for a request path as sent (any letter case in "/tus", trailing
// slashes allowed). nullopt unless every level is a path token exactly as sanitised and the id
// has its form, so no request reaches anything but an upload's own files.
std::optional<UploadLocation> parseUploadUrlPath(std::string_view requestPath);

// The upload's two files in its attachment folder: its state and the file being assembled. Both
// names begin with a blank, which no stored name can, so no request can name, list or delete
// them as attachments.
std::string stateFileName(std::string_view id);
std::string dataFileName(std::string_view id);

// Whether name is one of an upload's files, and whose: the id, or nullopt. isState tells which.
std::optional<std::string> uploadIdOfFileName(std::string_view name, bool& isState);

// Bytes outside the unreserved set of RFC 3986 as %XX, so any stored name fits in a header.
std::string percentEncode(std::string_view bytes);

}  // namespace quillbox::attachments::resumable
