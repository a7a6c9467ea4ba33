#pragma once

#include <string>
#include <vector>

namespace quillbox::testing {

// The requests the tests send to the attachment routes, written out as bytes.

// One part of a multipart form: its Content-Disposition parameters (after "form-data; ") and
// its bytes; rawHeaders, when set, is the whole header block instead of that one line.
struct FormPart {
  std::string params;
  std::string content;
  std::string rawHeaders;
};

FormPart formField(const std::string& name, const std::string& value);
// A file of the "documents" field, or of another.
FormPart formDocument(const std::string& filename, const std::string& content,
                      const std::string& name = "documents");

// The boundary of every multipart body made here, and the Content-Type that names it.
const std::string& formBoundary();
std::string uploadContentType();

std::string multipartBody(const std::vector<FormPart>& parts);

// One file of an upload: the name it is sent under and its bytes.
struct UploadFile {
  std::string name;
  std::string content;
};

// A multipart body with the fields user, session and (when not empty) prop, then each file as a
// "documents" part of type application/octet-stream.
std::string uploadBody(const std::string& user, const std::string& session, const std::string& prop,
                       const std::vector<UploadFile>& files);

// A complete HTTP/1.1 POST with Content-Length (and no Content-Type when contentType is
// empty); extraHeaders are whole header lines.
std::string postRequest(const std::string& target, const std::string& contentType,
                        const std::string& body, const std::string& extraHeaders = "");

// A POST of the form parts to target.
std::string formRequest(const std::vector<FormPart>& parts, const std::string& target = "/upload",
                        const std::string& extraHeaders = "");
std::string uploadRequest(const std::string& user, const std::string& session,
                          const std::string& prop, const std::vector<UploadFile>& files);
std::string jsonPostRequest(const std::string& target, const std::string& json);

}  // namespace quillbox::testing
