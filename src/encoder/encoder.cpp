#include "encoder/encoder.h"

#include <string>

#include "binding/args.h"
#include "binding/convert.h"
#include "binding/dict_walk.h"
#include "descriptor/handles.h"
#include "descriptor/host_read.h"
#include "descriptor/scalar_type.h"
#include "encoder/field_presence.h"
#include "encoder/scalar_encoder.h"
#include "nativemessage/unknown_fields.h"
#include "oneof/oneof.h"

namespace tx {

namespace {

[[nodiscard]] std::string class_text(Borrowed obj) {
  return str_of(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
}

// --- class and oneof checks -------------------------------------------------------------

Status check_message_class(const EncodePlan& plan, Borrowed message) {
  PyObject* cls = plan.message_class.get();
  if (Py_TYPE(message) == reinterpret_cast<PyTypeObject*>(cls)) return {};
  TX_ASSIGN(const bool is, host_isinstance(message, cls));
  if (!is) return type_error("expected " + str_of(cls) + ", got '" + class_text(message) + "'");
  return {};
}

// Any name the host's field map knows passes, also one of a field outside this oneof: the
// field loop then simply writes nothing for this oneof.
Status check_oneofs(const EncodePlan& plan, Borrowed message) {
  for (const SlotRef& slot : plan.oneof_slots) {
    TX_ASSIGN(Ref value, read_slot(slot, message));
    if (value.get() == Py_None) continue;
    if (!is_oneof(value.get())) return type_error("expected Oneof, got '" + class_text(value.get()) + "'");
    PyObject* field = oneof_of(value.get()).field.get();
    const int known = PySequence_Contains(plan.fields_by_name.get(), field);
    TX_TRY(checked(known));
    if (known == 0) return value_error("unknown oneof field '" + str_of(field) + "'");
  }
  return {};
}

// --- unknown records --------------------------------------------------------------------

// The records go out in stored order behind the fields, so they are written first.
Status write_unknown_records(Borrowed message, ReverseBuffer& buffer) {
  return for_each_unknown_record_last_first(as_native(message), [&](std::string_view record) {
    buffer.write_bytes(record.data(), record.size());
  });
}

// --- fields ---------------------------------------------------------------------------

[[gnu::cold, gnu::noinline]] PendingError required_not_set(const EncoderField& field) {
  return value_error("cannot encode " + field.name + " to binary: required field not set");
}

[[gnu::cold, gnu::noinline]] PendingError number_does_not_fit(const EncoderField& field) {
  return value_error("cannot encode " + field.name + " to binary: field number " +
                     std::to_string(field.presence_bit) + " does not fit a tag");
}

Status encode_one_field(const EncoderField& field, Borrowed message, ReverseBuffer& buffer,
                        EncodeState& state) {
  Ref value;
  if (field.oneof_slot.empty()) {
    TX_ASSIGN(value, read_slot(field.slot, message));
    const ValueNode& node = field.node;
    if (field.presence_kind == PresenceKind::kImplicit && node.container == Container::kSingle && node.kind == NodeKind::kScalar &&
        field.number_fits) {
      return encode_implicit_scalar_field(node, value.get(), buffer);
    }
    TX_ASSIGN(const bool written, is_written(field, value.get(), message));
    if (!written) {
      if (field.presence_kind == PresenceKind::kLegacyRequired) return required_not_set(field);
      return {};
    }
  } else {
    TX_ASSIGN(Ref oneof, read_slot(field.oneof_slot, message));
    TX_ASSIGN(const bool selected, oneof_selects(oneof.get(), field.slot.name.get(), field.name));
    if (!selected) return {};
    value = oneof_of(oneof.get()).value;  // written even when it is None
  }
  // A number of 2^29 or more lost its top bits in the tag: writing it would put another
  // field's number on the wire.
  if (!field.number_fits) return number_does_not_fit(field);
  return encode_field(field.node, value.get(), buffer, state);
}

// --- containers -------------------------------------------------------------------------

// Elements are read by index at their turn and held while they are written: encoding can
// run Python code (attribute reads of nested messages, __index__) that changes the list.
Status encode_value_elements(const ValueNode& node, Borrowed list, Py_ssize_t n, ReverseBuffer& buffer,
                             EncodeState& state) {
  for (Py_ssize_t i = n - 1; i >= 0; --i) {
    PyObject* item = PyList_GetItem(list, i);
    if (item == nullptr) return PendingError::fetch();  // the list shrank meanwhile
    Ref element = Ref::borrow(item);
    TX_TRY(encode_value(node, element.get(), buffer, state));
    if (!node.is_packed) buffer.write_varint(node.tag);
  }
  return {};
}

// What goes in front of a packed run or a map entry: its length (the growth since
// `before`) and the field's tag.
void write_length_and_tag(ReverseBuffer& buffer, std::uint64_t before, std::uint32_t tag) {
  buffer.write_varint(buffer.size() - before);
  buffer.write_varint(tag);
}

Status encode_list(const ValueNode& node, Borrowed list, ReverseBuffer& buffer, EncodeState& state) {
  if (!PyList_CheckExact(list) && !PyList_Check(list)) return type_mismatch(list, "list");
  const Py_ssize_t n = PyList_Size(list);
  if (n == 0) return {};
  const std::uint64_t before = buffer.size();
  if (node.kind == NodeKind::kScalar) {
    TX_TRY(encode_scalar_elements(node, list, n, buffer));
  } else {
    TX_TRY(encode_value_elements(node, list, n, buffer, state));
  }
  if (node.is_packed) write_length_and_tag(buffer, before, node.tag);
  return {};
}

// Maps from scalars to scalars, the common case, take their two encoders once for all
// entries instead of finding them through the value kind for each key and value.
Status encode_scalar_map(const ValueNode& node, Borrowed dict, ReverseBuffer& buffer) {
  const ValueNode& key_node = *node.key_node;
  const ValueNode& value_node = *node.value_node;
  const ScalarEncoder encode_key = scalar_encoder(key_node.scalar_type);
  const ScalarEncoder encode_value = scalar_encoder(value_node.scalar_type);
  return for_each_dict_entry(dict, [&](Borrowed key, Borrowed value) -> Status {
    const std::uint64_t before = buffer.size();
    TX_TRY(encode_value(value, buffer));
    buffer.write_varint(value_node.tag);
    TX_TRY(encode_key(key, buffer));
    buffer.write_varint(key_node.tag);
    write_length_and_tag(buffer, before, node.tag);
    return {};
  });
}

// The dict's own order, guarded against changes made by code that encoding runs; the
// last item is written first, so it comes out last.
Status encode_map(const ValueNode& node, Borrowed dict, ReverseBuffer& buffer, EncodeState& state) {
  if (!PyDict_CheckExact(dict) && !PyDict_Check(dict)) return type_mismatch(dict, "dict");
  if (node.value_node->kind == NodeKind::kScalar) return encode_scalar_map(node, dict, buffer);
  return for_each_dict_entry(dict, [&](Borrowed key, Borrowed value) -> Status {
    const std::uint64_t before = buffer.size();
    TX_TRY(encode_field(*node.value_node, value, buffer, state));
    TX_TRY(encode_field(*node.key_node, key, buffer, state));
    write_length_and_tag(buffer, before, node.tag);
    return {};
  });
}

constexpr Signature<1> kToBinarySignature{"NativeMessage.to_binary", {"write_unknown_fields"}, 0};

}  // namespace

Status encode_message(const EncodePlan& plan, Borrowed message, ReverseBuffer& buffer,
                      EncodeState& state) {
  TX_TRY(check_message_class(plan, message));
  TX_TRY(check_oneofs(plan, message));
  if (state.write_unknown_fields) TX_TRY(write_unknown_records(message, buffer));
  const auto& fields = plan.encoder_fields;
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    TX_TRY(encode_one_field(*it, message, buffer, state));
  }
  return {};
}

Status encode_field(const ValueNode& node, Borrowed value, ReverseBuffer& buffer, EncodeState& state) {
  switch (node.container) {
    case Container::kSingle:
      TX_TRY(encode_value(node, value, buffer, state));
      buffer.write_varint(node.tag);
      return {};
    case Container::kList: return encode_list(node, value, buffer, state);
    case Container::kMap: return encode_map(node, value, buffer, state);
    default: break;
  }
  fatal("encoder plan holds an invalid container kind " + std::to_string(static_cast<unsigned>(node.container)));
}

Result<Ref> message_to_binary(Borrowed self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TX_ASSIGN(const auto params, parse_fast(kToBinarySignature, args, nargs, kwnames));
  bool write_unknown_fields = true;
  if (params[0] != nullptr) {
    TX_ASSIGN(write_unknown_fields, for_param(to_bool(params[0]), "write_unknown_fields"));
  }
  TX_ASSIGN(const CoreRef core, marshaler_of(self));
  if (!core->plan) fatal("message type has no encoder plan");
  ReverseBuffer buffer;  // releases its block on every return
  EncodeState state{write_unknown_fields, 0};
  TX_TRY(encode_message(*core->plan, self, buffer, state));
  return reverse_buffer_to_bytes(buffer);
}

}  // namespace tx
