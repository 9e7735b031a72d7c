#include "parser/field_table.h"

#include <algorithm>

#include "binding/convert.h"
#include "descriptor/encode_plan.h"
#include "descriptor/scalar_type.h"

namespace tx {

namespace {

// The value part: the field's own, a list element's or a map value's.
void set_record_value_part(FieldRecord& r, const FieldSpec& s) {
  r.value_kind = s.element_kind;
  r.scalar_type = s.element_kind == ValueKind::kScalar ? s.scalar_type : ScalarCode{};
  r.delimited = s.element_kind == ValueKind::kMessage && s.delimited;
  r.message_handle = s.message_handle;
  r.enum_handle = s.enum_handle;
}

bool is_packable(const FieldSpec& s) {
  if (s.element_kind == ValueKind::kEnum) return true;
  if (s.element_kind == ValueKind::kMessage) return false;
  return s.scalar_type != ScalarCode::kString && s.scalar_type != ScalarCode::kBytes;
}

std::unique_ptr<FieldRecord> make_map_value_record(const FieldSpec& s, const ModuleContext& ctx) {
  auto r = std::make_unique<FieldRecord>();
  r->slot = SlotRef{ctx.attr_value};
  r->name = "value";
  r->name_object = ctx.attr_value;
  set_record_value_part(*r, s);
  r->delimited = false;  // a map's message values are never groups
  r->field_number = 2;
  r->wire_type = element_wire_type(s);  // maps keep `delimited` false
  return r;
}

Ref map_default_value(const FieldSpec& s) {
  switch (s.element_kind) {
    case ValueKind::kScalar:
      return scalar_default(s.scalar_type);
    case ValueKind::kEnum:
      return s.enum_handle->default_member;
    default:
      return none();
  }
}

std::unique_ptr<FieldRecord> make_field_record(const FieldSpec& s, const ModuleContext& ctx) {
  auto r = std::make_unique<FieldRecord>();
  r->slot = SlotRef{s.local_name};
  r->name_object = s.local_name;
  // A name that is not valid UTF-8 fails the reading when the encoder plan is built, so
  // this record is never used; an empty name is enough here.
  r->name = std::string(utf8_view(s.local_name.get()));
  r->field_number = s.field_number;
  r->wire_type = s.wire_type;
  set_record_value_part(*r, s);
  switch (s.kind) {
    case SpecKind::kList:
      r->container = Container::kList;
      r->element_wire_type = element_wire_type(s);
      r->packable = is_packable(s);
      break;
    case SpecKind::kMap:
      r->container = Container::kMap;
      r->key_type = s.key_type;
      r->default_key = scalar_default(s.key_type);
      r->default_value = map_default_value(s);
      r->value_record = make_map_value_record(s, ctx);
      break;
    default:
      r->container = Container::kSingle;
      r->oneof_slot = SlotRef{s.oneof_name};
      r->set_presence = !s.oneof_name && s.presence_kind != PresenceKind::kImplicit;
      break;
  }
  return r;
}

}  // namespace

Shared<FieldTable> build_field_table(Borrowed message_class, const std::vector<FieldSpec>& specs,
                                     const Shared<ModuleContext>& ctx) {
  auto table = Shared<FieldTable>::make();
  table->message_class = Ref::borrow(message_class);
  std::uint64_t max = 0;
  for (const FieldSpec& s : specs) max = std::max<std::uint64_t>(max, s.field_number);
  table->dense = field_table_is_dense(specs.size(), max);
  if (table->dense) {
    table->by_number.resize(specs.empty() ? 1 : max + 1);
  } else {
    table->hashed.reserve(specs.size());
  }
  for (const FieldSpec& s : specs) {
    auto record = make_field_record(s, *ctx);
    if (table->dense) {
      table->by_number[s.field_number] = std::move(record);
    } else {
      table->hashed[s.field_number] = std::move(record);
    }
  }
  return table;
}

}  // namespace tx

namespace tx {

// The form choice at its edges; it is not observable from Python.
static_assert(field_table_is_dense(0, 0));
static_assert(field_table_is_dense(16, 16) && field_table_is_dense(1, 16));
static_assert(!field_table_is_dense(2, 100));      // 10 < 404
static_assert(field_table_is_dense(80, 99));       // 400 >= 400
static_assert(!field_table_is_dense(79, 99));      // 395 < 400
static_assert(!field_table_is_dense(3, 4294967295u));  // max + 1 does not wrap
static_assert(field_table_is_dense(2, 1));

}  // namespace tx
