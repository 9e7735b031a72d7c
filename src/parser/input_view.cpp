/*
 * Holds the slower paths of the cursor's varint and tag reads, and turns the Python argument into
 * bytes that views can read. The readers build the value in a local and move pos_ only on success,
 * so a failed read leaves the cursor in place.
 */
#include "parser/input_view.h"

#include <algorithm>
#include <cstring>

namespace tx {

// Bytes 0xAC 0x02 give 0x2C | (2 << 7) = 300.
bool InputView::read_varint_bounded(std::uint64_t& out) noexcept {
  const std::size_t n = std::min<std::size_t>(remaining(), 10);
  std::uint64_t result = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t b = pos_[i];
    if (i == 9) {
      if (b > 1) return false;
      out = result | (b << 63);
      pos_ += 10;
      return true;
    }
    result |= (b & 0x7f) << (7 * i);
    if (b < 0x80) {
      out = result;
      pos_ += i + 1;
      return true;
    }
  }
  return false;  // the input ends inside the varint
}

bool InputView::read_long_tag(std::uint32_t& out) noexcept {
  const std::size_t n = std::min<std::size_t>(remaining(), 5);
  std::uint64_t result = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t b = pos_[i];
    result |= (b & 0x7f) << (7 * i);
    if (b < 0x80) {
      // Five groups carry 35 bits, so a fifth byte above 0x0F would set bit 32 or higher and is
      // refused instead of being cut off.
      if (result >> 32) return false;
      out = static_cast<std::uint32_t>(result);
      pos_ += i + 1;
      return true;
    }
  }
  return false;  // no terminating byte within five bytes (or before the end)
}

Result<InputBytes> InputBytes::of(Borrowed data) {
  if (PyBytes_Check(data)) {
    char* p = nullptr;
    Py_ssize_t n = 0;
    TX_TRY(checked(PyBytes_AsStringAndSize(data, &p, &n)));
    return InputBytes(Ref::borrow(data), reinterpret_cast<const std::uint8_t*>(p),
                      static_cast<std::size_t>(n));
  }
  if (PyByteArray_Check(data)) {
    // Copied before any other code runs, so nothing that changes the bytearray later can
    // reach the bytes being decoded.
    const Py_ssize_t n = PyByteArray_Size(data);
    const char* p = PyByteArray_AsString(data);
    if (n < 0 || p == nullptr) return PendingError::fetch();
    const auto size = static_cast<std::size_t>(n);
    // An empty bytearray allocates nothing: copy stays null with size 0, which makes an empty
    // view.
    auto copy = size ? std::make_unique_for_overwrite<std::uint8_t[]>(size) : nullptr;
    if (size) std::memcpy(copy.get(), p, size);
    return InputBytes(std::move(copy), size);
  }
  return type_mismatch(data, "bytes | bytearray").with_param_note("data");
}

}  // namespace tx
