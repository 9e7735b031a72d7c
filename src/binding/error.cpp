/*
 * Carries Python exceptions through native code and hands them back to the interpreter. A pending
 * error holds either a fetched type, value and traceback or just a class with its text, and an
 * exception object is built from the latter only when one is needed. States that must not occur
 * take a separate route: a C++ exception is thrown, and the handler at the boundary turns it into
 * an internal-error class created on first use and shared by the whole process.
 */
#include "binding/error.h"

#include <atomic>
#include <new>

namespace tx {

// PyErr_Fetch clears the interpreter's error indicator and passes ownership of all three
// references, any of which may be null, so they are stolen rather than borrowed.
PendingError PendingError::fetch() {
  auto impl = std::make_unique<Impl>();
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) {
    // Callers fetch only after a failing call; a missing exception is our own fault.
    type = PyExc_SystemError;
    // The class is a borrowed global, and the steal below needs a reference of its own.
    Py_INCREF(type);
    value = PyUnicode_FromString("error return without exception set");
  }
  impl->type = Ref::steal(type);
  impl->value = Ref::steal(value);
  impl->traceback = Ref::steal(tb);
  return PendingError(std::move(impl));
}

PendingError PendingError::make(PyObject* type, std::string text) {
  auto impl = std::make_unique<Impl>();
  impl->type = Ref::borrow(type);
  impl->text = std::move(text);
  impl->formatted = true;
  return PendingError(std::move(impl));
}

void PendingError::raise() && {
  if (!impl_) return;
  Impl& e = *impl_;
  // Once normalising has filled `value`, that object is raised instead of the text, so an added
  // note is kept.
  if (e.formatted && !e.value) {
    PyErr_SetString(e.type.get(), e.text.c_str());
  } else {
    // PyErr_Restore takes over the three references, hence the releases.
    PyErr_Restore(e.type.release(), e.value.release(), e.traceback.release());
  }
  // Leaves the error empty, so raising it again does nothing.
  impl_.reset();
}

bool PendingError::matches(PyObject* type) const {
  // Compares classes only, so it works before any exception object exists; an empty error matches
  // nothing.
  return impl_ && PyErr_GivenExceptionMatches(impl_->type.get(), type);
}

// Makes sure `value` is an exception instance, whichever form the error started in. `impl_` must
// not be null, which both callers check first.
void PendingError::normalize() {
  Impl& e = *impl_;
  if (e.formatted && !e.value) {
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(e.text.data(),
                                                      static_cast<Py_ssize_t>(e.text.size())));
    if (!text) fatal("could not create exception text");
    Ref value = Ref::steal(PyObject_CallFunctionObjArgs(e.type.get(), text.get(), nullptr));
    // The constructor itself raised, and its exception replaces this error. The assignment
    // destroys the Impl that `e` refers to, so `e` must not be used afterwards.
    if (!value) {
      *this = fetch();
      return;
    }
    e.value = std::move(value);
    return;
  }
  // Normalising may swap the pointers for new objects, so ownership is given up before the call
  // and taken back after it.
  PyObject *type = e.type.release(), *value = e.value.release(), *tb = e.traceback.release();
  PyErr_NormalizeException(&type, &value, &tb);
  // PyErr_NormalizeException does not attach the traceback to the instance, so it is done here.
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  e.type = Ref::steal(type);
  e.value = Ref::steal(value);
  e.traceback = Ref::steal(tb);
}

