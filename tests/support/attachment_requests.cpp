#include "support/attachment_requests.hpp"

namespace quillbox::testing {

FormPart formField(const std::string& name, const std::string& value) {
  return {"name=\"" + name + "\"", value, ""};
}

FormPart formDocument(const std::string& filename, const std::string& content,
                      const std::string& name) {
  return {"name=\"" + name + "\"; filename=\"" + filename + "\"", content, ""};
}

const std::string& formBoundary() {
  static const std::string kBoundary = "qbx-requests-3e9a71d0";
  return kBoundary;
}

std::string uploadContentType() {
  return "multipart/form-data; boundary=" + formBoundary();
}

std::string multipartBody(const std::vector<FormPart>& parts) {
  std::string body;
  for (const FormPart& part : parts) {
    body += "--" + formBoundary() + "\r\n";
    body += part.rawHeaders.empty() ? "Content-Disposition: form-data; " + part.params + "\r\n"
                                    : part.rawHeaders;
    body += "\r\n" + part.content + "\r\n";
  }
  return body + "--" + formBoundary() + "--\r\n";
}

std::string uploadBody(const std::string& user, const std::string& session, const std::string& prop,
                       const std::vector<UploadFile>& files) {
  auto typed = [](FormPart part) {
    part.rawHeaders = "Content-Disposition: form-data; " + part.params +
                      "\r\nContent-Type: application/octet-stream\r\n";
    return part;
  };
  std::vector<FormPart> parts = {typed(formField("user", user)),
                                 typed(formField("session", session))};
  if (!prop.empty()) parts.push_back(typed(formField("prop", prop)));
  for (const UploadFile& file : files)
    parts.push_back(typed(formDocument(file.name, file.content)));
  return multipartBody(parts);
}

std::string postRequest(const std::string& target, const std::string& contentType,
                        const std::string& body, const std::string& extraHeaders) {
  std::string request = "POST " + target + " HTTP/1.1\r\nHost: test\r\n";
  if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
  // These lines must each end in CRLF, since Content-Length follows directly.
  request += extraHeaders;
  return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string formRequest(const std::vector<FormPart>& parts, const std::string& target,
                        const std::string& extraHeaders) {
  return postRequest(target, uploadContentType(), multipartBody(parts), extraHeaders);
}

std::string uploadRequest(const std::string& user, const std::string& session,
                          const std::string& prop, const std::vector<UploadFile>& files) {
  return postRequest("/upload", uploadContentType(), uploadBody(user, session, prop, files));
}

std::string jsonPostRequest(const std::string& target, const std::string& json) {
  return postRequest(target, "application/json", json);
}

}  // namespace quillbox::testing
