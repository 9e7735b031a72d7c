/*
 * Creates, fills and frees message instances and finds the core each one works with. The `__new__`
 * slot and the shortcut in new_message_instance both end in construct, which builds the C++
 * members in raw memory; native_message_dealloc destroys them by hand. A new instance has no field
 * values yet: decoding and merging get them from the template, while copying stores each slot
 * itself. The core cached at construction is what marshaler_of later returns without a lookup.
 */
#include "nativemessage/message_instance.h"

#include <new>

#include "binding/call.h"
#include "module_context.h"

namespace tx {

namespace {

Result<Ref> construct(PyTypeObject* cls) {
  // Both lookups that can return an error come before the allocation, so they never leave behind
  // an object whose members are not built.
  TX_ASSIGN(const Shared<ModuleContext>* ctx, module_context());
  // A class without `_ext_marshaler` (yet) gives instances without a core.
  TX_ASSIGN(Shared<MarshalerCore> core,
            marshaler_from_attribute_if_any(reinterpret_cast<PyObject*>(cls), **ctx));
  // Worked out before `core` is moved into the instance below. Without a core the highest field
  // number is unknown, so the set is not dense; a highest number equal to the limit is not dense
  // either.
  const bool dense = core && core->max_field_number < PresenceBits::kDenseLimit;
  TX_ASSIGN(Ref obj, alloc_instance(cls));
  auto* msg = as_native(obj.get());
  // The memory has had no C++ constructors run on it, so members are built in place; assigning
  // would treat raw bytes as a live object.
  new (&msg->unknown_fields) OnceSlot<Ref>();
  new (&msg->core) Shared<MarshalerCore>(std::move(core));
  new (&msg->presence) PresenceBits(dense);
  msg->weakreflist = nullptr;
  return obj;
}

// When `cls` is an ordinary class (metaclass `type`) whose __new__ is NativeMessage's own,
// looking up `cls.__new__` and calling it with `cls` comes down to `construct(cls)`;
// calling that directly saves the attribute lookup and the call machinery for every
// nested, copied or decoded message. Any other class takes the general path.
[[nodiscard]] bool has_native_new(Borrowed cls) noexcept {
  // A metaclass could change what looking up `__new__` gives, hence the exact test. A class that
  // inherits `__new__` also inherits the slot, while one defining its own in Python has a
  // different function there.
  return Py_TYPE(cls) == &PyType_Type &&
         PyType_GetSlot(reinterpret_cast<PyTypeObject*>(cls), Py_tp_new) ==
             reinterpret_cast<void*>(native_message_new);
}

}  // namespace

PyObject* native_message_new(PyTypeObject* cls, PyObject*, PyObject*) {
  return guard([&] { return construct(cls); });
}

void native_message_dealloc(PyObject* self) {
  auto* msg = as_native(self);
  // Each explicit destructor call answers a placement new in construct; a further C++ member needs
  // both.
  msg->core.~Shared<MarshalerCore>();
  msg->presence.~PresenceBits();
  msg->unknown_fields.~OnceSlot<Ref>();
  if (msg->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
  free_heap_instance(self);
}

Result<Ref> new_message_instance(const MarshalerCore& core, Borrowed cls) {
  if (has_native_new(cls)) return construct(reinterpret_cast<PyTypeObject*>(cls));
  TX_ASSIGN(Ref new_fn, owned(PyObject_GetAttr(cls, core.context->attr_new.get())));
  TX_ASSIGN(Ref obj, owned(PyObject_CallFunctionObjArgs(new_fn.get(), cls, nullptr)));
  // A class's own `__new__` may return anything, so the result is checked before it is used as a
  // NativeMessage.
  return downcast_native_message(std::move(obj));
}

Status apply_instance_template(const MarshalerCore& core, Borrowed obj) {
  const InstanceTemplate& t = core.tmpl;
  // Default values are shared between instances, but lists and dicts are made anew for each one:
  // merging appends to them in place, and a shared list would change in every message.
  for (const InstanceTemplate::Default& d : t.defaults) TX_TRY(d.slot.store(obj, d.value.get()));
  for (const SlotRef& slot : t.list_slots) {
    Ref list = expect_new(PyList_New(0), "could not create a list");
    TX_TRY(slot.store(obj, list.get()));
  }
  for (const SlotRef& slot : t.map_slots) {
    Ref dict = expect_new(PyDict_New(), "could not create a dict");
    TX_TRY(slot.store(obj, dict.get()));
  }
  return {};
}

Result<Ref> new_template_instance(const MarshalerCore& core, Borrowed cls) {
  TX_ASSIGN(Ref instance, new_message_instance(core, cls));
  TX_TRY(apply_instance_template(core, instance.get()));
  return instance;
}

Result<Ref> downcast_native_message(Ref obj) {
  if (!is_native_message(obj.get())) return type_mismatch(obj.get(), "NativeMessage");
  return obj;
}

bool presence_get(NativeMessageObject* msg, std::uint32_t number) {
  return msg->presence.get(number);
}

void presence_set(NativeMessageObject* msg, std::uint32_t number, bool on) {
  msg->presence.set(number, on);
}

void presence_merge(NativeMessageObject* dst, NativeMessageObject* src) {
  dst->presence.merge_from(src->presence);
}

Result<CoreRef> marshaler_of(Borrowed instance) {
  // The borrowed core is valid only while the instance lives.
  if (const MarshalerCore* cached = as_native(instance)->core.get()) return CoreRef::borrow(cached);
  // An instance made before its class was initialised comes here on every call. The core found is
  // not stored back, so the cached field stays unchanged after construction.
  TX_ASSIGN(Shared<MarshalerCore> found, marshaler_from_attribute(instance));
  return CoreRef::hold(std::move(found));
}

}  // namespace tx
