#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::core {

// One part of a multipart/form-data body.
struct MultipartPart {
  std::string name;              // the "name" parameter, unquoted
  std::string filename;          // file parts: the "filename" reduced to its base name
  bool isFile = false;           // a non-empty "filename" (or "filename*") makes a file part
  std::string_view contentType;  // the part's Content-Type, as sent (may be empty)
  std::string_view content;      // the part's bytes: a view into the body the form was parsed from
};

// A parsed multipart/form-data body. Parts without a "name" are dropped; the rest keep body
// order.
struct MultipartForm {
  std::vector<MultipartPart> parts;
  // Set when the parts view a decoded copy of the body (a gzip body) rather than the request body.
  std::unique_ptr<std::string> ownedBody;
  // Set on an empty form that records a body which did not parse, so that the failure is
  // remembered with the request; such a form is never handed to callers as a form.
  bool unreadable = false;

  // The first plain (non-file) field of that name, or nullptr.
  const MultipartPart* firstField(std::string_view name) const;
};

}  // namespace quillbox::core
