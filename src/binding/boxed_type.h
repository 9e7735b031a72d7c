// Opaque native classes whose instances only carry one native payload.
#pragma once

#include <new>
#include <utility>

#include "binding/heap_type.h"

namespace tx {

template <class Payload>
struct BoxedObject {
  PyObject_HEAD
  Payload payload;
};

// A class that Python code can neither instantiate nor subclass, with no methods: its
// instances exist only to hand a native payload from one native place to another. The
// type spec, its slots, the dealloc and the maker are the same for every such class.
// Instances of a BoxedType have static storage, so the PyType_Spec outlives the type.
template <class Payload>
class BoxedType {
 public:
  // `qualified_name` is the PyType_Spec name "module.Name", `name` the class name used in error
  // texts; `doc` is the class docstring, or nullptr for none.
  BoxedType(const char* qualified_name, const char* name, const char* doc) noexcept
      : slots_{{Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
               {doc != nullptr ? Py_tp_doc : 0, const_cast<char*>(doc)},
               {0, nullptr}},
        spec_{qualified_name, static_cast<int>(sizeof(BoxedObject<Payload>)), 0,
              Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots_},
        type_(&spec_, name) {}
  BoxedType(const BoxedType&) = delete;
  BoxedType& operator=(const BoxedType&) = delete;

  [[nodiscard]] LazyType& type() noexcept { return type_; }

  // A new instance holding `payload`.
  [[nodiscard]] Result<Ref> box(Payload payload) {
    TX_ASSIGN(Ref obj, alloc_instance(type_.get_or_fatal()));
    new (&boxed(obj.get())->payload) Payload(std::move(payload));
    return obj;
  }

  // Whether `obj` is an instance of the class.
  [[nodiscard]] bool holds(Borrowed obj) { return is_instance_of(obj, type_.get_or_fatal()); }

  // The payload of an instance of the class.
  [[nodiscard]] static Payload& payload_of(Borrowed obj) noexcept { return boxed(obj)->payload; }

 private:
  static BoxedObject<Payload>* boxed(Borrowed obj) noexcept {
    return reinterpret_cast<BoxedObject<Payload>*>(obj);
  }
  static void dealloc(PyObject* self) {
    boxed(self)->payload.~Payload();
    free_heap_instance(self);
  }

  PyType_Slot slots_[3];
  PyType_Spec spec_;
  LazyType type_;
};

}  // namespace tx
