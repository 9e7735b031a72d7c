// The native description of one message type and the Python object that carries it.
#pragma once

#include <cstdint>
#include <vector>

#include "binding/heap_type.h"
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

  ~MarshalerCore();  // defined where FieldTable and EncodePlan are complete
};

struct MessageMarshalerObject {
  PyObject_HEAD
  Shared<MarshalerCore> core;
};

extern LazyType g_marshaler_type;

// Wraps a core in a new MessageMarshaler.
[[nodiscard]] Result<Ref> new_message_marshaler(Shared<MarshalerCore> core);

// The core behind a value that must be a MessageMarshaler (else the type mismatch naming
// MessageMarshaler).
[[nodiscard]] Result<Shared<MarshalerCore>> core_of_marshaler(Borrowed value);

// The core behind `obj._ext_marshaler` (ordinary attribute lookup, so an inherited or
// metaclass-supplied one counts). With `missing_ok`, an AttributeError gives an empty core.
[[nodiscard]] Result<Shared<MarshalerCore>> core_behind(Borrowed obj, const ModuleContext& ctx,
                                                        bool missing_ok = false);

// The core of a NativeMessage instance: the one it cached, else the one behind its
// `_ext_marshaler` attribute (looked up again on every call).
[[nodiscard]] Result<Shared<MarshalerCore>> marshaler_of(Borrowed instance);

}  // namespace tx
