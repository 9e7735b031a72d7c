// What the descriptor reading learns about one entry of the host's `fields`, and the
// kinds that the decoder's FieldTable and the encoder's EncodePlan are built from.
#pragma once

#include <cstdint>

#include "binding/ref.h"
#include "binding/shared.h"
#include "descriptor/scalar_type.h"

namespace tx {

struct MessageHandle;
struct EnumHandle;

// The host's `presence` numbers.
enum class PresenceKind : std::uint8_t { kExplicit = 1, kImplicit = 2, kLegacyRequired = 3 };

// Which host value descriptor a field has.
enum class SpecKind : std::uint8_t { kScalar, kMessage, kEnum, kList, kMap };

// What one value is: a field's own, a list element or a map value.
enum class ValueKind : std::uint8_t { kScalar, kMessage, kEnum };

// How a field holds its values.
enum class Container : std::uint8_t { kSingle, kList, kMap };

// The reading's description of one entry of the host's `fields`; lives only while the
// descriptor is read. Whoever destroys one needs descriptor/handles.h for the handles.
struct FieldSpec {
  Ref local_name;  // the host's own str object
  std::uint32_t field_number = 0;
  WireType wire_type = WireType::kVarint;  // what the field's records carry: 2 for packed lists and maps
  PresenceKind presence_kind = PresenceKind::kExplicit;
  bool requires_presence = false;
  SpecKind kind = SpecKind::kScalar;
  // Value part: the field's own for scalar/message/enum, the element's for a list, the
  // value's for a map.
  ValueKind element_kind = ValueKind::kScalar;
  ScalarCode scalar_type = ScalarCode{};  // element_kind scalar
  bool delimited = false;  // message written as a group (never for map values)
  Shared<MessageHandle> message_handle;
  Shared<EnumHandle> enum_handle;
  Ref oneof_name;  // scalar/message/enum fields in a oneof
  bool is_packed = false;                     // lists
  ScalarCode key_type = ScalarCode{};  // maps
};

// The wire type of one element or value of the field spec, written on its own: a scalar's
// by its code; a message length-delimited, or a start group when `delimited`; an enum a varint.
[[nodiscard]] inline WireType element_wire_type(const FieldSpec& s) noexcept {
  switch (s.element_kind) {
    case ValueKind::kScalar:
      return scalar_wire_type(s.scalar_type);
    case ValueKind::kMessage:
      return s.delimited ? WireType::kStartGroup : WireType::kLengthDelimited;
    case ValueKind::kEnum:
      break;
  }
  return WireType::kVarint;
}

}  // namespace tx
