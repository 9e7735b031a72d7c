// The ScalarType codes and what each one means on the wire.
#pragma once

#include <cstdint>

#include "binding/error.h"

namespace tx {

// The host's ScalarType numbers (10, 11 and 14 are not scalar types). ScalarCode{} (0)
// stands where a record has no scalar.
enum class ScalarCode : std::uint8_t {
  kDouble = 1,
  kFloat = 2,
  kInt64 = 3,
  kUint64 = 4,
  kInt32 = 5,
  kFixed64 = 6,
  kFixed32 = 7,
  kBool = 8,
  kString = 9,
  kBytes = 12,
  kUint32 = 13,
  kSfixed32 = 15,
  kSfixed64 = 16,
  kSint32 = 17,
  kSint64 = 18,
};

// The low three bits of a tag. A tag read from the input may carry 6 or 7, which name no
// wire type and are refused before anything else looks at them.
enum class WireType : std::uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

[[nodiscard]] constexpr WireType wire_type_of(std::uint32_t tag) noexcept {
  return static_cast<WireType>(tag & 7);
}
[[nodiscard]] constexpr bool is_valid_wire_type(WireType w) noexcept { return w <= WireType::kFixed32; }
// (number << 3) | wire type; unsigned, so it wraps to 32 bits for numbers of 2^29 and more.
[[nodiscard]] constexpr std::uint32_t make_tag(std::uint32_t number, WireType w) noexcept {
  return (number << 3) | static_cast<std::uint32_t>(w);
}
// The same field number with another wire type.
[[nodiscard]] constexpr std::uint32_t with_wire_type(std::uint32_t tag, WireType w) noexcept {
  return (tag & ~7u) | static_cast<std::uint32_t>(w);
}

[[nodiscard]] bool is_valid_scalar_code(std::uint32_t code) noexcept;
[[nodiscard]] constexpr bool is_floating_point(ScalarCode code) noexcept {
  return code == ScalarCode::kDouble || code == ScalarCode::kFloat;
}
// The wire type of a valid code.
[[nodiscard]] WireType scalar_wire_type(ScalarCode code) noexcept;
// A new reference to the default value of a valid code (False is shared, the rest new).
[[nodiscard]] Ref scalar_default(ScalarCode code);
// Converts a host ScalarType value (any integer-like object) into a valid code, or
// ValueError "invalid scalar type: {}".
[[nodiscard]] Result<ScalarCode> scalar_type_from_object(Borrowed obj);

}  // namespace tx
