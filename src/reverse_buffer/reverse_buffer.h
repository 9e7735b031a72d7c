// The encoder's output buffer, filled from its end towards its start.
//
// Writing back to front means every length is known when it has to be written: it is the
// growth of the contents while the body went in. The writes are inline because the encoder
// issues several per field; only growth (rare, logarithmic in the output size) is out of line.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "binding/error.h"

namespace tx {

class ReverseBuffer {
 public:
  static constexpr std::uint64_t kMinCapacity = 128;

  ReverseBuffer() noexcept = default;
  ReverseBuffer(const ReverseBuffer&) = delete;
  ReverseBuffer& operator=(const ReverseBuffer&) = delete;

  // Length of the contents; a body's length is size() after it minus size() before it,
  // which growth does not disturb.
  [[nodiscard]] std::uint64_t size() const noexcept { return end_ - start_; }
  [[nodiscard]] std::uint64_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::uint64_t start() const noexcept { return start_; }
  [[nodiscard]] std::uint64_t end() const noexcept { return end_; }
  // The contents (nullptr while the buffer owns no memory).
  [[nodiscard]] const std::byte* contents() const noexcept {
    return data_ ? data_.get() + start_ : nullptr;
  }

  // Guarantees at least `additional` bytes of free room in front of the contents.
  void grow(std::uint64_t additional);

  void write_byte(std::uint8_t b) {
    if (start_ == 0) grow(1);
    data_[--start_] = static_cast<std::byte>(b);
  }

  void write_varint(std::uint64_t v) {
    if (v < 0x80) {
      write_byte(static_cast<std::uint8_t>(v));
    } else {
      write_varint_long(v);
    }
  }

  // For values of at least 128: 2 to 10 bytes, sized first so that room is made once and
  // the groups go straight into place.
  void write_varint_long(std::uint64_t v) {
    const std::uint64_t count = (static_cast<std::uint64_t>(std::bit_width(v)) + 6) / 7;
    std::byte* p = claim_front(count);
    for (std::uint64_t i = 0; i + 1 < count; ++i) {
      p[i] = static_cast<std::byte>(v | 0x80);
      v >>= 7;
    }
    p[count - 1] = static_cast<std::byte>(v);
  }

  void write_fixed32(std::uint32_t v) { store_fixed32(claim_front(4), v); }
  void write_fixed64(std::uint64_t v) { store_fixed64(claim_front(8), v); }

  void write_bytes(const void* p, std::size_t n) {
    std::byte* front = claim_front(n);
    if (n != 0) std::memcpy(front, p, n);
  }

  // Puts `n` bytes in front of the contents and returns where they start, for the caller
  // to fill in place (all of them, before the contents are read). A run of values of one
  // width is claimed once and stored straight into it. The pointer stays valid until the
  // next write or claim.
  [[nodiscard]] std::byte* claim_front(std::uint64_t n) {
    if (start_ < n) grow(n);
    start_ -= n;
    return data_.get() + start_;
  }

  // Little-endian stores, in one move where the host is little-endian itself.
  static void store_fixed32(std::byte* p, std::uint32_t v) noexcept { store_little_endian(p, v); }
  static void store_fixed64(std::byte* p, std::uint64_t v) noexcept { store_little_endian(p, v); }

  // Whether the `n` bytes at the front of the contents are all zero.
  [[nodiscard]] bool front_is_zero(std::uint64_t n) const noexcept {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (data_[start_ + i] != std::byte{0}) return false;
    }
    return true;
  }

  // Takes back the `n` bytes most recently written (n <= size()).
  void discard_front(std::uint64_t n) noexcept { start_ += n; }

  // Drops the block; the buffer is empty and owns no memory again.
  void release() noexcept {
    data_.reset();
    capacity_ = end_ = start_ = 0;
  }

 private:
  template <class Unsigned>
  static void store_little_endian(std::byte* p, Unsigned v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &v, sizeof v);
    } else {
      for (std::size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
    }
  }

  // Invariants: start_ <= end_ <= capacity_; once memory is owned, end_ == capacity_,
  // capacity_ is a power of two of at least kMinCapacity and the contents are
  // right-aligned in the block.
  std::uint64_t capacity_ = 0;
  std::unique_ptr<std::byte[]> data_;
  std::uint64_t end_ = 0;
  std::uint64_t start_ = 0;
};

// A new bytes object holding the contents (the empty bytes when nothing was written);
// the block is released either way.
[[nodiscard]] Result<Ref> reverse_buffer_to_bytes(ReverseBuffer& buffer);

}  // namespace tx
