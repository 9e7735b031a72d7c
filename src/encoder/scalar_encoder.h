// Encoding scalar values without their tag: each scalar type's type and range checks, its
// conversion and its bytes, for single values and for the elements of lists.
#pragma once

#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "descriptor/encode_plan.h"
#include "reverse_buffer/reverse_buffer.h"

namespace tx {

// One scalar type's check, conversion and bytes.
using ScalarEncoder = Status (*)(Borrowed value, ReverseBuffer& buffer);
// The elements of a list of scalars, from the last (index n - 1) to the first, each
// followed by the node's tag unless the list is packed.
using ElementsEncoder = Status (*)(const ValueNode& node, Borrowed list, Py_ssize_t n,
                                   ReverseBuffer& buffer);

struct ScalarEncoders {
  ScalarEncoder single;
  ElementsEncoder elements;
};

// Indexed by ScalarCode, up to the highest (kSint64); the codes that are no scalar type
// have no encoders. Declared here so that the lookup, made for every scalar written, is
// inline.
inline constexpr std::size_t kScalarEncoderCount = static_cast<std::size_t>(ScalarCode::kSint64) + 1;
extern const ScalarEncoders kScalarEncoders[kScalarEncoderCount];

[[noreturn, gnu::cold]] void invalid_scalar_type(ScalarCode code);

[[nodiscard]] inline const ScalarEncoders& encoders_of(ScalarCode code) {
  const auto index = static_cast<std::size_t>(code);
  if (index >= kScalarEncoderCount || kScalarEncoders[index].single == nullptr) invalid_scalar_type(code);
  return kScalarEncoders[index];
}

[[nodiscard]] inline ScalarEncoder scalar_encoder(ScalarCode code) { return encoders_of(code).single; }

[[nodiscard]] inline Status encode_scalar_elements(const ValueNode& node, Borrowed list, Py_ssize_t n,
                                                   ReverseBuffer& buffer) {
  return encoders_of(node.scalar_type).elements(node, list, n, buffer);
}

// Rounding to binary32 (to nearest, ties to even), or false when a finite value rounds to
// infinity: from 2^128 - 2^103 up. Finite values between the largest float and that bound
// round down to the largest float; infinities and NaN stay what they are.
[[nodiscard]] inline bool float32_of(double d, float& out) noexcept {
  constexpr double kRoundsToInfinity = 3.4028235677973366e38;
  const double magnitude = std::fabs(d);
  if (std::isfinite(d)) {
    if (magnitude >= kRoundsToInfinity) return false;
    if (magnitude > std::numeric_limits<float>::max()) {
      constexpr float kLargest = std::numeric_limits<float>::max();
      out = std::signbit(d) ? -kLargest : kLargest;
      return true;
    }
  }
  out = static_cast<float>(d);
  return true;
}

// "value {d} out of range for float32", the number written out in full.
[[nodiscard, gnu::cold, gnu::noinline]] PendingError float32_overflow(double d);

// Writes a value the interpreter already converted to a C double, as a double or (with
// the float32 range check) as a float: `code` is kDouble or kFloat.
[[nodiscard]] inline Status encode_converted_float(ScalarCode code, double d, ReverseBuffer& buffer) {
  if (code == ScalarCode::kDouble) {
    buffer.write_fixed64(std::bit_cast<std::uint64_t>(d));
    return {};
  }
  float f;
  if (!float32_of(d, f)) return float32_overflow(d);
  buffer.write_fixed32(std::bit_cast<std::uint32_t>(f));
  return {};
}

// The float32 overflow text's number: a whole number written out in full, shortest
// round-trip digits followed by zeros, without an exponent.
[[nodiscard]] std::string whole_number_text(double value);

}  // namespace tx
