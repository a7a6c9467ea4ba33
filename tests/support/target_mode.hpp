#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillbox::testing {

// The black-box tests normally start the binary built beside them. QUILLBOX_SERVER_COMMAND,
// when set, is the command that starts the service instead, its words separated by blanks (for
// instance "wine /path/to/quillbox.exe"); the words are used as they are, without quoting.
std::optional<std::vector<std::string>> serverCommandOverride();

// The override as execvp takes it, made before fork so that the child only has to exec it;
// empty() when there is none. It owns its words, so it stays where it is made.
class ServerCommandArgv {
 public:
  ServerCommandArgv();
  ServerCommandArgv(const ServerCommandArgv&) = delete;
  ServerCommandArgv& operator=(const ServerCommandArgv&) = delete;

  bool empty() const { return argv_.empty(); }
  char* program() const { return argv_[0]; }
  char* const* argv() const { return argv_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

// Whether the service under test is the Windows build (QUILLBOX_TARGET=windows): it has no
// property level, no POST /loadattachmentslist and the Windows file-name rules.
bool targetIsWindows();

// Whether the service under test is a ThreadSanitizer build (QUILLBOX_TARGET=tsan): the
// checker's shadow memory is several times what the program holds, so bounds on its resident
// memory say nothing about the program.
bool targetIsThreadSanitized();

}  // namespace quillbox::testing
