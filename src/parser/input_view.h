// The decoder's read cursor over input bytes that are shared and reference-counted. Every
// byte a decode reads goes through an InputView; sub-views share the block and never copy.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "binding/error.h"
#include "binding/shared.h"
#include "parser/decode_error.h"

namespace tx {

// The bytes of one decode: a bytes object read in place (kept alive by a strong
// reference), or a private copy of a bytearray's contents taken before decoding starts.
class InputBlock final : public RefCounted {
 public:
  // Holds `holder` and reads `size` bytes at `data`, which `holder` owns.
  InputBlock(Ref holder, const std::uint8_t* data, std::size_t size) noexcept
      : holder_(std::move(holder)), data_(data), size_(size) {}
  // Owns a copy of `size` bytes at `data`.
  InputBlock(const std::uint8_t* data, std::size_t size);
  ~InputBlock() = default;

  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  Ref holder_;
  std::unique_ptr<std::uint8_t[]> copy_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

class InputView {
 public:
  // A position inside the view's bytes, for `span_since`.
  using Mark = const std::uint8_t*;

  InputView() noexcept = default;
  explicit InputView(Shared<InputBlock> block) noexcept
      : pos_(block->data()), end_(block->data() + block->size()), block_(std::move(block)) {}

  [[nodiscard]] std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }
  [[nodiscard]] bool empty() const noexcept { return pos_ == end_; }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return pos_; }

  // A second view of the same bytes at the same position.
  [[nodiscard]] InputView copy() const noexcept { return InputView(block_, pos_, end_); }

  // The next `n` bytes (n <= remaining) as a view of their own; this view moves past them.
  [[nodiscard]] InputView split_front(std::size_t n) noexcept {
    InputView front(block_, pos_, pos_ + n);
    pos_ += n;
    return front;
  }

  [[nodiscard]] Mark mark() const noexcept { return pos_; }
  // The bytes between an earlier mark of this view and the current position.
  [[nodiscard]] std::span<const std::uint8_t> span_since(Mark m) const noexcept {
    return {m, static_cast<std::size_t>(pos_ - m)};
  }

  // The bytes between two marks of this view (from <= to) as a view of their own.
  [[nodiscard]] InputView slice(Mark from, Mark to) const noexcept { return InputView(block_, from, to); }

  // Moves past `n` bytes, which the caller has checked are there.
  void advance(std::size_t n) noexcept { pos_ += n; }

  // A varint of at most ten bytes, low group first; padded forms are accepted and a
  // tenth byte above 1 fails. False (view unchanged) on failure.
  [[nodiscard]] bool read_varint(std::uint64_t& out) noexcept {
    if (pos_ != end_ && *pos_ < 0x80) {
      out = *pos_++;
      return true;
    }
    return remaining() >= 10 ? read_varint_unbounded(out) : read_varint_bounded(out);
  }

  // A tag: at most five bytes, value below 2^32. False (view unchanged) on failure.
  [[nodiscard]] bool read_tag(std::uint32_t& out) noexcept {
    if (pos_ != end_ && *pos_ < 0x80) {
      out = *pos_++;
      return true;
    }
    return read_long_tag(out);
  }

  // Little-endian fixed-width values; false (view unchanged) when too few bytes remain.
  template <class T>
  [[nodiscard]] bool read_fixed(T& out) noexcept {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    if (remaining() < sizeof(T)) return false;
    std::memcpy(&out, pos_, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) out = byteswap(out);
    pos_ += sizeof(T);
    return true;
  }

 private:
  InputView(const Shared<InputBlock>& block, const std::uint8_t* pos, const std::uint8_t* end) noexcept
      : pos_(pos), end_(end), block_(block) {}

  // Ten bytes are known to be there, so no byte needs a bounds test.
  [[nodiscard]] bool read_varint_unbounded(std::uint64_t& out) noexcept {
    const std::uint8_t* p = pos_;
    std::uint64_t result = 0;
    for (int i = 0; i < 9; ++i) {
      const std::uint64_t b = p[i];
      result |= (b & 0x7f) << (7 * i);
      if (b < 0x80) {
        pos_ = p + i + 1;
        out = result;
        return true;
      }
    }
    const std::uint64_t last = p[9];
    if (last > 1) return false;
    out = result | (last << 63);
    pos_ = p + 10;
    return true;
  }
  [[nodiscard]] bool read_varint_bounded(std::uint64_t& out) noexcept;
  [[nodiscard]] bool read_long_tag(std::uint32_t& out) noexcept;

  template <class T>
  static T byteswap(T v) noexcept {
    T r = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) r = static_cast<T>((r << 8) | ((v >> (8 * i)) & 0xff));
    return r;
  }

  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  Shared<InputBlock> block_;
};

// The view of a from_binary / _merge_from_binary `data` argument: bytes (and subclasses)
// in place, bytearray (and subclasses) copied; anything else is refused.
[[nodiscard]] Result<InputView> input_view_of(Borrowed data);

// The length rule: a varint length that must not exceed the remaining bytes.
[[nodiscard]] inline Status read_length(InputView& view, std::size_t& out) {
  std::uint64_t n = 0;
  if (!view.read_varint(n)) return invalid_varint();
  if (n > view.remaining()) return end_of_buffer(n, view.remaining());
  out = static_cast<std::size_t>(n);
  return {};
}

// Moves past `n` fixed-width bytes, or the end-of-buffer error naming `n`.
[[nodiscard]] inline Status skip_fixed(InputView& view, std::size_t n) {
  if (view.remaining() < n) return end_of_buffer(n, view.remaining());
  view.advance(n);
  return {};
}

}  // namespace tx
