#include "access/compact_token.hpp"

#include <boost/json.hpp>

#include "core/text/base64url.hpp"

namespace quillbox::access {

namespace json = boost::json;

TokenFailure parseCompactToken(std::string_view token, CompactToken& out) {
  if (token.size() > kMaxTokenLength) return TokenFailure::malformed;
  std::size_t first = token.find('.');
  if (first == std::string_view::npos || first > kMaxHeaderLength) return TokenFailure::malformed;
  std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return TokenFailure::malformed;

  std::optional<std::string> headerText = core::decodeBase64Url(token.substr(0, first));
  std::optional<std::string> signature = core::decodeBase64Url(token.substr(second + 1));
  if (!headerText || !signature) return TokenFailure::malformed;
  boost::system::error_code ec;
  json::value header = json::parse(*headerText, ec);
  if (ec || !header.is_object()) return TokenFailure::malformed;
  const json::object& fields = header.get_object();
  const json::value* alg = fields.if_contains("alg");
  if (alg == nullptr || !alg->is_string()) return TokenFailure::malformed;
  // Extensions the signer marks critical would change what the token means; none is known here.
  if (fields.contains("crit")) return TokenFailure::malformed;
  std::optional<Algorithm> algorithm = algorithmNamed(alg->get_string());
  if (!algorithm) return TokenFailure::unsupportedAlgorithm;
  out.kid.reset();
  if (const json::value* kid = fields.if_contains("kid")) {
    if (!kid->is_string()) return TokenFailure::malformed;
    out.kid = std::string(kid->get_string());
  }
  out.algorithm = *algorithm;
  out.signingInput = token.substr(0, second);
  out.payloadText = token.substr(first + 1, second - first - 1);
  out.signature = std::move(*signature);
  return TokenFailure::none;
}

}  // namespace quillbox::access
