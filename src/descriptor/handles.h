// Native handles to the message and enum types that fields refer to.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "binding/boxed_type.h"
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
  OnceSlot<Shared<MarshalerCore>> core;  // filled once, by the first successful resolution

  // The resolved core (one acquire load once resolved), resolved through the class's
  // `_ext_marshaler` by resolve_message_marshaler on first use. The core lives as long
  // as the handle, so callers borrow it.
  [[nodiscard]] Result<const MarshalerCore*> marshaler();

  ~MessageHandle();  // defined where MarshalerCore is complete
};

// One per enum class, complete when made.
struct EnumHandle : RefCounted {
  std::unordered_map<std::int32_t, Ref> members_by_number;  // an alias keeps the later member
  Ref default_member;  // the member of the first entry of `values`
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

// A new native DescEnum holding `handle`.
[[nodiscard]] Result<Ref> new_desc_enum(Shared<EnumHandle> handle);

// The initialiser of a handle's core: the core behind the class's `_ext_marshaler`.
[[nodiscard]] Result<Shared<MarshalerCore>> resolve_message_marshaler(const MessageHandle& handle);

// The native DescMessage and DescEnum classes, each holding one handle.
extern BoxedType<Shared<MessageHandle>> g_desc_message_type;
extern BoxedType<Shared<EnumHandle>> g_desc_enum_type;

}  // namespace tx
