#pragma once

#include <string>
#include <vector>

namespace quillbox::testing {

// One file of an upload: the name it is sent under and its bytes.
struct UploadFile {
  std::string name;
  std::string content;
};

// The Content-Type of the bodies that uploadBody makes.
std::string uploadContentType();

// A multipart body with the fields user, session and (when not empty) prop, then each file as a
// "documents" part.
std::string uploadBody(const std::string& user, const std::string& session, const std::string& prop,
                       const std::vector<UploadFile>& files);

// A complete HTTP/1.1 POST with Content-Length (and no Content-Type when contentType is
// empty); extraHeaders are whole header lines.
std::string postRequest(const std::string& target, const std::string& contentType,
                        const std::string& body, const std::string& extraHeaders = "");

std::string uploadRequest(const std::string& user, const std::string& session,
                          const std::string& prop, const std::vector<UploadFile>& files);
std::string jsonPostRequest(const std::string& target, const std::string& json);

}  // namespace quillbox::testing
