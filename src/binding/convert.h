// Conversions of Python objects that follow the extension's fixed rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "binding/error.h"

namespace tx {

// True and False as they are; a numpy boolean through its type's __bool__; anything
// else is the type mismatch naming bool.
[[nodiscard]] Result<bool> to_bool(Borrowed obj);

// bool() of any value, as the interpreter computes it (which may run Python code); unlike
// to_bool, for values that are not flags.
[[nodiscard]] inline Result<bool> python_truth(Borrowed value) {
  const int t = PyObject_IsTrue(value);
  TX_TRY(checked(t));
  return t != 0;
}

// The range tests of the 32-bit conversions.
[[nodiscard]] constexpr bool fits_int32(std::int64_t v) noexcept {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}
[[nodiscard]] constexpr bool fits_uint32(std::int64_t v) noexcept {
  return v >= 0 && v <= std::int64_t{std::numeric_limits<std::uint32_t>::max()};
}

// The value of an `int` of the exact builtin type that fits 64 signed bits; false for
// anything else, with no error set. It runs no Python code (no __index__), so callers on
// hot paths try it first and fall back to the conversions below.
[[nodiscard]] inline bool exact_int64(Borrowed obj, std::int64_t& out) noexcept {
  if (!PyLong_CheckExact(obj)) return false;
  int overflow = 0;
  out = PyLong_AsLongLongAndOverflow(obj, &overflow);
  return overflow == 0;
}

// Integer conversions through the interpreter (which uses __index__), then a range test
// raising "out of range integral type conversion attempted". Beyond 64 bits the
// interpreter's own OverflowError stands.
[[nodiscard]] inline Result<std::int64_t> to_i64(Borrowed obj) {
  const long long v = PyLong_AsLongLong(obj);
  if (v == -1 && PyErr_Occurred()) return PendingError::fetch();
  return static_cast<std::int64_t>(v);
}
[[nodiscard]] inline Result<std::int32_t> to_i32(Borrowed obj) {
  TX_ASSIGN(const std::int64_t v, to_i64(obj));
  if (!fits_int32(v)) return out_of_range_conversion();
  return static_cast<std::int32_t>(v);
}
[[nodiscard]] inline Result<std::uint32_t> to_u32(Borrowed obj) {
  TX_ASSIGN(const std::int64_t v, to_i64(obj));
  if (!fits_uint32(v)) return out_of_range_conversion();
  return static_cast<std::uint32_t>(v);
}
// The interpreter's unsigned conversion: negative numbers and numbers beyond 64 bits
// raise its OverflowError.
[[nodiscard]] inline Result<std::uint64_t> to_u64(Borrowed obj) {
  const unsigned long long v = PyLong_AsUnsignedLongLong(obj);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return PendingError::fetch();
  return static_cast<std::uint64_t>(v);
}

// New objects from native values; the interpreter failing here is fatal. The numeric ones
// are inline: the decoder makes one per scalar it reads.
[[nodiscard]] inline Ref new_int(std::int64_t v) {
  return expect_new(PyLong_FromLongLong(v), "could not create int");
}
[[nodiscard]] inline Ref new_uint(std::uint64_t v) {
  return expect_new(PyLong_FromUnsignedLongLong(v), "could not create int");
}
[[nodiscard]] inline Ref new_float(double v) {
  return expect_new(PyFloat_FromDouble(v), "could not create float");
}
[[nodiscard]] Ref new_str(std::string_view text);
// A new bytes object holding a copy of `size` bytes at `data`.
[[nodiscard]] Ref new_bytes(const void* data, std::size_t size);
// A new bytes object of `size` bytes whose contents the caller writes before anyone else
// sees it.
[[nodiscard]] Ref new_uninitialised_bytes(std::size_t size);
[[nodiscard]] Ref none();

}  // namespace tx
