/*
 * Builds the Python type that message classes derive from and forwards its calls into C++.
 * Constructor keywords and attribute assignments both look the name up in the class's core and end
 * in store_member, which writes through the member's slot and then records presence. The other
 * methods act on the presence bits or the unknown-field dict, or pass their raw arguments to the
 * codec and copy/merge functions. Errors travel as Result or Status values until guard or
 * guard_status hands them to the interpreter at the outermost call.
 */
#include "nativemessage/native_message_type.h"

#include <cstddef>

#include <structmember.h>

#include "binding/args.h"
#include "binding/call.h"
#include "binding/convert.h"
#include "descriptor/member.h"
#include "encoder/encoder.h"
#include "nativemessage/copy_merge.h"
#include "nativemessage/unknown_fields.h"
#include "parser/decoder.h"

namespace tx {

namespace {

// --- initialisation and assignment ------------------------------------------------------

// Stores one member's value through its slot and sets its bit, whatever the value.
Status store_member(Borrowed self, Borrowed member, Borrowed value) {
  const Member& m = member_of(member);
  TX_TRY(m.slot.store(self, value));
  // The bit follows a successful store, so a failed assignment leaves presence as it was. Members
  // without has_presence store their value and touch no bit.
  if (m.has_presence) presence_set(as_native(self), m.field_number, true);
  return {};
}

// Takes the name from the instance's own type, so a subclass is reported under its own qualified
// name: keyword foo on Outer.Msg reads "Outer.Msg.__init__() got an unexpected keyword argument
// 'foo'". If __qualname__ cannot be read or is not a str, that error is returned instead.
PendingError unexpected_keyword(Borrowed self, Borrowed name) {
  TX_ASSIGN(Ref qualname,
            owned(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__qualname__")));
  if (!PyUnicode_Check(qualname.get())) return type_mismatch(qualname.get(), "str");
  return type_error(std::string(utf8_view(qualname.get())) +
                    ".__init__() got an unexpected keyword argument '" + str_of(name) + "'");
}

// The keywords of the call, in call order, in a dict nothing else can change while it is
// walked. The interpreter hands over a fresh dict that only the call holds; any other
// dict is copied.
Ref private_keywords(PyObject* kwargs) {
  // Storing a member may run Python code, such as the destructor of a value being replaced, and
  // PyDict_Next must not walk a dict whose keys change meanwhile.
  if (Py_REFCNT(kwargs) == 1) return Ref::borrow(kwargs);
  return expect_new(PyDict_Copy(kwargs), "could not copy the keyword arguments");
}

Status init_message(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  if (nargs > 0) return no_positional_error("NativeMessage.__init__", static_cast<std::size_t>(nargs));
  TX_ASSIGN(const CoreRef core, marshaler_of(self));
  // The template goes in before the keywords, because the reverse order would overwrite the values
  // the caller passed.
  TX_TRY(apply_instance_template(*core, self));
  if (kwargs == nullptr) return {};
  // Must outlive the loop: PyDict_Next gives borrowed names and values, and this reference keeps
  // them alive.
  Ref keywords = private_keywords(kwargs);
  Py_ssize_t pos = 0;
  PyObject *name = nullptr, *value = nullptr;
  while (PyDict_Next(keywords.get(), &pos, &name, &value)) {
    // None counts as "not given": Msg(x=None) leaves x as the template set it and sets no presence
    // bit, whereas msg.x = None goes through set_attribute and does store None. The test comes
    // before the name lookup, so a None value is skipped whatever its keyword.
    if (value == Py_None) continue;
    PyObject* member = PyDict_GetItemWithError(core->members.get(), name);
    if (member == nullptr) {
      // A null result means either a missing key or a lookup that raised, and only the error
      // indicator tells them apart.
      if (PyErr_Occurred()) return PendingError::fetch();
      return unexpected_keyword(self, name);
    }
    TX_TRY(store_member(self, member, value));
  }
  return {};
}

int native_message_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard_status([&] { return init_message(self, args, kwargs); });
}

// Runs for each attribute assignment on a message, and for del, which the interpreter signals with
// a null value. Names found in the core's members go through store_member, so their presence bit
// is kept in step with the value. Other names take the ordinary route, which handles properties
// and the instance dict and changes no presence bit.
Status set_attribute(PyObject* self, PyObject* name, PyObject* value) {
  if (value == nullptr) return attribute_error("can't delete attribute");
  if (!PyUnicode_Check(name)) return type_mismatch(name, "str").with_param_note("name");
  TX_ASSIGN(const CoreRef core, marshaler_of(self));
  PyObject* member = PyDict_GetItemWithError(core->members.get(), name);
  if (member != nullptr) return store_member(self, member, value);
  // A lookup error must be returned here, since going on would call PyObject_GenericSetAttr with
  // an exception already set.
  if (PyErr_Occurred()) return PendingError::fetch();
  return checked(PyObject_GenericSetAttr(self, name, value));
}

int native_message_setattro(PyObject* self, PyObject* name, PyObject* value) {
  return guard_status([&] { return set_attribute(self, name, value); });
}

// --- presence methods -----------------------------------------------------------------

Result<std::uint32_t> field_number_arg(const Signature<1>& sig, PyObject* const* args,
                                       Py_ssize_t nargs, PyObject* kwnames) {
  TX_ASSIGN(auto a, parse_fast(sig, args, nargs, kwnames));
  // Tags a conversion error with the parameter's name, so a value that does not fit an unsigned
  // 32-bit number is reported against field_number.
  return for_param(to_u32(a[0]), "field_number");
}

PyObject* py_get_field_number_present(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
  static constexpr Signature<1> sig{"NativeMessage._get_field_number_present", {"field_number"}, 1};
  return guard([&]() -> Result<Ref> {
    TX_ASSIGN(const std::uint32_t n, field_number_arg(sig, args, nargs, kwnames));
    return Ref::borrow(presence_get(as_native(self), n) ? Py_True : Py_False);
  });
}

// Both signatures sit at namespace scope, not inside the function as elsewhere, because the method
// table has to name them as reference template arguments.
constexpr Signature<1> kSetPresentSignature{"NativeMessage._set_field_number_present", {"field_number"}, 1};
constexpr Signature<1> kClearPresentSignature{"NativeMessage._clear_field_number_present",
                                              {"field_number"}, 1};

// _set_field_number_present (on) and _clear_field_number_present (off).
template <const Signature<1>& sig, bool on>
PyObject* py_mark_field_number_present(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
  return guard([&]() -> Result<Ref> {
    TX_ASSIGN(const std::uint32_t n, field_number_arg(sig, args, nargs, kwnames));
    presence_set(as_native(self), n, on);
    return none();
  });
}

PyObject* py_present(PyObject* self, void*) {
  return guard([&] { return as_native(self)->presence.to_list(); });
}

// --- unknown fields -------------------------------------------------------------------

PyObject* py_get_or_init_unknown_fields(PyObject* self, PyObject*) {
  // Unlike the _unknown_fields property, this creates the dict when there is none, so Python code
  // can add records to the dict it gets back.
  return guard([&]() -> Result<Ref> { return get_or_init_unknown_dict(as_native(self)); });
}

PyObject* py_unknown_fields(PyObject* self, void*) {
  return guard([&]() -> Result<Ref> {
    // Reading the property creates nothing: a message that never had unknown fields answers None,
    // and a later read gives the dict itself, not a copy, once there is one.
    PyObject* d = unknown_dict_if_any(as_native(self));
    return Ref::borrow(d ? d : Py_None);
  });
}

// --- entries whose bodies live with the codec and with copy/merge ----------------------

PyObject* py_from_binary(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return message_from_binary(cls, args, nargs, kwnames); });
}

PyObject* py_to_binary(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return message_to_binary(self, args, nargs, kwnames); });
}

