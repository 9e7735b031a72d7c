// The native description of one message type and the Python object that carries it.
#pragma once

#include <cstdint>
#include <vector>

#include "binding/boxed_type.h"
#include "binding/shared.h"
#include "descriptor/slot_ref.h"
#include "module_context.h"

namespace tx {

struct FieldTable;
struct EncodePlan;

// One per member-dict key, in the dict's order: what copy and merge walk.
struct CopySlot {
  SlotRef slot;
  std::uint32_t has_presence = 0;
  std::uint32_t bit = 0;
};

// The defaults every new instance receives.
struct InstanceTemplate {
  struct Default {
    SlotRef slot;
    Ref value;  // the same object goes into every instance
  };
  std::vector<Default> defaults;
  std::vector<SlotRef> list_slots;  // each instance gets a new empty list
  std::vector<SlotRef> map_slots;   // each instance gets a new empty dict
};

struct MarshalerCore : RefCounted {
  std::vector<CopySlot> copy_slots;
  InstanceTemplate tmpl;
  Shared<FieldTable> field_table;
  Shared<EncodePlan> plan;
  Ref members;  // dict: attribute name -> Member
  Ref message_class;
  Shared<ModuleContext> context;
  std::uint32_t max_field_number = 0;

  // Defined with the descriptor reading, where FieldTable and EncodePlan are complete;
  // defining it here would make this file include the decoder's table.
  ~MarshalerCore();
};

// MessageMarshaler: the `_ext_marshaler` value of a registered class.
extern BoxedType<Shared<MarshalerCore>> g_marshaler_type;

// Wraps a core in a new MessageMarshaler.
[[nodiscard]] Result<Ref> new_message_marshaler(Shared<MarshalerCore> core);

// The core of the MessageMarshaler that `obj._ext_marshaler` holds, by ordinary attribute
// lookup (an inherited or metaclass-supplied one counts); a value that is no
// MessageMarshaler is the type mismatch naming MessageMarshaler. The first form takes the
// attribute name from the process's ModuleContext.
[[nodiscard]] Result<Shared<MarshalerCore>> marshaler_from_attribute(Borrowed obj);
[[nodiscard]] Result<Shared<MarshalerCore>> marshaler_from_attribute(Borrowed obj,
                                                                     const ModuleContext& ctx);
// As marshaler_from_attribute, but a missing attribute (AttributeError) gives an empty core.
[[nodiscard]] Result<Shared<MarshalerCore>> marshaler_from_attribute_if_any(Borrowed obj,
                                                                            const ModuleContext& ctx);

}  // namespace tx
