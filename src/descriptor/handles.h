// Native handles to the message and enum types that fields refer to.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "binding/heap_type.h"
#include "binding/once_slot.h"
#include "binding/shared.h"
#include "module_context.h"

namespace tx {

struct MarshalerCore;

// One per message class, cached on the class as `_ext_value_type`. Finds the class's
// MarshalerCore on first use, since types may refer to themselves or to types that are
// registered later.
struct MessageHandle : RefCounted {
  Ref message_class;
  Shared<ModuleContext> context;
  OnceSlot<Shared<MarshalerCore>> core;
};

// One per enum class, complete when made.
struct EnumHandle : RefCounted {
  std::unordered_map<std::int32_t, Ref> members_by_number;
  Ref default_member;
  Ref enum_class;
  Ref name;  // the host's type_name
  bool open = false;

  // The member of `number`, borrowed, or nullptr.
  [[nodiscard]] PyObject* member(std::int32_t number) const noexcept {
    auto it = members_by_number.find(number);
    return it == members_by_number.end() ? nullptr : it->second.get();
  }
};

// The handle of the descriptor's `type` (cached as its `_ext_value_type`).
[[nodiscard]] Result<Shared<MessageHandle>> message_handle_for(Borrowed descriptor,
                                                               const Shared<ModuleContext>& ctx);
[[nodiscard]] Result<Shared<EnumHandle>> enum_handle_for(Borrowed descriptor,
                                                         const Shared<ModuleContext>& ctx);

// The resolved core of a message handle (one acquire load once resolved), resolving it
// through the class's `_ext_marshaler` on first use.
[[nodiscard]] Result<MarshalerCore*> resolved_core(MessageHandle& handle);

// The native DescMessage and DescEnum classes.
extern LazyType g_desc_message_type;
extern LazyType g_desc_enum_type;

}  // namespace tx
