// What the encoder knows about a message type, precomputed when the descriptor is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binding/shared.h"
#include "descriptor/field_spec.h"
#include "descriptor/slot_ref.h"
#include "module_context.h"

namespace tx {

// How the encoder writes one value.
enum class NodeKind : std::uint8_t { kMessage, kGroup, kScalar, kEnum };

// Messages and groups: their absence is None.
[[nodiscard]] constexpr bool is_message_kind(NodeKind kind) noexcept {
  return kind == NodeKind::kMessage || kind == NodeKind::kGroup;
}

// One value: a single field's, a list element's, or (for maps) the key's and the value's.
// A map's own node repeats its value node's kind, scalar type and handle, so that the
// presence rules can read the kind of the values without going through `value_node`.
struct ValueNode {
  NodeKind kind = NodeKind::kMessage;
  ScalarCode scalar_type = ScalarCode{};  // kind scalar
  std::uint32_t end_group_tag = 0; // kind group: (field number << 3) | 4, kept to 32 bits
  Shared<MessageHandle> message_handle;  // kinds message and group
  Shared<EnumHandle> enum_handle;        // kind enum
  Container container = Container::kSingle;
  bool is_packed = false;          // lists: the host's `packed`, whatever the element
  std::unique_ptr<ValueNode> key_node;    // maps
  std::unique_ptr<ValueNode> value_node;  // maps
  std::uint32_t tag = 0;           // (field number << 3) | wire type, kept to 32 bits
};

// Field numbers from 2^29 up are accepted by the reading but cannot be written: their tag
// loses the top bits of the number.
inline constexpr std::uint32_t kFirstUnwritableFieldNumber = 1u << 29;

struct EncoderField {
  SlotRef slot;
  SlotRef oneof_slot;  // empty outside a oneof
  std::string name;    // UTF-8 local name
  ValueNode node;
  std::uint32_t presence_bit = 0;
  PresenceKind presence_kind = PresenceKind::kExplicit;
  // presence_bit < 2^29: the field's number fits a tag. When false, `node.tag` (and
  // `end_group_tag`) are truncated and the encoder must refuse to write the field.
  bool number_fits = true;
};

struct EncodePlan : RefCounted {
  Ref message_class;
  std::vector<EncoderField> encoder_fields;  // `fields` order; duplicates are all kept
  std::vector<SlotRef> oneof_slots;          // keys of `_oneofs_by_local_name`, in order
  Ref fields_by_name;                        // the host's object, for checking Oneof.field
  Shared<ModuleContext> context;
};

// Steps of the descriptor reading that build the plan from the field specs: reads
// `_fields_by_name`, encodes the local names, then reads `_oneofs_by_local_name`.
[[nodiscard]] Result<Shared<EncodePlan>> build_encode_plan(Borrowed descriptor, Borrowed message_class,
                                                           const std::vector<FieldSpec>& specs,
                                                           const Shared<ModuleContext>& ctx);

}  // namespace tx
