// Values of a MarshalerCore's member dict: what assignment to an attribute must do.
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/boxed_type.h"
#include "descriptor/slot_ref.h"

namespace tx {

// The payload of a Member object.
struct Member {
  SlotRef slot;
  bool has_presence = false;      // assignment sets the presence bit of `field_number`
  std::uint32_t field_number = 0;  // read only when has_presence
};

extern BoxedType<Member> g_member_type;

// Stores a Member under a key made anew from `name` (UTF-8 text).
[[nodiscard]] Status insert_member(Borrowed members, std::string_view name, Member member);

// The Member payload of a member-dict value (every value there is a Member).
[[nodiscard]] inline const Member& member_of(Borrowed value) noexcept {
  return BoxedType<Member>::payload_of(value);
}

}  // namespace tx
