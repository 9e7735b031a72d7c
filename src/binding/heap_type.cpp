/*
 * Creates heap types on first use and allocates and frees their instances. A type is published
 * through an atomic pointer and then kept for the life of the process.
 */
#include "binding/heap_type.h"

namespace tx {

Result<PyTypeObject*> LazyType::get() {
  if (PyTypeObject* t = peek()) return t;
  TX_ASSIGN(Ref made, owned(PyType_FromSpec(spec_)));
  // Runs before publication, so other threads never see a half-finished type.
  if (finish_ != nullptr) TX_TRY(finish_(made.get()));
  PyObject* expected = nullptr;
  if (type_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
    return reinterpret_cast<PyTypeObject*>(made.release());  // kept for the process
  }
  return reinterpret_cast<PyTypeObject*>(expected);  // another thread's type won
}

PyTypeObject* LazyType::get_or_fatal() {
  if (PyTypeObject* t = peek()) return t;
  auto r = get();
  if (!r.ok()) {
    // Puts the exception back in the interpreter so that `fatal` can report it.
    std::move(r).error().raise();
    fatal(std::string("failed to create type object for `") + name_ + "`");
  }
  return r.value();
}

Result<Ref> alloc_instance(PyTypeObject* type) {
  static newfunc object_new =
      reinterpret_cast<newfunc>(PyType_GetSlot(&PyBaseObject_Type, Py_tp_new));
  static PyObject* empty = PyTuple_New(0);  // kept for the process
  if (empty == nullptr) fatal("could not create an empty tuple");
  // Calls object's own tp_new directly, which also works for types that Python code may not
  // instantiate.
  return owned(object_new(type, empty, nullptr));
}

void free_heap_instance(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  // An instance of a heap type owns a reference to its type, dropped last because the free
  // function came from that type.
  Py_DECREF(type);
}

}  // namespace tx
