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

struct FieldRecord {
  SlotRef slot;
  std::string name;          // UTF-8 local name, compared with a stored Oneof's field
  std::uint8_t container = 0;  // Container: 0 single, 1 list, 2 map
  // single
  std::uint8_t set_presence = 0;
  SlotRef oneof_slot;
  // list
  std::uint8_t element_wire_type = 0;
  std::uint8_t packable = 0;
  // map
  std::uint8_t key_type = 0;
  std::unique_ptr<FieldRecord> value_record;
  Ref default_key;
  Ref default_value;
  // value part
  std::uint8_t value_kind = 0;  // ValueKind
  std::uint8_t scalar_type = 0;
  std::uint8_t delimited = 0;
  Shared<MessageHandle> message_handle;
  Shared<EnumHandle> enum_handle;
  Ref name_object;  // the host's local-name str, given as `field` to decoded Oneofs
  std::uint32_t field_number = 0;
  std::uint8_t wire_type = 0;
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

[[nodiscard]] Shared<FieldTable> build_field_table(Borrowed message_class,
                                                   const std::vector<FieldSpec>& specs,
                                                   const Shared<ModuleContext>& ctx);

}  // namespace tx
