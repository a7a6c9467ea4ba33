#include "core/layers/recover_exceptions.hpp"

#include <exception>
#include <string>

namespace quillbox::core {

Result recoverExceptions(RequestContext& ctx) {
  try {
    return ctx.next();
  } catch (const ErrorReply& failure) {
    return failure;
  } catch (const std::exception& e) {
    return plainFailure(e.what());
  } catch (const std::string& text) {
    return plainFailure(text);
  } catch (const char* text) {
    return plainFailure(text ? text : "");
  } catch (long long n) {
    return plainFailure(std::to_string(n));
  } catch (unsigned long long n) {
    return plainFailure(std::to_string(n));
  } catch (long n) {
    return plainFailure(std::to_string(n));
  } catch (unsigned long n) {
    return plainFailure(std::to_string(n));
  } catch (int n) {
    return plainFailure(std::to_string(n));
  } catch (unsigned n) {
    return plainFailure(std::to_string(n));
  } catch (...) {
    return plainFailure("unknown exception");
  }
}

}  // namespace quillbox::core
