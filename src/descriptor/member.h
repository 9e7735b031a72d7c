// Values of a MarshalerCore's member dict: what assignment to an attribute must do.
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/heap_type.h"
#include "descriptor/slot_ref.h"

namespace tx {

struct MemberObject {
  PyObject_HEAD
  SlotRef slot;
  std::uint32_t has_presence;  // 1: assignment sets presence bit `bit`
  std::uint32_t bit;           // the field number
};

extern LazyType g_member_type;

// Stores a Member under a key made anew from `name` (UTF-8 text).
[[nodiscard]] Status insert_member(Borrowed members, std::string_view name, const SlotRef& slot,
                                   std::uint32_t has_presence, std::uint32_t bit);

// The Member payload of a member-dict value (every value there is a Member).
[[nodiscard]] inline const MemberObject& member_of(Borrowed value) noexcept {
  return *reinterpret_cast<const MemberObject*>(value);
}

}  // namespace tx
