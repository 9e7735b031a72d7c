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
  Ref local_name;
  std::uint32_t field_number = 0;
  std::uint8_t wire_type = 0;
  std::uint8_t presence_kind = 0;
  bool requires_presence = false;
  std::uint8_t kind = 0;           // SpecKind
  // Value part: the field's own for scalar/message/enum, the element's for a list, the
  // value's for a map.
  std::uint8_t element_kind = 0;   // ValueKind
  std::uint8_t scalar_type = 0;
  bool delimited = false;
  Shared<MessageHandle> message_handle;
  Shared<EnumHandle> enum_handle;
  Ref oneof_name;                  // scalar/message/enum fields in a oneof
  bool is_packed = false;          // lists
  std::uint8_t key_type = 0;       // maps
};

// Builds the complete core of a descriptor, or fails with one exception.
[[nodiscard]] Result<Shared<MarshalerCore>> read_message_descriptor(Borrowed descriptor,
                                                                     const Shared<ModuleContext>& ctx);

}  // namespace tx
