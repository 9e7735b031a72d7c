// The base class of every generated message class, and the internal operations that
// copy, merge and the codec build on.
#pragma once

#include <cstdint>

#include "binding/heap_type.h"
#include "binding/once_slot.h"
#include "bitset/presence_bits.h"
#include "descriptor/marshaler.h"
#include "descriptor/nesting_limit.h"
#include "descriptor/slot_ref.h"

namespace tx {

struct NativeMessageObject {
  PyObject_HEAD
  OnceSlot<Ref> unknown_fields;   // the unknown-field dict, made on first use
  Shared<MarshalerCore> core;     // the class's core when __new__ found one
  PresenceBits presence;
  PyObject* weakreflist;
};

extern LazyType g_native_message_type;

[[nodiscard]] inline bool is_native_message(Borrowed obj) noexcept {
  PyTypeObject* t = g_native_message_type.peek();
  return t != nullptr && is_instance_of(obj, t);
}
[[nodiscard]] inline NativeMessageObject* as_native(Borrowed obj) noexcept {
  return reinterpret_cast<NativeMessageObject*>(obj);
}

// Reads a field value through its slot (ordinary attribute lookup).
[[nodiscard]] inline Result<Ref> read_slot(const SlotRef& slot, Borrowed obj) { return slot.read(obj); }

// cls.__new__(cls), which must give a NativeMessage; __init__ does not run.
[[nodiscard]] Result<Ref> new_message_instance(const MarshalerCore& core, Borrowed cls);
// Stores the core's instance template into a fresh instance.
[[nodiscard]] Status apply_instance_template(const MarshalerCore& core, Borrowed obj);
// The same reference when it is a NativeMessage, else the type mismatch.
[[nodiscard]] Result<Ref> downcast_native_message(Ref obj);

// Presence set operations, each under the message's own lock.
[[nodiscard]] bool presence_get(NativeMessageObject* msg, std::uint32_t number);
void presence_set(NativeMessageObject* msg, std::uint32_t number, bool on);
void presence_merge(NativeMessageObject* dst, NativeMessageObject* src);

// The unknown-field dict, created on first use (new reference). Every creator of the
// dict goes through here.
[[nodiscard]] Ref get_or_init_unknown_dict(NativeMessageObject* msg);
// The cell's initialiser: a new empty dict (the interpreter failing to make one is fatal).
[[nodiscard]] Result<Ref> init_unknown_dict();
// The unknown-field dict if it was ever created (borrowed), else nullptr.
[[nodiscard]] inline PyObject* unknown_dict_if_any(NativeMessageObject* msg) noexcept {
  const Ref* d = msg->unknown_fields.get();
  return d ? d->get() : nullptr;
}

}  // namespace tx
