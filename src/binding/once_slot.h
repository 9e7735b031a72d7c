// A value computed once, by one thread, while the others wait without the interpreter lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "binding/error.h"

namespace tx {

namespace once_detail {
// One mutex and condition variable serve every slot: waits are rare and short, and a
// slot then costs no more than its state word, its owner and its value.
void lock();
void unlock();
void wait();  // with the shared mutex held
void notify_all();
std::uintptr_t this_thread_id() noexcept;
PendingError reentrant_error();
}  // namespace once_detail

template <class T>
class OnceSlot {
 public:
  OnceSlot() = default;
  OnceSlot(const OnceSlot&) = delete;
  OnceSlot& operator=(const OnceSlot&) = delete;

  // The value when filled, else nullptr. One acquire load.
  [[nodiscard]] const T* get() const noexcept {
    return state_.load(std::memory_order_acquire) == kFilled ? &value_ : nullptr;
  }

  // The value, computing it with `init` (a callable returning Result<T>) if needed.
  // Called with the interpreter lock held; the lock is released while waiting and
  // re-taken before `init` runs. A failed `init` leaves the slot empty for the next caller.
  template <class Init>
  [[nodiscard]] Result<const T*> get_or_init(Init&& init) {
    if (const T* v = get()) return v;
    const std::uintptr_t me = once_detail::this_thread_id();
    if (state_.load(std::memory_order_acquire) == kFilling &&
        owner_.load(std::memory_order_relaxed) == me) {
      return once_detail::reentrant_error();  // waiting for ourselves would never end
    }
    PyThreadState* saved = PyEval_SaveThread();
    once_detail::lock();
    for (;;) {
      std::uint8_t s = state_.load(std::memory_order_acquire);
      if (s == kFilled) {
        once_detail::unlock();
        PyEval_RestoreThread(saved);
        return &value_;
      }
      if (s == kEmpty) break;
      once_detail::wait();
    }
    state_.store(kFilling, std::memory_order_relaxed);
    owner_.store(me, std::memory_order_relaxed);
    once_detail::unlock();
    PyEval_RestoreThread(saved);

    Result<T> made = run_init(init);
    // Taking the shared mutex with the interpreter lock held is safe: nobody holds the
    // mutex while waiting for the interpreter lock.
    once_detail::lock();
    const bool filled = made.ok();
    if (filled) value_ = std::move(made).value();
    owner_.store(0, std::memory_order_relaxed);
    state_.store(filled ? kFilled : kEmpty, std::memory_order_release);
    once_detail::notify_all();
    once_detail::unlock();
    if (!filled) return std::move(made).error();
    return &value_;
  }

 private:
  // A fatal error thrown by `init` must not leave the slot "being filled" for ever.
  template <class Init>
  Result<T> run_init(Init& init) {
    try {
      return init();
    } catch (...) {
      once_detail::lock();
      owner_.store(0, std::memory_order_relaxed);
      state_.store(kEmpty, std::memory_order_release);
      once_detail::notify_all();
      once_detail::unlock();
      throw;
    }
  }

  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kFilling = 1;
  static constexpr std::uint8_t kFilled = 2;
  std::atomic<std::uint8_t> state_{kEmpty};
  std::atomic<std::uintptr_t> owner_{0};
  T value_{};
};

}  // namespace tx
