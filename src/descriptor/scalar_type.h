// The ScalarType codes and what each one means on the wire.
#pragma once

#include <cstdint>

#include "binding/error.h"

namespace tx {

enum ScalarCode : std::uint8_t {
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

enum WireType : std::uint8_t {
  kWireVarint = 0,
  kWireFixed64 = 1,
  kWireLengthDelimited = 2,
  kWireStartGroup = 3,
  kWireEndGroup = 4,
  kWireFixed32 = 5,
};

// Value kinds of a field, a list element or a map value.
enum ValueKind : std::uint8_t { kKindScalar = 0, kKindMessage = 1, kKindEnum = 2 };

[[nodiscard]] bool is_valid_scalar_code(std::uint32_t code) noexcept;
// The wire type of a valid code.
[[nodiscard]] std::uint8_t scalar_wire_type(std::uint8_t code) noexcept;
// The wire type of an element or value: a scalar's by its code; a message 2, or 3 when
// `delimited`; an enum 0.
[[nodiscard]] std::uint8_t value_wire_type(std::uint8_t kind, std::uint8_t code_or_delimited) noexcept;
// Tags of fields 1 and 2 of a map entry holding a scalar of this code.
[[nodiscard]] std::uint32_t map_key_tag(std::uint8_t code) noexcept;
[[nodiscard]] std::uint32_t map_value_tag(std::uint8_t code) noexcept;
// A new reference to the default value of a valid code (False is shared, the rest new).
[[nodiscard]] Ref scalar_default(std::uint8_t code);
// Converts a host ScalarType value (any integer-like object) into a valid code, or
// ValueError "invalid scalar type: {}".
[[nodiscard]] Result<std::uint8_t> scalar_type_from_object(Borrowed obj);

}  // namespace tx