PyObject* py_copy(PyObject* self, PyObject*) {
  return guard([&] { return message_copy(self); });
}

PyObject* py_merge_from_binary(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return guard([&] { return message_merge_from_binary(self, args, nargs, kwnames); });
}

PyObject* py_deepcopy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return message_deepcopy(self, args, nargs, kwnames); });
}

PyObject* py_merge_from(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return message_merge_from(self, args, nargs, kwnames); });
}

// --- the class ------------------------------------------------------------------------

template <class F>
PyCFunction as_cfunction(F* f) noexcept {
  // Going through void (*)() avoids the compiler's warning about casting between unlike function
  // types. The cast also hides the real parameters, so the flags beside each table entry must
  // match its function: METH_NOARGS takes two parameters, kArgs takes four.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// With these flags the interpreter passes a C array with the positional values first and the
// keyword values after them, and the keyword names in a separate tuple.
constexpr int kArgs = METH_FASTCALL | METH_KEYWORDS;

// The type keeps pointers into this table, so it needs static storage, and the null entry at the
// end is what stops the interpreter's walk. METH_CLASS makes from_binary receive the class as its
// first argument in place of an instance. The text up to the "--" line is what Python reads as the
// method's signature.
PyMethodDef g_methods[] = {
    {"from_binary", as_cfunction(py_from_binary), METH_CLASS | kArgs,
     "from_binary($cls, data, *, ignore_unknown_fields=False)\n--\n\n"},
    {"to_binary", as_cfunction(py_to_binary), kArgs,
     "to_binary($self, *, write_unknown_fields=True)\n--\n\n"},
    {"__copy__", as_cfunction(py_copy), METH_NOARGS, "__copy__($self)\n--\n\n"},
    {"_merge_from_binary", as_cfunction(py_merge_from_binary), kArgs,
     "_merge_from_binary($self, data, ignore_unknown_fields)\n--\n\n"},
    {"__deepcopy__", as_cfunction(py_deepcopy), kArgs, "__deepcopy__($self, _memo)\n--\n\n"},
    {"_merge_from", as_cfunction(py_merge_from), kArgs,
     "_merge_from($self, source, ignore_unknown_fields)\n--\n\n"},
    {"_get_field_number_present", as_cfunction(py_get_field_number_present), kArgs,
     "_get_field_number_present($self, field_number)\n--\n\n"},
    {"_set_field_number_present", as_cfunction(py_mark_field_number_present<kSetPresentSignature, true>), kArgs,
     "_set_field_number_present($self, field_number)\n--\n\n"},
    {"_clear_field_number_present", as_cfunction(py_mark_field_number_present<kClearPresentSignature, false>), kArgs,
     "_clear_field_number_present($self, field_number)\n--\n\n"},
    {"_get_or_init_unknown_fields", as_cfunction(py_get_or_init_unknown_fields), METH_NOARGS,
     "_get_or_init_unknown_fields($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make both properties read-only: an assignment that reaches them through
// PyObject_GenericSetAttr raises AttributeError.
PyGetSetDef g_getset[] = {
    {"_present", py_present, nullptr, nullptr, nullptr},
    {"_unknown_fields", py_unknown_fields, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// PyType_FromSpec reads this specially named member to learn where the weak reference list lies.
// Without it, weakref.ref on a message would raise TypeError.
PyMemberDef g_members[] = {
    {"__weaklistoffset__", T_PYSSIZET,
     static_cast<Py_ssize_t>(offsetof(NativeMessageObject, weakreflist)), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Subclasses inherit these slots unless they override them, which is how construction and
// assignment on a generated message class arrive here.
PyType_Slot g_slots[] = {
    {Py_tp_doc, const_cast<char*>(
         "NativeMessage($cls, *_args, **_kwargs)\n--\n\n"
         "Base class inserted into Python message types to provide accelerated functions.\n\n"
         "Messages match definitions on the Python Message class. By having priority\n"
         "in method resolution order, the accelerated definitions are used instead of\n"
         "pure Python.")},
    {Py_tp_new, reinterpret_cast<void*>(native_message_new)},
    {Py_tp_init, reinterpret_cast<void*>(native_message_init)},
    {Py_tp_setattro, reinterpret_cast<void*>(native_message_setattro)},
    {Py_tp_dealloc, reinterpret_cast<void*>(native_message_dealloc)},
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
    {Py_tp_members, g_members},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE is required, since message classes derive from this type. The basic size
// must cover the whole of NativeMessageObject, because the instance code reads its fields at fixed
// offsets.
PyType_Spec g_spec = {
    "tessaro_ext.NativeMessage",
    static_cast<int>(sizeof(NativeMessageObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    g_slots,
};

}  // namespace

// Stands outside the unnamed namespace so that other sources can link to it. Until the type has
// been made, peek() gives null and is_native_message answers false.
LazyType g_native_message_type{&g_spec, "NativeMessage"};

Result<PyTypeObject*> native_message_type() { return g_native_message_type.get(); }

}  // namespace tx
