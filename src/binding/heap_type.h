// Heap types built from specifications on first need and kept for the process.
#pragma once

#include <atomic>

#include "binding/error.h"

namespace tx {

class LazyType {
 public:
  using Finish = Status (*)(PyObject* type);

  // `name` is the class name used in error texts; `finish` may add class attributes.
  constexpr LazyType(PyType_Spec* spec, const char* name, Finish finish = nullptr) noexcept
      : spec_(spec), name_(name), finish_(finish) {}

  // The type object (borrowed; it lives until the process ends), made on the first call
  // under the interpreter lock. When two threads make it at once, the first stored wins.
  // A failure keeps nothing, so the next call tries again.
  [[nodiscard]] Result<PyTypeObject*> get();
  // As get(), but a failure is reported to the unraisable hook and ends the call with the
  // fatal "failed to create type object for `{}`".
  [[nodiscard]] PyTypeObject* get_or_fatal();
  // The type if it was already made, else nullptr; never makes it.
  [[nodiscard]] PyTypeObject* peek() const noexcept {
    return reinterpret_cast<PyTypeObject*>(type_.load(std::memory_order_acquire));
  }

 private:
  PyType_Spec* spec_;
  const char* name_;
  Finish finish_;
  std::atomic<PyObject*> type_{nullptr};
};

// Whether `obj` is an instance of the type `t` or of a subclass, by the type's MRO.
[[nodiscard]] inline bool is_instance_of(Borrowed obj, PyTypeObject* t) noexcept {
  return Py_TYPE(obj) == t || PyType_IsSubtype(Py_TYPE(obj), t);
}

// A new, zero-filled instance of `type`, made as the base `object` constructor makes it
// (called with the class and no arguments).
[[nodiscard]] Result<Ref> alloc_instance(PyTypeObject* type);

// Frees an instance of a heap type through its type's free slot and releases the
// type reference the instance held. Used at the end of every dealloc.
void free_heap_instance(PyObject* self) noexcept;

}  // namespace tx
