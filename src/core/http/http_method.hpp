#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace quillbox::core {

// The nine methods the server accepts. Anything else is refused before dispatch.
enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Connect, Options, Trace, Patch };
inline constexpr std::size_t kMethodCount = 9;

// Exact, case-sensitive comparison: "get" is not a method here.
std::optional<Method> parseMethod(std::string_view text);

class MethodSet {
 public:
  constexpr MethodSet() = default;
  constexpr MethodSet(std::initializer_list<Method> methods) {
    for (Method m : methods)
      bits_ |= bit(m);
  }
  static constexpr MethodSet all() {
    MethodSet set;
    set.bits_ = (1u << kMethodCount) - 1;
    return set;
  }
  constexpr bool contains(Method m) const { return (bits_ & bit(m)) != 0; }

 private:
  static constexpr std::uint16_t bit(Method m) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(m));
  }
  std::uint16_t bits_ = 0;
};

}  // namespace quillbox::core
