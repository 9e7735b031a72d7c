/*
 * Implements Oneof, a read-only pair of a field name and its value. Python's constructor and C++
 * callers both build instances through new_oneof, which makes the type on first need, and
 * oneof_finish then completes the new type for pattern matching. Equality asks the held objects
 * themselves, field first. Message code uses oneof_selects to ask whether a stored pair names a
 * given member.
 */
#include "oneof/oneof.h"

#include <cstddef>
#include <new>

#include <structmember.h>

#include "binding/args.h"
#include "binding/call.h"
#include "binding/convert.h"

namespace tx {

namespace {

// The type argument is ignored because the class cannot be subclassed, so there is no other type
// to allocate.
PyObject* oneof_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> Result<Ref> {
    static constexpr Signature<2> sig{"Oneof.__new__", {"field", "value"}, 2};
    TX_ASSIGN(auto a, parse_tuple(sig, args, kwargs));
    // The parsed arguments are borrowed from the call, so each gets a reference of its own before
    // the new object takes it over.
    return new_oneof(Ref::borrow(a[0]), Ref::borrow(a[1]));
  });
}

// The two Refs were constructed by hand in memory from the interpreter's allocator, so their
// destructors must be called by hand too. Freeing comes last, as the Refs live inside that memory.
void oneof_dealloc(PyObject* self) {
  auto* o = reinterpret_cast<OneofObject*>(self);
  o->field.reset();
  o->value.reset();
  o->field.~Ref();
  o->value.~Ref();
  free_heap_instance(self);
}

// The truth of `a == b`. PyObject_RichCompareBool would answer "equal" for identical
// objects without asking them; a Oneof takes no such shortcut, so one holding a NaN is
// unequal to itself.
Result<bool> equal_no_identity(Borrowed a, Borrowed b) {
  TX_ASSIGN(Ref r, owned(PyObject_RichCompare(a, b, Py_EQ)));
  // A rich comparison may return an object that is not a bool, so its truth is asked for, and that
  // can itself raise.
  return python_truth(r.get());
}

// Values are compared only when the fields are equal: Oneof("a", 1) == Oneof("b", 1) stops at the
// names, while Oneof("a", 1) == Oneof("a", 1.0) goes on to 1 == 1.0 and is true.
Result<bool> oneof_equal(Borrowed self, Borrowed other) {
  if (!is_oneof(other)) return false;
  const OneofObject& a = oneof_of(self);
  const OneofObject& b = oneof_of(other);
  TX_ASSIGN(const bool same_field, equal_no_identity(a.field.get(), b.field.get()));
  if (!same_field) return false;
  return equal_no_identity(a.value.get(), b.value.get());
}

Result<Ref> compare(PyObject* self, PyObject* other, int op) {
  switch (op) {
    case Py_LT:
    case Py_LE:
    case Py_GT:
    case Py_GE:
      // Lets Python try the other operand's reflected method, and raise TypeError if that declines
      // as well.
      return Ref::borrow(Py_NotImplemented);
    // Another type on the right gives False, not NotImplemented, so its own __eq__ is not
    // consulted.
    case Py_EQ: {
      TX_ASSIGN(const bool eq, oneof_equal(self, other));
      return Ref::borrow(eq ? Py_True : Py_False);
    }
    case Py_NE: {
      // The interpreter's whole protocol for `self == other`, so `!=` is always the
      // opposite of what `==` answers.
      TX_ASSIGN(const bool eq, equal_no_identity(self, other));
      // For x = Oneof("a", nan), x == x finds equal names but unequal values, so eq is false and x
      // != x is true.
      return Ref::borrow(eq ? Py_False : Py_True);
    }
    default:
      fatal("invalid compareop");
  }
}

PyObject* oneof_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&] { return compare(self, other, op); });
}

// The parts are shown by their own repr, so Oneof("a", 1) reads Oneof(field='a', value=1). An
// error from either repr is passed on.
Result<Ref> repr_of(Borrowed self) {
  const OneofObject& o = oneof_of(self);
  TX_ASSIGN(Ref field, owned(PyObject_Repr(o.field.get())));
  TX_ASSIGN(Ref value, owned(PyObject_Repr(o.value.get())));
  return expect_new(PyUnicode_FromFormat("Oneof(field=%U, value=%U)", field.get(), value.get()),
                    "could not create the repr of a Oneof");
}

