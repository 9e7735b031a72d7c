// The decoder's view of a message type: one record per field number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "binding/shared.h"
#include "descriptor/descriptor.h"

namespace tx {

// Every per-field decision the decoder needs, precomputed so that it never looks at a
// descriptor. The container and value parts are alternatives; the unused ones stay zero.
struct FieldRecord {
  SlotRef slot;
  std::string name;          // UTF-8 local name, compared with a stored Oneof's field
  std::uint8_t container = 0;  // Container: 0 single, 1 list, 2 map
  // single
  std::uint8_t set_presence = 0;  // explicit or required presence outside a oneof
  SlotRef oneof_slot;             // empty outside a oneof
  // list
  std::uint8_t element_wire_type = 0;  // one element written on its own
  std::uint8_t packable = 0;           // a length-delimited record may hold a packed run
  // map
  std::uint8_t key_type = 0;
  std::unique_ptr<FieldRecord> value_record;  // entry field 2
  Ref default_key;    // for an entry without key
  Ref default_value;  // for an entry without value (None for message values)
  // value part: the field's, a list element's or a map value's
  std::uint8_t value_kind = 0;  // ValueKind
  std::uint8_t scalar_type = 0;
  std::uint8_t delimited = 0;   // message value written as a group
  Shared<MessageHandle> message_handle;
  Shared<EnumHandle> enum_handle;
  Ref name_object;  // the host's local-name str, given as `field` to decoded Oneofs
  std::uint32_t field_number = 0;
  std::uint8_t wire_type = 0;  // what the field's records carry
};

struct FieldTable : RefCounted {
  Ref message_class;
  // Dense form: index by field number (null = no field). Hashed form otherwise.
  bool dense = true;
  std::vector<std::unique_ptr<FieldRecord>> slots;
  std::unordered_map<std::uint32_t, std::unique_ptr<FieldRecord>> hashed;

  [[nodiscard]] const FieldRecord* find(std::uint32_t number) const noexcept {
    if (dense) return number < slots.size() ? slots[number].get() : nullptr;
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
