// The set of field numbers whose presence bit is set, embedded in every message.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "binding/error.h"

namespace tx {

class PresenceBits {
 public:
  static constexpr std::uint32_t kDenseLimit = 320;  // dense form holds 0..319

  explicit PresenceBits(bool dense) noexcept : dense_(dense) {}
  PresenceBits(const PresenceBits&) = delete;
  PresenceBits& operator=(const PresenceBits&) = delete;

  [[nodiscard]] bool get(std::uint32_t number);
  void set(std::uint32_t number, bool on);
  // Adds every number of `source` (which may be this very set).
  void merge_from(PresenceBits& source);
  // A new list of the numbers, ascending in the dense form.
  [[nodiscard]] Result<Ref> to_list();
  [[nodiscard]] bool is_dense() const noexcept { return dense_; }

 private:
  class Guard;
  void insert_locked(std::uint32_t number);
  void erase_locked(std::uint32_t number);
  void widen_locked();

  std::atomic<bool> locked_{false};
  bool poisoned_ = false;
  bool dense_;
  std::uint64_t words_[5] = {0, 0, 0, 0, 0};
  std::unique_ptr<std::unordered_set<std::uint32_t>> hashed_;
};

}  // namespace tx
