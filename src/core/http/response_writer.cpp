/*
 * Turns a response and its framing into the bytes of an HTTP/1.1 head, appended to the caller's
 * buffer so that replies to several requests can gather there. Handlers' own fields are copied
 * except those that frame the message, which are derived here from status, body length and
 * framing. The caller must send the body exactly when the result says so. A refused connection
 * gets a complete fixed reply instead, built without a response.
 */
#include "core/http/response_writer.hpp"

#include "core/http/server_settings.hpp"
#include "core/http/status_text.hpp"
#include "core/text/text_writer.hpp"

namespace quillbox::core {
namespace {

void putHeader(TextWriter& head, std::string_view name, std::string_view value) {
  head.put(name);
  head.put(": ");
  head.put(value);
  head.put("\r\n");
}

// The connection owns framing: such fields from a handler would contradict what it sends.
bool isFramingField(std::string_view name) {
  return equalsIgnoreCase(name, "Content-Length") || equalsIgnoreCase(name, "Date") ||
         equalsIgnoreCase(name, "Transfer-Encoding") || equalsIgnoreCase(name, "Connection");
}

}  // namespace

bool statusHasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

bool appendResponseHead(std::string& out, const Response& response, const Framing& framing,
                        std::string_view date) {
  // The fixed part: status line, Content-Type, Content-Length, Date, Connection, blank line.
  constexpr std::size_t kFixedRoom = 192;
  std::size_t room = kFixedRoom + date.size();
  // The 4 stands for ": " and the line end. Framing fields are counted too although they are
  // skipped below.
  for (const ResponseHeaders::Entry& entry : response.headers)
    room += entry.name.size() + entry.value.size() + 4;
  TextWriter head(out, room);

  head.put("HTTP/1.1 ");
  // A negative status is written as 0, since the unsigned cast would turn -1 into
  // 18446744073709551615.
  head.putNumber(static_cast<std::uint64_t>(response.status < 0 ? 0 : response.status));
  head.put(' ');
  head.put(statusText(response.status));
  head.put("\r\n");

  bool hasContentType = false;
  for (const ResponseHeaders::Entry& entry : response.headers) {
    if (isFramingField(entry.name)) continue;
    hasContentType = hasContentType || equalsIgnoreCase(entry.name, "Content-Type");
    putHeader(head, entry.name, entry.value);
  }

  bool bodyless = statusHasNoBody(response.status);
  std::uint64_t length = response.bodyLength();
  if (!bodyless) {
    if (length > 0 && !hasContentType) {
      putHeader(head, "Content-Type", ServerSettings::kDefaultContentType);
    }
    head.put("Content-Length: ");
    head.putNumber(length);
    head.put("\r\n");
  }
  putHeader(head, "Date", date);
  // With neither flag set no Connection field is written, because HTTP/1.1 connections persist by
  // default.
  if (framing.close) {
    head.put("Connection: close\r\n");
  } else if (framing.keepAliveHeader) {
    head.put("Connection: keep-alive\r\n");
  }
  head.put("\r\n");
  // A HEAD reply to a 10-byte body announces Content-Length: 10 yet returns false; a 204 with the
  // same body announces nothing and returns false too. Body bytes sent in either case would be
  // read as the start of the next response.
  return !bodyless && !framing.headRequest && length > 0;
}

std::string overloadReply(std::string_view date) {
  constexpr std::string_view body =
      "This connection cannot be served because the server is at its concurrency limit.";
  std::string out;
  {
    // The text around date and body takes 109 bytes, the two-digit length included, so 160 leaves
    // slack.
    TextWriter reply(out, 160 + date.size() + body.size());
    reply.put("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n");
    putHeader(reply, "Date", date);
    reply.put("Content-Type: text/plain\r\nContent-Length: ");
    reply.putNumber(body.size());
    reply.put("\r\n\r\n");
    reply.put(body);
  }
  return out;
}

}  // namespace quillbox::core
