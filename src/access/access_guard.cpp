#include "access/access_guard.hpp"

#include <chrono>

#include "access/bearer_token.hpp"
#include "core/metrics/request_metrics.hpp"

namespace quillbox::access {

namespace {

core::ErrorReply challenge(core::RequestContext& ctx, int status, std::string_view error,
                           std::string message) {
  std::string value = "Bearer realm=\"" + std::string(kRealm) + "\"";
  if (!error.empty()) value += ", error=\"" + std::string(error) + "\"";
  ctx.response.headers.set("WWW-Authenticate", value);
  return core::ErrorReply{status, std::move(message)};
}

// The refusal events list the token failures in their order.
static_assert(static_cast<int>(core::MetricEvent::refusedMissingUser) -
                  static_cast<int>(core::MetricEvent::refusedMalformed) ==
              static_cast<int>(TokenFailure::missingUser) -
                  static_cast<int>(TokenFailure::malformed));

core::MetricEvent refusalEventOf(TokenFailure failure) {
  return static_cast<core::MetricEvent>(
      static_cast<std::size_t>(core::MetricEvent::refusedMalformed) +
      static_cast<std::size_t>(failure) - static_cast<std::size_t>(TokenFailure::malformed));
}

double secondsSinceEpoch() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

core::Result admitRequest(const AccessControl& control, core::RequestContext& ctx,
                          core::AccessKind kind, const std::string& user, double now) {
  std::optional<std::string> token = bearerTokenOf(ctx);
  if (!token) {
    core::countEvent(ctx, core::MetricEvent::refusedMissingToken);
    return challenge(ctx, 401, "", "a bearer token is required");
  }
  TokenClaims claims;
  if (TokenFailure failure = control.check(*token, now, claims); failure != TokenFailure::none) {
    core::countEvent(ctx, refusalEventOf(failure));
    return challenge(ctx, 401, "invalid_token",
                     "invalid token: " + std::string(failureText(failure)));
  }
  if (user.empty() || claims.user != user) {
    core::countEvent(ctx, core::MetricEvent::refusedOtherUser);
    return core::ErrorReply{403, "the token is for another user"};
  }
  bool allowed = kind == core::AccessKind::read ? claims.mayRead : claims.mayWrite;
  if (!allowed) {
    core::countEvent(ctx, core::MetricEvent::refusedInsufficientScope);
    return challenge(ctx, 403, "insufficient_scope",
                     "the token's scope does not allow " +
                         std::string(kind == core::AccessKind::read ? kReadScope : kWriteScope));
  }
  ctx.tokenUser = claims.user;
  return {};
}

core::RouteGuard accessGuard(std::shared_ptr<const AccessControl> control) {
  return [control = std::move(control)](core::AccessKind kind, core::RequestUser userOf) {
    return core::Handler([control, kind, userOf](core::RequestContext& ctx) -> core::Result {
      std::optional<std::string> user = userOf(ctx);
      if (!user) return ctx.next();
      if (core::Result admitted = admitRequest(*control, ctx, kind, *user, secondsSinceEpoch());
          !admitted.ok()) {
        return admitted;
      }
      return ctx.next();
    });
  };
}

}  // namespace quillbox::access
