#include "core/layers/cors_policy.hpp"

#include "core/http/cross_origin.hpp"
#include "core/text/ascii_text.hpp"

namespace quillbox::core {
namespace {

constexpr std::string_view kAllowedMethods = "GET,POST,PUT,PATCH,DELETE,OPTIONS";
// Kept readable here; the spaces go when the policy is prepared.
constexpr std::string_view kAllowedHeaders = "Origin, Content-Type, Accept, Authorization";
// A page of another origin reads only the safelisted reply headers unless these are named:
// the resumable-upload protocol's, a download's name and range, and a refusal's challenge.
constexpr std::string_view kExposedHeaders =
    "Location,Upload-Offset,Upload-Length,Upload-Expires,Upload-Metadata,Upload-Stored-Name,"
    "Tus-Resumable,Tus-Version,Tus-Extension,Tus-Max-Size,Content-Disposition,Content-Range,"
    "Accept-Ranges,WWW-Authenticate";
// How long a browser may reuse a preflight's answer, so that a resumable upload does not send
// one before every chunk; Chromium takes at most two hours.
constexpr std::string_view kPreflightLifetime = "7200";

bool listContains(std::string_view list, std::string_view name) {
  while (true) {
    std::size_t comma = list.find(',');
    if (equalsIgnoreCase(trimmedBy(list.substr(0, comma), isSpaceOrTab), name)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

CorsPolicy::CorsPolicy() : allowedMethods_(kAllowedMethods), allowedHeaders_(kAllowedHeaders) {
  std::erase(allowedHeaders_, ' ');
}

void CorsPolicy::allowRequestHeadersBelow(std::string_view prefix, std::string_view headers) {
  std::string allowed = allowedHeaders_;
  allowed.append(",").append(headers);
  std::erase(allowed, ' ');
  belowPaths_.push_back({normalisePattern(prefix), std::move(allowed)});
}

const std::string& CorsPolicy::allowedHeadersFor(std::string_view routingPath) const {
  for (const PathHeaders& below : belowPaths_) {
    if (routingPath.starts_with(below.prefix) &&
        (routingPath.size() == below.prefix.size() || routingPath[below.prefix.size()] == '/')) {
      return below.allowed;
    }
  }
  return allowedHeaders_;
}

void addToVary(ResponseHeaders& headers, std::string_view name) {
  const std::string* vary = headers.get("Vary");
  if (!vary) {
    headers.set("Vary", name);
    return;
  }
  if (listContains(*vary, name)) return;
  std::string joined = *vary;
  joined.append(", ").append(name);
  headers.set("Vary", joined);
}

Result applyCorsPolicy(const CorsPolicy& policy, RequestContext& ctx) {
  const RequestHeaders& in = ctx.request.headers;
  ResponseHeaders& out = ctx.response.headers;
  // An empty header counts as missing throughout.
  if (in.value("Origin").empty()) return ctx.next();

  bool isOptions = ctx.request.method == "OPTIONS";
  if (isOptions && in.value("Access-Control-Request-Method").empty()) {
    // A plain OPTIONS request: the OPTIONS route answers it.
    addToVary(out, "Origin");
    return ctx.next();
  }

  if (!isOptions) {
    out.set("Access-Control-Allow-Origin", "*");
    std::string_view requested = in.value("Access-Control-Request-Headers");
    if (!requested.empty()) out.set("Access-Control-Allow-Headers", requested);
    // A page of the same origin reads every header already.
    if (isCrossOrigin(in)) out.set("Access-Control-Expose-Headers", kExposedHeaders);
    return ctx.next();
  }

  // A preflight: answered here for every path, whatever it asks for.
  addToVary(out, "Access-Control-Request-Method");
  addToVary(out, "Access-Control-Request-Headers");
  addToVary(out, "Origin");
  out.set("Access-Control-Allow-Origin", "*");
  out.set("Access-Control-Allow-Methods", policy.allowedMethods());
  out.set("Access-Control-Allow-Headers", policy.allowedHeadersFor(ctx.request.routingPath));
  out.set("Access-Control-Max-Age", kPreflightLifetime);
  ctx.response.status = 204;
  ctx.response.clearBody();
  return {};
}

Handler corsLayer(CorsPolicy policy) {
  return [policy = std::move(policy)](RequestContext& ctx) { return applyCorsPolicy(policy, ctx); };
}

}  // namespace quillbox::core
