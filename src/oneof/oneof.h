// The immutable (field, value) pair stored in a message's oneof attribute.
#pragma once

#include <string_view>

#include "binding/heap_type.h"

namespace tx {

struct OneofObject {
  PyObject_HEAD
  Ref field;
  Ref value;
};

extern LazyType g_oneof_type;

// A new Oneof holding both references.
[[nodiscard]] Result<Ref> new_oneof(Ref field, Ref value);

// Whether `obj` is a Oneof (the class cannot be subclassed). False before the class exists.
[[nodiscard]] inline bool is_oneof(Borrowed obj) noexcept {
  PyTypeObject* t = g_oneof_type.peek();
  return t != nullptr && Py_TYPE(obj) == t;
}

[[nodiscard]] inline const OneofObject& oneof_of(Borrowed obj) noexcept {
  return *reinterpret_cast<const OneofObject*>(obj);
}

// Whether `obj` is a Oneof whose `field` names the member with local name `name` (its
// UTF-8 text; `name_object` is that member's own str, which matches at once). A `field`
// that is not a str is the type mismatch; one that cannot be encoded, the encoding error.
[[nodiscard]] Result<bool> oneof_selects(Borrowed obj, Borrowed name_object, std::string_view name);

}  // namespace tx
