/*
 * Holds the strict boolean conversion and the out-of-line makers of Python objects. The conversion
 * returns its failures as pending errors, while a maker whose allocation fails throws through
 * `expect_new`.
 */
#include "binding/convert.h"

namespace tx {

namespace {

// Recognises the type by its module and name, so numpy need not be imported here. A failed or
// non-string attribute lookup counts as "no", and its exception is cleared so that the caller can
// raise its own mismatch.
bool is_numpy_bool_type(PyObject* type) {
  Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module || !PyUnicode_Check(module.get())) {
    PyErr_Clear();
    return false;
  }
  if (PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
  Ref name = Ref::steal(PyObject_GetAttrString(type, "__name__"));
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
         PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

}  // namespace

Result<bool> to_bool(Borrowed obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  if (!is_numpy_bool_type(type)) return type_mismatch(obj, "bool");
  auto nb_bool = reinterpret_cast<inquiry>(PyType_GetSlot(Py_TYPE(obj), Py_nb_bool));
  if (nb_bool == nullptr) {
    return type_error("object of type '" + type_name(type) +
                      "' does not define a '__bool__' conversion");
  }
  // The slot returns a negative number with an exception set on failure, so that is tested before
  // the result is read as a truth value.
  const int truth = nb_bool(obj);
  TX_TRY(checked(truth));
  return truth != 0;
}

Ref new_str(std::string_view text) {
  return expect_new(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())),
                    "could not create str");
}
Ref new_bytes(const void* data, std::size_t size) {
  return expect_new(PyBytes_FromStringAndSize(static_cast<const char*>(data),
                                              static_cast<Py_ssize_t>(size)),
                    "could not create bytes");
}
Ref new_uninitialised_bytes(std::size_t size) {
  // A null source makes the interpreter allocate the buffer without filling it.
  return expect_new(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)),
                    "could not create bytes");
}
Ref none() { return Ref::borrow(Py_None); }

}  // namespace tx
