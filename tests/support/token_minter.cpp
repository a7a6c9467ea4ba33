#include "support/token_minter.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillbox::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::string script() {
  return std::string(QUILLBOX_TEST_SUPPORT_DIR) + "/token_minter.py";
}

}  // namespace

bool tokenMinterAvailable() {
  std::string probe = std::string(kPython) + " -c 'import jwt, cryptography' >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

std::map<std::string, std::string> mintTokens(const std::filesystem::path& scratch,
                                              const std::string& request) {
  const std::filesystem::path in = scratch / "mint-request.json";
  const std::filesystem::path out = scratch / "mint-reply.json";
  const std::filesystem::path errors = scratch / "mint-errors.txt";
  std::ofstream(in, std::ios::binary) << request;
  std::string command = std::string(kPython) + " " + script() + " <'" + in.string() + "' >'" +
                        out.string() + "' 2>'" + errors.string() + "'";
  int status = std::system(command.c_str());
  std::ifstream reply(out, std::ios::binary);
  std::stringstream text;
  text << reply.rdbuf();
  if (status != 0) {
    std::ifstream why(errors);
    std::stringstream message;
    message << why.rdbuf();
    ADD_FAILURE() << "token_minter.py failed: " << message.str();
    return {};
  }
  std::map<std::string, std::string> tokens;
  boost::json::value parsed = boost::json::parse(text.str());
  for (const auto& [name, token] : parsed.at("tokens").as_object())
    tokens.emplace(std::string(name), std::string(token.as_string()));
  return tokens;
}

}  // namespace quillbox::testing
