/*
 * Builds the raw bytes of upload and JSON POST requests for tests that talk to the server over a
 * socket. The upload path goes from single parts to a multipart body and then to a full request,
 * and one shared boundary ties the body to its Content-Type. Names and values are inserted
 * unescaped, so a test can send malformed ones on purpose.
 */
#include "support/attachment_requests.hpp"

namespace quillbox::testing {
namespace {

const std::string kBoundary = "qbx-requests-3e9a71d0";

std::string part(const std::string& disposition, const std::string& content) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; " + disposition +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

}  // namespace

std::string uploadContentType() {
  return "multipart/form-data; boundary=" + kBoundary;
}

std::string uploadBody(const std::string& user, const std::string& session, const std::string& prop,
                       const std::vector<UploadFile>& files) {
  std::string body = part("name=\"user\"", user) + part("name=\"session\"", session);
  if (!prop.empty()) body += part("name=\"prop\"", prop);
  // Files come after the fields, in the order given; equal names are sent as separate parts.
  for (const UploadFile& file : files)
    body += part("name=\"documents\"; filename=\"" + file.name + "\"", file.content);
  return body + "--" + kBoundary + "--\r\n";
}

std::string postRequest(const std::string& target, const std::string& contentType,
                        const std::string& body, const std::string& extraHeaders) {
  std::string request = "POST " + target + " HTTP/1.1\r\nHost: test\r\n";
  if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
  // These lines must each end in CRLF, since Content-Length follows directly.
  request += extraHeaders;
  return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string uploadRequest(const std::string& user, const std::string& session,
                          const std::string& prop, const std::vector<UploadFile>& files) {
  return postRequest("/upload", uploadContentType(), uploadBody(user, session, prop, files));
}

std::string jsonPostRequest(const std::string& target, const std::string& json) {
  return postRequest(target, "application/json", json);
}

}  // namespace quillbox::testing
