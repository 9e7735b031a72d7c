// How a field value is read from and stored into a message instance.
#pragma once

#include "binding/error.h"
#include "descriptor/host_read.h"

namespace tx {

// Attribute form: the instance attribute named `name`, read by ordinary attribute lookup
// and stored through the generic attribute store (bypassing the class's __setattr__).
// An empty SlotRef is the "none" form: the oneof slot of a field in no oneof.
struct SlotRef {
  Ref name;

  [[nodiscard]] bool empty() const noexcept { return !name; }

  [[nodiscard]] Result<Ref> read(Borrowed obj) const { return read_attr(obj, name.get()); }

  [[nodiscard]] Status store(Borrowed obj, Borrowed value) const {
    return checked(PyObject_GenericSetAttr(obj, name.get(), value));
  }
};

}  // namespace tx
