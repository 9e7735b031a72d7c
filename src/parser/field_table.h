// The decoder's view of a message type: one record per field number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "binding/shared.h"
#include "descriptor/field_spec.h"
#include "descriptor/handles.h"
#include "descriptor/slot_ref.h"

namespace tx {

// Every per-field decision the decoder needs, precomputed so that it never looks at a
// descriptor. The container and value parts are alternatives; the unused ones stay zero.
struct FieldRecord {
  SlotRef slot;
  std::string name;          // UTF-8 local name, compared with a stored Oneof's field
  Container container = Container::kSingle;
  // single
  bool set_presence = false;  // explicit or required presence outside a oneof
  SlotRef oneof_slot;             // empty outside a oneof
  // list
  WireType element_wire_type = WireType::kVarint;  // one element written on its own
  bool packable = false;  // a length-delimited record may hold a packed run
  // map
  ScalarCode key_type = ScalarCode{};
  std::unique_ptr<FieldRecord> value_record;  // entry field 2
  Ref default_key;    // for an entry without key
  Ref default_value;  // for an entry without value (None for message values)
  // value part: the field's, a list element's or a map value's
  ValueKind value_kind = ValueKind::kScalar;
  ScalarCode scalar_type = ScalarCode{};  // value kind scalar
  bool delimited = false;  // message value written as a group
  Shared<MessageHandle> message_handle;
  Shared<EnumHandle> enum_handle;
  Ref name_object;  // the host's local-name str, given as `field` to decoded Oneofs
  std::uint32_t field_number = 0;
  WireType wire_type = WireType::kVarint;  // what the field's records carry
};

struct FieldTable : RefCounted {
  Ref message_class;
  // Dense form: `by_number[n]` is the record of field n (null = no field). Hashed form
  // otherwise: `hashed` maps field numbers to records.
  bool dense = true;
  std::vector<std::unique_ptr<FieldRecord>> by_number;
  std::unordered_map<std::uint32_t, std::unique_ptr<FieldRecord>> hashed;

  [[nodiscard]] const FieldRecord* find(std::uint32_t number) const noexcept {
    if (dense) return number < by_number.size() ? by_number[number].get() : nullptr;
    if (hashed.empty()) return nullptr;
    auto it = hashed.find(number);
    return it == hashed.end() ? nullptr : it->second.get();
  }
};

// Dense when the highest number is at most 16 or the specs fill at least four fifths of
// the numbers 0..max; hashed otherwise. The last field spec with a given number wins.
[[nodiscard]] Shared<FieldTable> build_field_table(Borrowed message_class,
                                                   const std::vector<FieldSpec>& specs,
                                                   const Shared<ModuleContext>& ctx);

// Whether a table over `count` specs whose highest number is `max` takes the dense form.
[[nodiscard]] constexpr bool field_table_is_dense(std::uint64_t count, std::uint64_t max) noexcept {
  return count == 0 || max <= 16 || count * 5 >= (max + 1) * 4;
}

}  // namespace tx
