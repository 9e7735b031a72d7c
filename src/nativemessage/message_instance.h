// A NativeMessage instance as native code sees it: its layout, how one is made, its
// defaults, its presence set and its class's core. The codec, copy/merge and the
// NativeMessage class itself build on this.
#pragma once

#include <cstdint>

#include "binding/heap_type.h"
#include "binding/once_slot.h"
#include "bitset/presence_bits.h"
#include "descriptor/marshaler.h"
#include "descriptor/slot_ref.h"

namespace tx {

struct NativeMessageObject {
  PyObject_HEAD
  OnceSlot<Ref> unknown_fields;   // the unknown-field dict, made on first use
  Shared<MarshalerCore> core;     // the class's core when __new__ found one
  PresenceBits presence;
  PyObject* weakreflist;
};

// The NativeMessage class. It is defined with its method table (native_message_type.cpp),
// whose entries reach into the codec; the instance layer only tests against it.
extern LazyType g_native_message_type;

[[nodiscard]] inline bool is_native_message(Borrowed obj) noexcept {
  PyTypeObject* t = g_native_message_type.peek();
  return t != nullptr && is_instance_of(obj, t);
}
[[nodiscard]] inline NativeMessageObject* as_native(Borrowed obj) noexcept {
  return reinterpret_cast<NativeMessageObject*>(obj);
}

// NativeMessage's __new__ and dealloc slots. The positional arguments and keywords of
// __new__ are accepted and ignored, so that a class call reaches __init__, which judges them.
PyObject* native_message_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs);
void native_message_dealloc(PyObject* self);

// Reads a field value through its slot (ordinary attribute lookup).
[[nodiscard]] inline Result<Ref> read_slot(const SlotRef& slot, Borrowed obj) { return slot.read(obj); }

// cls.__new__(cls), which must give a NativeMessage; __init__ does not run.
[[nodiscard]] Result<Ref> new_message_instance(const MarshalerCore& core, Borrowed cls);
// Stores the core's instance template into a fresh instance.
[[nodiscard]] Status apply_instance_template(const MarshalerCore& core, Borrowed obj);
// Both of the above: the empty instance that decoding and merging fill (__init__ does not run).
[[nodiscard]] Result<Ref> new_template_instance(const MarshalerCore& core, Borrowed cls);
// The same reference when it is a NativeMessage, else the type mismatch.
[[nodiscard]] Result<Ref> downcast_native_message(Ref obj);

// Presence set operations, each under the message's own lock.
[[nodiscard]] bool presence_get(NativeMessageObject* msg, std::uint32_t number);
void presence_set(NativeMessageObject* msg, std::uint32_t number, bool on);
void presence_merge(NativeMessageObject* dst, NativeMessageObject* src);

// The MarshalerCore that an operation on one instance works with, for the length of the
// call: the instance's cached core, borrowed (it never changes, and whoever passed the
// instance keeps it alive), or else one found through `_ext_marshaler` and held here.
// The borrowed case costs no reference count on every __setattr__, copy and encoding.
class CoreRef {
 public:
  CoreRef() noexcept = default;
  [[nodiscard]] static CoreRef borrow(const MarshalerCore* core) noexcept {
    CoreRef c;
    c.ptr_ = core;
    return c;
  }
  [[nodiscard]] static CoreRef hold(Shared<MarshalerCore> core) noexcept {
    CoreRef c;
    c.ptr_ = core.get();
    c.held_ = std::move(core);
    return c;
  }
  const MarshalerCore* operator->() const noexcept { return ptr_; }
  const MarshalerCore& operator*() const noexcept { return *ptr_; }

 private:
  Shared<MarshalerCore> held_;
  const MarshalerCore* ptr_ = nullptr;
};

// The core of a NativeMessage instance: the one it cached, else the one behind its
// `_ext_marshaler` attribute (looked up again on every call).
[[nodiscard]] Result<CoreRef> marshaler_of(Borrowed instance);

}  // namespace tx
