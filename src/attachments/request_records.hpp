#pragma once

#include <string>

namespace quillbox::attachments {

// The request records of the listing and deletion endpoints. A fresh record, all members empty,
// is made per request. Where the platform has no property level, Prop always stays empty.

struct SessionQuery {
  std::string ID;
  std::string Session;

  bool operator==(const SessionQuery&) const = default;
};

struct AttachmentQuery {
  std::string ID;
  std::string Session;
  std::string Prop;

  bool operator==(const AttachmentQuery&) const = default;
};

struct AttachmentRef {
  std::string ID;
  std::string Session;
  std::string Prop;
  std::string Filename;

  bool operator==(const AttachmentRef&) const = default;
};

}  // namespace quillbox::attachments
