#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quillbox::testing {

// Runs tests/support/token_minter.py (under Debian's /usr/bin/python3, which has python3-jwt and
// python3-cryptography) with request, a JSON text as that script describes; the key set files
// land in the request's "dir". Returns the tokens by name; fails the test and returns none when
// the script fails.
std::map<std::string, std::string> mintTokens(const std::filesystem::path& scratch,
                                              const std::string& request);

// Whether the minter can run here.
bool tokenMinterAvailable();

}  // namespace quillbox::testing
