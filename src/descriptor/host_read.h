// Small reads of host objects shared by the descriptor reading and the handles; each
// returns the interpreter's error unchanged.
#pragma once

#include <string_view>

#include "binding/error.h"

namespace tx {

// obj.<name> by ordinary attribute lookup.
[[nodiscard]] inline Result<Ref> read_attr(Borrowed obj, Borrowed name) {
  return owned(PyObject_GetAttr(obj, name));
}

// As read_attr, but a missing attribute (AttributeError alone) gives an empty Ref.
[[nodiscard]] inline Result<Ref> read_attr_if_any(Borrowed obj, Borrowed name) {
  PyObject* v = PyObject_GetAttr(obj, name);
  if (v != nullptr) return Ref::steal(v);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PendingError::fetch();
  PyErr_Clear();
  return Ref();
}

// isinstance(obj, cls), which may run a host __instancecheck__.
[[nodiscard]] inline Result<bool> host_isinstance(Borrowed obj, Borrowed cls) {
  const int r = PyObject_IsInstance(obj, cls);
  TX_TRY(checked(r));
  return r != 0;
}

// The UTF-8 text of a str, kept by the str itself; a str holding lone surrogates gives
// the interpreter's encoding error.
[[nodiscard]] inline Result<std::string_view> utf8_text(Borrowed str) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(str, &n);
  if (p == nullptr) return PendingError::fetch();
  return std::string_view(p, static_cast<std::size_t>(n));
}

}  // namespace tx
