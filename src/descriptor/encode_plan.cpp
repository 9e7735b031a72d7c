/*
 * Builds the encoder's native plan from the FieldSpecs, adding the host's `_fields_by_name` and
 * oneof names. Each spec gives one EncoderField, whose ValueNode carries a ready-made tag and what
 * is needed to write the value; a map node owns two further nodes, for key and value. Fields keep
 * the order of the specs. The host attributes are read in the order descriptor.h lists, and the
 * plan is allocated once no more reads can fail.
 */
#include "descriptor/encode_plan.h"

#include "descriptor/handles.h"
#include "descriptor/host_read.h"
#include "descriptor/scalar_type.h"

namespace tx {

namespace {

// The value part of a single field or of a list element.
void set_node_value_part(ValueNode& node, const FieldSpec& s) {
  switch (s.element_kind) {
    case ValueKind::kScalar:
      node.kind = NodeKind::kScalar;
      node.scalar_type = s.scalar_type;
      break;
    case ValueKind::kMessage:
      node.kind = s.delimited ? NodeKind::kGroup : NodeKind::kMessage;
      // Set for a plain message too, where no group is opened. For a group in field 5 it is 5 * 8
      // + 4 = 44, the partner of start tag 43.
      node.end_group_tag = make_tag(s.field_number, WireType::kEndGroup);
      node.message_handle = s.message_handle;
      break;
    default:
      node.kind = NodeKind::kEnum;
      node.enum_handle = s.enum_handle;
      break;
  }
}

std::unique_ptr<ValueNode> map_key_node(const FieldSpec& s) {
  auto node = std::make_unique<ValueNode>();
  node->kind = NodeKind::kScalar;
  node->scalar_type = s.key_type;
  // Keys are field 1 of the entry: a string key gets 1 * 8 + 2 = 10, and an enum value, in field
  // 2, gets 2 * 8 + 0 = 16.
  node->tag = make_tag(1, scalar_wire_type(s.key_type));
  return node;
}

// A map's values are never groups, whatever the nested type's descriptors say.
std::unique_ptr<ValueNode> map_value_node(const FieldSpec& s) {
  auto node = std::make_unique<ValueNode>();
  switch (s.element_kind) {
    case ValueKind::kScalar:
      node->kind = NodeKind::kScalar;
      node->scalar_type = s.scalar_type;
      node->tag = make_tag(2, scalar_wire_type(s.scalar_type));
      break;
    case ValueKind::kMessage:
      node->kind = NodeKind::kMessage;
      node->message_handle = s.message_handle;
      node->tag = make_tag(2, WireType::kLengthDelimited);
      break;
    default:
      node->kind = NodeKind::kEnum;
      node->enum_handle = s.enum_handle;
      node->tag = make_tag(2, WireType::kVarint);
      break;
  }
  return node;
}

ValueNode make_value_node(const FieldSpec& s) {
  ValueNode node;
  node.tag = make_tag(s.field_number, s.wire_type);
  switch (s.kind) {
    case SpecKind::kList:
      node.container = Container::kList;
      node.is_packed = s.is_packed;
      set_node_value_part(node, s);
      break;
    case SpecKind::kMap: {
      node.container = Container::kMap;
      node.key_node = map_key_node(s);
      node.value_node = map_value_node(s);
      // The value's kind and handles are repeated on the map node itself, so they can be read
      // without following value_node; whatever the value left unset is copied as unset.
      node.kind = node.value_node->kind;
      node.scalar_type = node.value_node->scalar_type;
      node.message_handle = node.value_node->message_handle;
      node.enum_handle = node.value_node->enum_handle;
      break;
    }
    default:
      node.container = Container::kSingle;
      set_node_value_part(node, s);
      break;
  }
  return node;
}

Result<EncoderField> make_encoder_field(const FieldSpec& s) {
  TX_ASSIGN(const std::string_view name, utf8_text(s.local_name.get()));
  EncoderField f;
  f.slot = SlotRef{s.local_name};
  // Only the readers of singular fields fill oneof_name; a list or map keeps the default
  // oneof_slot.
  if (s.kind != SpecKind::kList && s.kind != SpecKind::kMap) f.oneof_slot = SlotRef{s.oneof_name};
  f.name = std::string(name);
  f.node = make_value_node(s);
  f.presence_bit = s.field_number;
  f.presence_kind = s.presence_kind;
  // A number too large to write does not stop the build; it is only recorded here.
  f.number_fits = s.field_number < kFirstUnwritableFieldNumber;
  return f;
}

Result<std::vector<SlotRef>> read_oneof_slots(Borrowed descriptor, const ModuleContext& ctx) {
  TX_ASSIGN(Ref oneofs, read_attr(descriptor, ctx.attr_oneofs_by_local_name.get()));
  if (!PyDict_Check(oneofs.get())) return type_mismatch(oneofs.get(), "dict");
  // A snapshot, so later changes to the host's dict cannot disturb the loop.
  TX_ASSIGN(Ref keys, owned(PyDict_Keys(oneofs.get())));
  const Py_ssize_t n = PyList_Size(keys.get());
  std::vector<SlotRef> slots;
  slots.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* key = PyList_GetItem(keys.get(), i);  // the keys list is ours alone
    if (!PyUnicode_Check(key)) return type_mismatch(key, "str");
    slots.push_back(SlotRef{Ref::borrow(key)});
  }
  return slots;
}

}  // namespace

Result<Shared<EncodePlan>> build_encode_plan(Borrowed descriptor, Borrowed message_class,
                                             const std::vector<FieldSpec>& specs,
                                             const Shared<ModuleContext>& ctx) {
  // Stored last but read first, so a failure here is reported ahead of one in the field names.
  TX_ASSIGN(Ref fields_by_name, read_attr(descriptor, ctx->attr_fields_by_name.get()));
  std::vector<EncoderField> fields;
  fields.reserve(specs.size());
  for (const FieldSpec& s : specs) {
    TX_ASSIGN(EncoderField f, make_encoder_field(s));
    fields.push_back(std::move(f));
  }
  TX_ASSIGN(std::vector<SlotRef> oneof_slots, read_oneof_slots(descriptor, *ctx));
  auto plan = Shared<EncodePlan>::make();
  // The plan takes its own reference, as the caller's is moved into the core afterwards.
  plan->message_class = Ref::borrow(message_class);
  plan->encoder_fields = std::move(fields);
  plan->oneof_slots = std::move(oneof_slots);
  plan->fields_by_name = std::move(fields_by_name);
  plan->context = ctx;
  return plan;
}

}  // namespace tx
