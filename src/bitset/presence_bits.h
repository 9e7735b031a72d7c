// The set of field numbers whose presence bit is set, embedded in every message.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "binding/error.h"

namespace tx {

// Two forms: five words holding 0..319 (no allocation, constant-time everything), or a
// hash set of any 32-bit numbers, allocated when the first number arrives. A dense set
// that is asked to hold a number of 320 or more moves to the hashed form for good, so
// no number is ever lost.
//
// Every operation runs under the set's own lock. Callers hold the interpreter lock and
// never run Python code while holding this one, so it is never contended; a spin lock
// is all it takes. An operation aborted by a fatal error while holding the lock leaves
// the set poisoned: every later operation fails with a fatal error instead of reading
// contents that may be half-updated.
class PresenceBits {
 public:
  static constexpr std::uint32_t kDenseLimit = 320;  // dense form holds 0..319

  explicit PresenceBits(bool dense) noexcept : dense_(dense) {}
  PresenceBits(const PresenceBits&) = delete;
  PresenceBits& operator=(const PresenceBits&) = delete;

  [[nodiscard]] bool get(std::uint32_t number);
  void set(std::uint32_t number, bool on);
  // Adds every number of `source` (which may be this very set: then nothing changes).
  void merge_from(PresenceBits& source);
  // A new list of the numbers, ascending in the dense form.
  [[nodiscard]] Result<Ref> to_list();
  // Under the interpreter lock the form cannot change while it is read.
  [[nodiscard]] bool is_dense() const noexcept { return dense_; }

 private:
  class Guard;
  void acquire();  // the lock, or the fatal error of a poisoned set
  void release() noexcept;
  using HashSet = std::unordered_set<std::uint32_t>;

  [[nodiscard]] bool contains_locked(std::uint32_t number) const noexcept;
  void insert_locked(std::uint32_t number);
  void erase_locked(std::uint32_t number) noexcept;
  void widen_locked();
  HashSet& hashed_locked();

  std::atomic<bool> locked_{false};
  bool poisoned_ = false;
  bool dense_;
  std::uint64_t words_[5] = {0, 0, 0, 0, 0};
  std::unique_ptr<HashSet> hashed_;
};

}  // namespace tx
