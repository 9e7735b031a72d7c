// What the encoder knows about a message type, precomputed when the descriptor is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binding/shared.h"
#include "descriptor/descriptor.h"

namespace tx {

enum NodeKind : std::uint32_t { kNodeMessage = 0, kNodeGroup = 1, kNodeScalar = 2, kNodeEnum = 3 };
enum Container : std::uint8_t { kSingle = 0, kList = 1, kMap = 2 };

struct ValueNode {
  std::uint32_t kind = 0;          // NodeKind
  std::uint8_t scalar_type = 0;    // kind scalar
  std::uint32_t end_group_tag = 0; // kind group
  Shared<MessageHandle> message_handle;  // kinds message and group
  Shared<EnumHandle> enum_handle;        // kind enum
  std::uint8_t container = 0;      // Container
  std::uint8_t is_packed = 0;      // lists
  std::unique_ptr<ValueNode> key_node;    // maps
  std::unique_ptr<ValueNode> value_node;  // maps
  std::uint32_t tag = 0;
};

struct EncoderField {
  SlotRef slot;
  SlotRef oneof_slot;  // empty outside a oneof
  std::string name;    // UTF-8 local name
  ValueNode node;
  std::uint32_t presence_bit = 0;
  std::uint8_t presence_kind = 0;
};

struct EncodePlan : RefCounted {
  Ref message_class;
  std::vector<EncoderField> encoder_fields;
  std::vector<SlotRef> oneof_slots;
  Ref fields_by_name;
  Shared<ModuleContext> context;
};

// Steps of the descriptor reading that build the plan from the field specs.
[[nodiscard]] Result<Shared<EncodePlan>> build_encode_plan(Borrowed descriptor, Borrowed message_class,
                                                           const std::vector<FieldSpec>& specs,
                                                           const Shared<ModuleContext>& ctx);

}  // namespace tx
