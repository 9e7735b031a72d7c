// Intrusive atomic reference counting for the native records that are shared between
// Python objects and other records.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace tx {

class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 protected:
  ~RefCounted() = default;

 private:
  template <class T>
  friend class Shared;
  mutable std::atomic<std::uint32_t> refs_{0};
};

// Strong pointer to a RefCounted record. Increments are relaxed; the final decrement
// releases and fences before the record is destroyed, so its last reader has finished.
template <class T>
class Shared {
 public:
  Shared() noexcept = default;
  explicit Shared(T* p) noexcept : p_(p) { acquire(); }
  Shared(const Shared& o) noexcept : p_(o.p_) { acquire(); }
  Shared(Shared&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~Shared() { drop(); }

  Shared& operator=(Shared o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  template <class... Args>
  [[nodiscard]] static Shared make(Args&&... args) {
    return Shared(new T(std::forward<Args>(args)...));  // owned by the Shared from here on
  }

  [[nodiscard]] T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { Shared().swap(*this); }
  void swap(Shared& o) noexcept { std::swap(p_, o.p_); }

 private:
  void acquire() const noexcept {
    if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  void drop() noexcept {
    if (p_ && p_->refs_.fetch_sub(1, std::memory_order_release) == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      delete p_;
    }
    p_ = nullptr;
  }
  T* p_ = nullptr;
};

}  // namespace tx
