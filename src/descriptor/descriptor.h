// Reading a host message descriptor into a MarshalerCore.
#pragma once

#include <cstdint>

#include "binding/shared.h"
#include "descriptor/handles.h"
#include "descriptor/marshaler.h"

namespace tx {

enum PresenceKind : std::uint8_t { kExplicit = 1, kImplicit = 2, kLegacyRequired = 3 };
enum SpecKind : std::uint8_t { kSpecScalar = 0, kSpecMessage = 1, kSpecEnum = 2, kSpecList = 3, kSpecMap = 4 };

// The reading's description of one entry of the host's `fields`; lives only while the
// descriptor is read.
struct FieldSpec {
  Ref local_name;                  // the host's own str object
  std::uint32_t field_number = 0;
  std::uint8_t wire_type = 0;      // what the field's records carry: 2 for packed lists and maps
  std::uint8_t presence_kind = 0;  // PresenceKind
  bool requires_presence = false;
  std::uint8_t kind = 0;           // SpecKind
  // Value part: the field's own for scalar/message/enum, the element's for a list, the
  // value's for a map.
  std::uint8_t element_kind = 0;   // ValueKind
  std::uint8_t scalar_type = 0;
  bool delimited = false;          // message written as a group (never for map values)
  Shared<MessageHandle> message_handle;
  Shared<EnumHandle> enum_handle;
  Ref oneof_name;                  // scalar/message/enum fields in a oneof
  bool is_packed = false;          // lists
  std::uint8_t key_type = 0;       // maps
};

// The wire type of one element or value of the field spec, written on its own.
[[nodiscard]] std::uint8_t element_wire_type(const FieldSpec& s) noexcept;

// Builds the complete core of a descriptor, or fails with one exception. Host attributes
// are read, and checked, in a fixed order, so that the first fault met is the one reported:
// `type`, `fields` and its entries in order, `_fields_by_name`, the encoder's names,
// `_oneofs_by_local_name`, the member keys, `_defaults`.
[[nodiscard]] Result<Shared<MarshalerCore>> read_message_descriptor(Borrowed descriptor,
                                                                     const Shared<ModuleContext>& ctx);

// The oneof name of a singular field's value descriptor (its `oneof.local_name`), or an
// empty Ref when the field belongs to no oneof.
[[nodiscard]] Result<Ref> oneof_name_of(Borrowed value_descriptor, const ModuleContext& ctx);

// KeyError "default value specified for unknown field {}" with str(name).
[[nodiscard]] PendingError unknown_default_error(Borrowed name);

}  // namespace tx
