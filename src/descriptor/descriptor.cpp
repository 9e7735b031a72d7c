/*
 * Turns a host message descriptor into a MarshalerCore by reading its Python attributes and
 * keeping native records. Each entry of `fields` becomes a FieldSpec: read_field_spec fills the
 * common part and read_field_value picks the reader for its kind of value. The specs then feed the
 * field table, the encode plan and the member dict, and the copy slots and instance template are
 * derived with the help of that dict. A failed read returns at once, so the order of the steps
 * decides which error the caller sees.
 */
#include "descriptor/descriptor.h"

#include <algorithm>
#include <string>
#include <vector>

#include "binding/convert.h"
#include "binding/list_walk.h"
#include "descriptor/encode_plan.h"
#include "descriptor/host_read.h"
#include "descriptor/member.h"
#include "descriptor/scalar_type.h"
#include "parser/field_table.h"

namespace tx {

// Defined where encode_plan.h and field_table.h are included: dropping the last Shared to a plan
// or a table deletes it, which needs the complete type.
MarshalerCore::~MarshalerCore() = default;

namespace {

Result<bool> read_flag(Borrowed obj, Borrowed name) {
  TX_ASSIGN(Ref value, read_attr(obj, name));
  return to_bool(value.get());
}

Result<ScalarCode> read_scalar_code(Borrowed obj, Borrowed name) {
  TX_ASSIGN(Ref value, read_attr(obj, name));
  return scalar_type_from_object(value.get());
}

// --- one entry of `fields` ------------------------------------------------------------

// A list element or a map value: a ScalarType, a host DescEnum or a host DescMessage.
// `list` is the list descriptor whose `delimited_encoding` applies to message elements,
// or nullptr for a map value, which is never a group. Returns false for anything else.
Result<bool> read_element(Borrowed element, Borrowed list, const Shared<ModuleContext>& ctx,
                          FieldSpec& s) {
  // Only the element part of `s` is filled here. The kind and wire_type are left to the caller,
  // since a packed list and a map are length-delimited whatever they hold.
  TX_ASSIGN(const bool is_scalar, host_isinstance(element, ctx->ScalarType.get()));
  if (is_scalar) {
    TX_ASSIGN(s.scalar_type, scalar_type_from_object(element));
    s.element_kind = ValueKind::kScalar;
    return true;
  }
  TX_ASSIGN(const bool is_enum, host_isinstance(element, ctx->DescEnum.get()));
  if (is_enum) {
    TX_ASSIGN(s.enum_handle, enum_handle_for(element, ctx));
    s.element_kind = ValueKind::kEnum;
    return true;
  }
  TX_ASSIGN(const bool is_message, host_isinstance(element, ctx->DescMessage.get()));
  if (!is_message) return false;
  if (list != nullptr) {
    TX_ASSIGN(s.delimited, read_flag(list, ctx->attr_delimited_encoding.get()));
  }
  TX_ASSIGN(s.message_handle, message_handle_for(element, ctx));
  s.element_kind = ValueKind::kMessage;
  return true;
}

Status read_scalar_value(Borrowed v, const Shared<ModuleContext>& ctx, FieldSpec& s) {
  TX_ASSIGN(s.oneof_name, oneof_name_of(v, *ctx));
  TX_ASSIGN(s.scalar_type, read_scalar_code(v, ctx->attr_scalar.get()));
  s.kind = SpecKind::kScalar;
  s.element_kind = ValueKind::kScalar;
  s.wire_type = scalar_wire_type(s.scalar_type);
  return {};
}

Status read_enum_value(Borrowed v, const Shared<ModuleContext>& ctx, FieldSpec& s) {
  TX_ASSIGN(s.oneof_name, oneof_name_of(v, *ctx));
  TX_ASSIGN(Ref enum_desc, read_attr(v, ctx->attr_enum.get()));
  TX_ASSIGN(s.enum_handle, enum_handle_for(enum_desc.get(), ctx));
  s.kind = SpecKind::kEnum;
  s.element_kind = ValueKind::kEnum;
  s.wire_type = WireType::kVarint;
  return {};
}

Status read_message_value(Borrowed v, const Shared<ModuleContext>& ctx, FieldSpec& s) {
  TX_ASSIGN(s.oneof_name, oneof_name_of(v, *ctx));
  TX_ASSIGN(Ref message_desc, read_attr(v, ctx->attr_message.get()));
  TX_ASSIGN(s.delimited, read_flag(v, ctx->attr_delimited_encoding.get()));
  TX_ASSIGN(s.message_handle, message_handle_for(message_desc.get(), ctx));
  s.kind = SpecKind::kMessage;
  s.element_kind = ValueKind::kMessage;
  // A delimited message is a group: field 5 then opens with tag 5 * 8 + 3 = 43, while a
  // length-prefixed one has 5 * 8 + 2 = 42.
  s.wire_type = s.delimited ? WireType::kStartGroup : WireType::kLengthDelimited;
  return {};
}

Status read_list_value(Borrowed v, const Shared<ModuleContext>& ctx, FieldSpec& s) {
  TX_ASSIGN(Ref element, read_attr(v, ctx->attr_element.get()));
  TX_ASSIGN(const bool known, read_element(element.get(), v, ctx, s));
  if (!known) return value_error("invalid list element type");
  TX_ASSIGN(s.is_packed, read_flag(v, ctx->attr_packed.get()));
  s.kind = SpecKind::kList;
  // Packing puts the elements behind one length, so it overrides the element's own wire type. With
  // enums in field 4 the tag is 4 * 8 + 2 = 34 when packed and 4 * 8 + 0 = 32 when not.
  // element_wire_type works from what read_element stored in `s`, so it must come after it.
  s.wire_type = s.is_packed ? WireType::kLengthDelimited : element_wire_type(s);
  return {};
}

Status read_map_value(Borrowed v, const Shared<ModuleContext>& ctx, FieldSpec& s) {
  TX_ASSIGN(s.key_type, read_scalar_code(v, ctx->attr_key.get()));
  TX_ASSIGN(Ref value, read_attr(v, ctx->attr_value.get()));
  TX_ASSIGN(const bool known, read_element(value.get(), nullptr, ctx, s));
  if (!known) return value_error("invalid map value type");
  s.kind = SpecKind::kMap;
  // A map entry travels as a small message with the key as field 1 and the value as field 2, so
  // the field is length-delimited for every key and value type.
  s.wire_type = WireType::kLengthDelimited;
  return {};
}

// Classifies `value` by the first host value class it is an instance of.
Status read_field_value(Borrowed v, const Shared<ModuleContext>& ctx, FieldSpec& s) {
  using Reader = Status (*)(Borrowed, const Shared<ModuleContext>&, FieldSpec&);
  // The order matters only for an object that matches several of these classes: the first row wins
  // and later classes are not asked.
  const std::pair<PyObject*, Reader> readers[] = {
      {ctx->DescFieldValueScalar.get(), read_scalar_value},
      {ctx->DescFieldValueEnum.get(), read_enum_value},
      {ctx->DescFieldValueMessage.get(), read_message_value},
      {ctx->DescFieldValueList.get(), read_list_value},
      {ctx->DescFieldValueMap.get(), read_map_value},
  };
  for (const auto& [cls, reader] : readers) {
    TX_ASSIGN(const bool match, host_isinstance(v, cls));
    if (match) return reader(v, ctx, s);
  }
  return value_error("invalid field value type");
}

Result<FieldSpec> read_field_spec(Borrowed entry, const Shared<ModuleContext>& ctx) {
  TX_ASSIGN(const bool is_field, host_isinstance(entry, ctx->DescField.get()));
  if (!is_field) return value_error("invalid field descriptor");
  FieldSpec s;
  TX_ASSIGN(Ref number, read_attr(entry, ctx->attr_number.get()));
  if (!PyLong_Check(number.get())) return type_mismatch(number.get(), "int");
  TX_ASSIGN(s.field_number, to_u32(number.get()));
  TX_ASSIGN(s.local_name, read_attr(entry, ctx->attr_local_name.get()));
  if (!PyUnicode_Check(s.local_name.get())) return type_mismatch(s.local_name.get(), "str");
  TX_ASSIGN(Ref presence, read_attr(entry, ctx->attr_presence.get()));
  TX_ASSIGN(const std::uint32_t presence_kind, to_u32(presence.get()));
  // The range is checked before the cast, so presence_kind never holds a value outside kExplicit
  // to kLegacyRequired. Both ends are accepted.
  if (presence_kind < static_cast<std::uint32_t>(PresenceKind::kExplicit) ||
      presence_kind > static_cast<std::uint32_t>(PresenceKind::kLegacyRequired)) {
    return value_error("invalid presence: " + std::to_string(presence_kind));
  }
  s.presence_kind = static_cast<PresenceKind>(presence_kind);
  TX_ASSIGN(s.requires_presence, read_flag(entry, ctx->attr_requires_presence.get()));
  TX_ASSIGN(Ref value, read_attr(entry, ctx->attr_value.get()));
  TX_TRY(read_field_value(value.get(), ctx, s));
  return s;
}

Result<std::vector<FieldSpec>> read_field_specs(Borrowed descriptor, const Shared<ModuleContext>& ctx) {
  TX_ASSIGN(Ref fields, read_attr(descriptor, ctx->attr_fields.get()));
  if (!PyList_Check(fields.get())) return type_mismatch(fields.get(), "list");
  std::vector<FieldSpec> specs;
  // Reading an entry's attributes can run Python code that changes this very list, hence the walk
  // that re-checks the length and holds each item. The first bad entry ends it, and the specs
  // gathered so far are dropped.
  TX_TRY(for_each_list_item(fields.get(), [&](Borrowed entry) -> Status {
    TX_ASSIGN(FieldSpec s, read_field_spec(entry, ctx));
    specs.push_back(std::move(s));
    return {};
  }));
  return specs;
}

// --- member dict, copy slots, template ----------------------------------------------

// A oneof member is reached through its oneof's attribute, so only the oneof is a key;
// every other field is its own key. A repeated key keeps its place and takes the later
// entry's Member.
Result<Ref> build_member_dict(const std::vector<FieldSpec>& specs) {
  Ref members = expect_new(PyDict_New(), "could not create the member dict");
  for (const FieldSpec& s : specs) {
    // With name = 3 requiring presence, and email = 5 and phone = 6 in the oneof contact, the dict
    // gets two keys: name with has_presence and number 3, and contact without presence and with
    // number 0. A oneof member gets no presence bit here even when requires_presence is set.
    const bool in_oneof = static_cast<bool>(s.oneof_name);
    const Ref& key_name = in_oneof ? s.oneof_name : s.local_name;
    TX_ASSIGN(const std::string_view text, utf8_text(key_name.get()));
    const bool has_presence = !in_oneof && s.requires_presence;
    TX_TRY(insert_member(members.get(), text,
                         Member{SlotRef{key_name}, has_presence, has_presence ? s.field_number : 0}));
  }
  return members;
}

std::vector<CopySlot> build_copy_slots(Borrowed members) {
  std::vector<CopySlot> copy_slots;
  copy_slots.reserve(static_cast<std::size_t>(PyDict_Size(members)));
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // PyDict_Next follows insertion order and lends key and value without a reference, so the loop
  // must not change the dict. One slot comes out per key: a oneof with several members is copied
  // once.
  while (PyDict_Next(members, &pos, &key, &value)) {
    const Member& m = member_of(value);
    copy_slots.push_back(CopySlot{m.slot, m.has_presence ? 1u : 0u, m.field_number});
  }
  return copy_slots;
}

// One `_defaults` entry: (name, value) by subscription, the name looked up among the
// member keys. A list or dict value only marks that each instance gets a new empty one.
Status read_default(Borrowed entry, Borrowed members, InstanceTemplate& tmpl) {
  static PyObject* const zero = new_int(0).release();  // kept for the process
  static PyObject* const one = new_int(1).release();
  TX_ASSIGN(Ref name, owned(PyObject_GetItem(entry, zero)));
  TX_ASSIGN(Ref value, owned(PyObject_GetItem(entry, one)));
  PyObject* member = PyDict_GetItemWithError(members, name.get());
  // A null result has two meanings: an exception is set when the lookup itself failed, for example
  // on an unhashable name, and none is set when the key is absent. A default for phone in the
  // oneof contact counts as absent, since only contact is a key.
  if (member == nullptr) {
    if (PyErr_Occurred()) return PendingError::fetch();
    return unknown_default_error(name.get());
  }
  // This refers into the Member held by the dict, not to a copy; it stays valid because nothing
  // below changes `members`.
  const SlotRef& slot = member_of(member).slot;
  if (PyList_Check(value.get())) {
    tmpl.list_slots.push_back(slot);
  } else if (PyDict_Check(value.get())) {
    tmpl.map_slots.push_back(slot);
  } else {
    tmpl.defaults.push_back(InstanceTemplate::Default{slot, std::move(value)});
  }
  return {};
}

Result<InstanceTemplate> build_template(Borrowed descriptor, Borrowed members, const ModuleContext& ctx) {
  TX_ASSIGN(Ref defaults, read_attr(descriptor, ctx.attr_defaults.get()));
  if (!PyList_Check(defaults.get())) return type_mismatch(defaults.get(), "list");
  InstanceTemplate tmpl;
  TX_TRY(for_each_list_item(defaults.get(), [&](Borrowed entry) { return read_default(entry, members, tmpl); }));
  return tmpl;
}

std::uint32_t max_field_number_of(const std::vector<FieldSpec>& specs) {
  std::uint32_t max = 0;
  for (const FieldSpec& s : specs) max = std::max(max, s.field_number);
  return max;
}

}  // namespace

Result<Ref> oneof_name_of(Borrowed value_descriptor, const ModuleContext& ctx) {
  TX_ASSIGN(Ref oneof, read_attr(value_descriptor, ctx.attr_oneof.get()));
  // Having no oneof is a success with an empty Ref, which build_member_dict tests as false; the
  // None object itself never reaches the callers.
  if (oneof.get() == Py_None) return Ref();
  TX_ASSIGN(Ref name, read_attr(oneof.get(), ctx.attr_local_name.get()));
  if (!PyUnicode_Check(name.get())) return type_mismatch(name.get(), "str");
  return name;
}

PendingError unknown_default_error(Borrowed name) {
  return key_error("default value specified for unknown field " + str_of(name));
}

Result<Shared<MarshalerCore>> read_message_descriptor(Borrowed descriptor, const Shared<ModuleContext>& ctx) {
  TX_ASSIGN(Ref cls, read_attr(descriptor, ctx->attr_type.get()));
  if (!PyType_Check(cls.get())) return type_mismatch(cls.get(), "type");
  TX_ASSIGN(std::vector<FieldSpec> specs, read_field_specs(descriptor, ctx));
  Shared<FieldTable> table = build_field_table(cls.get(), specs, ctx);
  // `cls` is only lent to the table and the plan, and `specs` is read again below, so neither may
  // be moved away before the core is filled.
  TX_ASSIGN(Shared<EncodePlan> plan, build_encode_plan(descriptor, cls.get(), specs, ctx));
  TX_ASSIGN(Ref members, build_member_dict(specs));
  std::vector<CopySlot> copy_slots = build_copy_slots(members.get());
  TX_ASSIGN(InstanceTemplate tmpl, build_template(descriptor, members.get(), *ctx));

  // Allocated only when the fallible reads have all succeeded, so a failure above leaves no
  // half-filled core and just drops the locals.
  auto core = Shared<MarshalerCore>::make();
  core->copy_slots = std::move(copy_slots);
  core->tmpl = std::move(tmpl);
  core->field_table = std::move(table);
  core->plan = std::move(plan);
  core->members = std::move(members);
  core->message_class = std::move(cls);
  core->context = ctx;
  core->max_field_number = max_field_number_of(specs);
  return core;
}

}  // namespace tx
