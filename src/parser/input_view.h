// The decoder's read cursor over input bytes that the decoding call keeps alive. Every byte
// a decode reads goes through an InputView; sub-views point into the same bytes and never
// copy them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "binding/error.h"
#include "parser/decode_error.h"

namespace tx {

class InputBytes;

// A borrowed cursor: two pointers into bytes that an InputBytes owns (or holds alive).
// Only an InputBytes makes the first view, and it lives on the stack of the entry point
// for the whole call, so no view outlives the bytes it reads and views cost nothing to
// split or copy.
class InputView {
 public:
  // A position inside the view's bytes, for `span_since`.
  using Mark = const std::uint8_t*;

  InputView() noexcept = default;

  [[nodiscard]] std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }
  [[nodiscard]] bool empty() const noexcept { return pos_ == end_; }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return pos_; }

  // A second view of the same bytes at the same position.
  [[nodiscard]] InputView copy() const noexcept { return *this; }

  // The next `n` bytes (n <= remaining) as a view of their own; this view moves past them.
  [[nodiscard]] InputView split_front(std::size_t n) noexcept {
    InputView front(pos_, pos_ + n);
    pos_ += n;
    return front;
  }

  [[nodiscard]] Mark mark() const noexcept { return pos_; }
  // The bytes between an earlier mark of this view and the current position.
  [[nodiscard]] std::span<const std::uint8_t> span_since(Mark m) const noexcept {
    return {m, static_cast<std::size_t>(pos_ - m)};
  }

  // The bytes between two marks of this view (from <= to) as a view of their own.
  [[nodiscard]] InputView slice(Mark from, Mark to) const noexcept { return InputView(from, to); }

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
  friend class InputBytes;
  InputView(const std::uint8_t* pos, const std::uint8_t* end) noexcept : pos_(pos), end_(end) {}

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
};

// The bytes one from_binary / _merge_from_binary call decodes, owned by that call: a bytes
// object read in place and held by a strong reference, or a private copy of a bytearray's
// contents. The entry point keeps it as a local until the decode returns; views are taken
// only from a named one, never from a temporary.
class InputBytes {
 public:
  // From the `data` argument: bytes (and subclasses) in place, bytearray (and subclasses)
  // copied at once, before any Python code can run; anything else is refused.
  [[nodiscard]] static Result<InputBytes> of(Borrowed data);

  InputBytes() noexcept = default;
  InputBytes(InputBytes&&) noexcept = default;
  InputBytes& operator=(InputBytes&&) = delete;  // would release bytes under a live view
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;
  ~InputBytes() = default;

  // A view of all the bytes. Moving an InputBytes leaves its bytes where they are, so a
  // view stays valid as long as the InputBytes that now holds them.
  [[nodiscard]] InputView view() const& noexcept { return InputView(data_, data_ + size_); }
  InputView view() const&& = delete;

 private:
  InputBytes(Ref holder, const std::uint8_t* data, std::size_t size) noexcept
      : holder_(std::move(holder)), data_(data), size_(size) {}
  InputBytes(std::unique_ptr<std::uint8_t[]> copy, std::size_t size) noexcept
      : copy_(std::move(copy)), data_(copy_.get()), size_(size) {}

  Ref holder_;                            // the bytes object read in place
  std::unique_ptr<std::uint8_t[]> copy_;  // a bytearray's contents
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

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