PyObject* oneof_repr(PyObject* self) {
  return guard([&] { return repr_of(self); });
}

PyObject* oneof_class_getitem(PyObject* cls, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  return guard([&]() -> Result<Ref> {
    static constexpr Signature<1> sig{"Oneof.__class_getitem__", {"key"}, 1};
    TX_ASSIGN(auto a, parse_fast(sig, args, nargs, kwnames));
    // Oneof[K] gives a generic alias for use in annotations; the key is not checked here.
    return owned(Py_GenericAlias(cls, a[0]));
  });
}

// Setting __match_args__ lets a pattern use positions: case Oneof("a", v) tests field against "a"
// and binds value to v.
Status oneof_finish(PyObject* type) {
  TX_ASSIGN(Ref names, owned(Py_BuildValue("(ss)", "field", "value")));
  return checked(PyObject_SetAttrString(type, "__match_args__", names.get()));
}

PyMethodDef g_methods[] = {
    {"__class_getitem__",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(oneof_class_getitem)),
     METH_CLASS | METH_FASTCALL | METH_KEYWORDS, "__class_getitem__($cls, key)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// T_OBJECT_EX reads a plain object pointer at the given offset, which is why a Ref must be exactly
// one pointer in size. READONLY keeps Python code from replacing either half.
PyMemberDef g_members[] = {
    {"field", T_OBJECT_EX, static_cast<Py_ssize_t>(offsetof(OneofObject, field)), READONLY,
     nullptr},
    {"value", T_OBJECT_EX, static_cast<Py_ssize_t>(offsetof(OneofObject, value)), READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// No hash slot: with a comparison of its own and none, the class gets `__hash__ = None`.
PyType_Slot g_slots[] = {
    {Py_tp_doc, const_cast<char*>("Oneof(field, value)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(oneof_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(oneof_dealloc)},
    {Py_tp_richcompare, reinterpret_cast<void*>(oneof_richcompare)},
    {Py_tp_repr, reinterpret_cast<void*>(oneof_repr)},
    {Py_tp_methods, g_methods},
    {Py_tp_members, g_members},
    {0, nullptr},
};

// Leaving out Py_TPFLAGS_BASETYPE forbids subclasses, and the exact type comparison in is_oneof
// relies on that.
PyType_Spec g_spec = {
    "tessaro._oneof.Oneof",
    static_cast<int>(sizeof(OneofObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    g_slots,
};

static_assert(sizeof(Ref) == sizeof(PyObject*), "members read a Ref as an object pointer");

}  // namespace

LazyType g_oneof_type{&g_spec, "Oneof", oneof_finish};

Result<Ref> new_oneof(Ref field, Ref value) {
  PyTypeObject* type = g_oneof_type.get_or_fatal();
  TX_ASSIGN(Ref obj, alloc_instance(type));
  auto* o = reinterpret_cast<OneofObject*>(obj.get());
  // Placement new is needed because the allocated memory holds no constructed Ref yet, and an
  // assignment would treat its contents as an old value.
  new (&o->field) Ref(std::move(field));
  new (&o->value) Ref(std::move(value));
  return obj;
}

Result<bool> oneof_selects(Borrowed obj, Borrowed name_object, std::string_view name) {
  if (!is_oneof(obj)) return false;
  PyObject* field = oneof_of(obj).field.get();
  // Only a shortcut: an equal name may be a different str object, which the text comparison below
  // still matches.
  if (field == name_object) return true;  // the same string object: the same text
  if (!PyUnicode_Check(field)) return type_mismatch(field, "str");
  Py_ssize_t n = 0;
  const char* text = PyUnicode_AsUTF8AndSize(field, &n);
  // A str with a lone surrogate has no UTF-8 form, so the encoding error is returned instead of a
  // plain "no match".
  if (text == nullptr) return PendingError::fetch();
  return std::string_view(text, static_cast<std::size_t>(n)) == name;
}

}  // namespace tx
