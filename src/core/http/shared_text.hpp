#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillbox::core {

// A short text of fixed length that one background task replaces as a whole and any number of
// request threads read without locks, never seeing a mixture of old and new (a sequence lock
// over atomic words).
template <std::size_t N>
class SharedFixedText {
 public:
  void store(std::string_view text) {
    std::array<std::uint64_t, kWords> words{};
    std::memcpy(words.data(), text.data(), text.size() < N ? text.size() : N);
    unsigned seq = sequence_.load(std::memory_order_relaxed);
    sequence_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < kWords; ++i)
      words_[i].store(words[i], std::memory_order_relaxed);
    sequence_.store(seq + 2, std::memory_order_release);
  }

  // Copies the current text into out (N bytes).
  void load(char* out) const {
    std::array<std::uint64_t, kWords> words;
    for (;;) {
      unsigned before = sequence_.load(std::memory_order_acquire);
      if (before & 1u) continue;
      for (std::size_t i = 0; i < kWords; ++i)
        words[i] = words_[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) break;
    }
    std::memcpy(out, words.data(), N);
  }

 private:
  static constexpr std::size_t kWords = (N + 7) / 8;
  std::atomic<unsigned> sequence_{0};
  std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

}  // namespace quillbox::core
