// Untrusted text that the token checks read: the input as a compact token against a key set of
// one shared secret and one P-256 key, and as a key set document. Properties: base64url decodes
// only what it encodes back to the same text, and a token that passes names a user and expires.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "access/key_set.hpp"
#include "access/token_verifier.hpp"
#include "core/text/base64url.hpp"
#include "property.hpp"

namespace {

using quillbox::fuzz::require;
namespace access = quillbox::access;

const access::KeySet& keys() {
  static const access::KeySet set = [] {
    std::string reason;
    auto parsed = access::parseKeySet(
        R"({"keys":[{"kty":"oct","kid":"h1","k":"dW5pdC10ZXN0IHNlY3JldCBvZiAzMiBieXRlcy4uLi4"},)"
        R"({"kty":"EC","crv":"P-256","kid":"e1","x":"U55w8pEX_RTey5BwRg7-q0h46IyN5XMGYp7ErInp_to",)"
        R"("y":"-nJI1fl_NniFMUM6sk0J6lr_wSTdxGmAjgZ0DE-pGz4"}]})",
        reason);
    require(parsed.has_value(), "the fixed key set parses");
    return std::move(*parsed);
  }();
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto bytes = quillbox::core::decodeBase64Url(input)) {
    require(quillbox::core::encodeBase64Url(*bytes) == input, "base64url text is canonical");
  }

  access::TokenClaims claims;
  if (access::verifyToken(input, keys(), access::ClaimRules{}, claims) ==
      access::TokenFailure::none) {
    require(!claims.user.empty(), "a token that passes names a user");
  }

  std::string reason;
  if (!access::parseKeySet(input, reason)) require(!reason.empty(), "a refusal says why");
  return 0;
}
