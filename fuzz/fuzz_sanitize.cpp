// The two sanitisers, and the attachment folder built from their results. Properties checked on
// every output: a path token is empty or 1 to 128 bytes of [A-Za-z0-9._-], never begins with
// ".", "_" or "-" and ends with one only when cut at 128 bytes, and once shorter than that it
// is its own token; a safe file name (by either platform's rules) is empty or 1 to 255 bytes
// without "/" or "\" and is not "." or ".."; a folder holds exactly its levels.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "attachments/sanitize.hpp"
#include "property.hpp"

namespace {

using quillbox::fuzz::require;
namespace attachments = quillbox::attachments;

bool tokenByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}
bool edgeByte(char c) {
  return c == '.' || c == '_' || c == '-';
}

void checkToken(const std::string& token) {
  require(token.size() <= attachments::kMaxPathTokenLength, "a token has at most 128 bytes");
  if (token.empty()) return;
  for (char c : token)
    require(tokenByte(c), "a token holds only [A-Za-z0-9._-]");
  require(!edgeByte(token.front()), "a token never begins with '.', '_' or '-'");
  if (token.size() < attachments::kMaxPathTokenLength) {
    require(!edgeByte(token.back()), "an uncut token never ends with '.', '_' or '-'");
    require(attachments::safePathToken(token) == token, "an uncut token is its own token");
  }
  require(token != "." && token != "..", "a token is never '.' or '..'");
}

void checkFilename(const std::string& name) {
  require(name.size() <= attachments::kMaxFilenameLength, "a file name has at most 255 bytes");
  require(name.find('/') == std::string::npos, "a file name holds no '/'");
  require(name.find('\\') == std::string::npos, "a file name holds no '\\'");
  require(name != "." && name != "..", "a file name is never '.' or '..'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string token = attachments::safePathToken(input);
  checkToken(token);
  std::string posixName = attachments::safeFilename(input, quillbox::platform::PathRules::posix);
  std::string windowsName =
      attachments::safeFilename(input, quillbox::platform::PathRules::windows);
  checkFilename(posixName);
  checkFilename(windowsName);

  // Three levels from the thirds of the input.
  std::string user = attachments::safePathToken(input.substr(0, size / 3));
  std::string session = attachments::safePathToken(input.substr(size / 3, size / 3));
  std::string prop = attachments::safePathToken(input.substr(2 * (size / 3)));
  if (user.empty() || session.empty()) return 0;
  std::string folder = attachments::attachmentFolder(user, session, prop);
  char sep = quillbox::platform::pathSeparator();
  std::string expected = std::string("docs") + sep + user + sep + session;
  if (quillbox::platform::kHasPropLevel && !prop.empty()) expected += sep + prop;
  require(folder == expected, "a folder is its levels joined by one separator");
  return 0;
}
