#include "parser/template_instance.h"

#include "nativemessage/native_message.h"

namespace tx {

namespace {

using NewFunc = PyObject* (*)(PyTypeObject*, PyObject*, PyObject*);

NewFunc new_slot(PyTypeObject* type) noexcept {
  return reinterpret_cast<NewFunc>(PyType_GetSlot(type, Py_tp_new));
}

// When `cls` is an ordinary class (metaclass `type`) whose __new__ is NativeMessage's own,
// looking up `cls.__new__` and calling it with `cls` comes down to NativeMessage's creation
// slot with no arguments; calling the slot directly saves the attribute lookup and two
// argument tuples for every nested message. Any other class takes the general path.
NewFunc native_new_of(Borrowed cls) noexcept {
  if (Py_TYPE(cls) != &PyType_Type) return nullptr;
  PyTypeObject* native = g_native_message_type.peek();
  if (native == nullptr) return nullptr;
  const NewFunc own = new_slot(native);
  return new_slot(reinterpret_cast<PyTypeObject*>(cls)) == own ? own : nullptr;
}

Result<Ref> new_instance(const MarshalerCore& core, Borrowed cls) {
  const NewFunc native_new = native_new_of(cls);
  if (native_new == nullptr) return new_message_instance(core, cls);
  Ref no_args = expect_new(PyTuple_New(0), "could not create a tuple");
  PyObject* made = native_new(reinterpret_cast<PyTypeObject*>(cls), no_args.get(), nullptr);
  if (made == nullptr) return PendingError::fetch();
  return downcast_native_message(Ref::steal(made));
}

}  // namespace

Result<Ref> new_template_instance(const MarshalerCore& core, Borrowed cls) {
  TX_ASSIGN(Ref instance, new_instance(core, cls));
  TX_TRY(apply_instance_template(core, instance.get()));
  return instance;
}

}  // namespace tx