PendingError PendingError::with_param_note(std::string_view param) && {
  if (!impl_) return std::move(*this);
  normalize();
  // Read only after normalising, which may have replaced `impl_`.
  PyObject* value = impl_->value.get();
  if (value == nullptr || !PyObject_HasAttrString(value, "add_note")) return std::move(*this);
  std::string note = "while processing '";
  note.append(param);
  note.push_back('\'');
  Ref result = Ref::steal(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
  // An exception raised by add_note takes the place of the error being annotated.
  if (!result) return fetch();
  return std::move(*this);
}

std::string PendingError::describe() && {
  if (!impl_) return {};
  normalize();
  return impl_->value ? str_of(impl_->value.get()) : std::string();
}

PendingError type_error(std::string text) { return PendingError::make(PyExc_TypeError, std::move(text)); }
PendingError value_error(std::string text) { return PendingError::make(PyExc_ValueError, std::move(text)); }
PendingError overflow_error(std::string text) {
  return PendingError::make(PyExc_OverflowError, std::move(text));
}
PendingError attribute_error(std::string text) {
  return PendingError::make(PyExc_AttributeError, std::move(text));
}
PendingError recursion_error(std::string text) {
  return PendingError::make(PyExc_RecursionError, std::move(text));
}
PendingError runtime_error(std::string text) {
  return PendingError::make(PyExc_RuntimeError, std::move(text));
}
PendingError key_error(std::string text) { return PendingError::make(PyExc_KeyError, std::move(text)); }

PendingError out_of_range_conversion() {
  return overflow_error("out of range integral type conversion attempted");
}

PendingError type_mismatch(Borrowed value, std::string_view expected) {
  std::string text;
  // None is named as a value, not by its type: "'None' is not an instance of 'bool'", against
  // "'int' object is not an instance of 'bool'".
  if (value == Py_None) {
    text = "'None' is not an instance of '";
  } else {
    text = "'" + type_name(reinterpret_cast<PyObject*>(Py_TYPE(value))) +
           "' object is not an instance of '";
  }
  text.append(expected);
  text.push_back('\'');
  return type_error(std::move(text));
}

PendingError fetch_or(PyObject* type, const char* text) {
  if (PyErr_Occurred()) return PendingError::fetch();
  return PendingError::make(type, text);
}

namespace {

std::string unprintable(Borrowed obj) {
  return "<unprintable " + type_name(reinterpret_cast<PyObject*>(Py_TYPE(obj))) + " object>";
}

// Text of a str object; falls back to `fallback()` on failure after reporting it.
template <class Fallback>
std::string text_of(Ref s, Borrowed culprit, Fallback fallback) {
  if (s && PyUnicode_Check(s.get())) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n);
    // Copied by length, as the buffer belongs to the str object that `s` releases on return.
    if (p != nullptr) return std::string(p, static_cast<std::size_t>(n));
  }
  // Reporting also clears the exception, so building a message leaves no error set behind it.
  if (PyErr_Occurred()) PyErr_WriteUnraisable(culprit);
  return fallback();
}

}  // namespace

std::string str_of(Borrowed obj) {
  return text_of(Ref::steal(PyObject_Str(obj)), obj, [&] { return unprintable(obj); });
}

std::string type_name(Borrowed type) {
  return text_of(Ref::steal(PyObject_GetAttrString(type, "__name__")), type,
                 [] { return std::string("<unprintable type object>"); });
}

// The view points into the str's own cached UTF-8, so it is valid only while that object lives.
std::string_view utf8_view(Borrowed str) noexcept {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(str, &n);
  if (p == nullptr) {
    PyErr_Clear();
    return {};
  }
  return {p, static_cast<std::size_t>(n)};
}

namespace {

std::atomic<PyObject*> g_internal_error{nullptr};

PyObject* internal_error_class() noexcept {
  PyObject* cls = g_internal_error.load(std::memory_order_acquire);
  if (cls != nullptr) return cls;
  PyObject* made = PyErr_NewExceptionWithDoc(
      "tessaro_ext.InternalError",
      "An internal state of the extension that must not occur.", PyExc_BaseException, nullptr);
  if (made == nullptr) return nullptr;
  PyObject* expected = nullptr;
  // Threads may race to create the class. The loser drops its own and returns the winner's, which
  // the failed exchange stored in `expected`, so one class serves every caller.
  if (!g_internal_error.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    Py_DECREF(made);
    return expected;
  }
  return made;  // kept for the rest of the process
}

}  // namespace

void fatal(std::string text) {
  // The C++ exception carries only `text`, so a pending Python exception is reported here before
  // the throw.
  if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
  throw FatalError{std::move(text)};
}

void raise_internal_error(const std::string& text) noexcept {
  PyObject* cls = internal_error_class();
  if (cls == nullptr) {
    PyErr_WriteUnraisable(nullptr);
    cls = PyExc_SystemError;
  }
  PyErr_SetString(cls, text.c_str());
}

void raise_native_exception() noexcept {
  try {
    // Rethrows the exception being handled to sort it by type; with none active, this would end
    // the process.
    throw;
  } catch (const FatalError& e) {
    raise_internal_error(e.text);
  } catch (const std::bad_alloc&) {
    raise_internal_error("out of memory");
  } catch (...) {
    raise_internal_error("unexpected native exception");
  }
}

Ref expect_new(PyObject* p, const char* what) {
  if (p == nullptr) fatal(what);
  return Ref::steal(p);
}

}  // namespace tx
