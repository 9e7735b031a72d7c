// Module start-up and the module functions.
#include "binding/args.h"
#include "binding/call.h"
#include "binding/convert.h"
#include "descriptor/descriptor.h"
#include "descriptor/host_read.h"
#include "descriptor/marshaler.h"
#include "module_context.h"
#include "nativemessage/native_message_type.h"
#include "oneof/oneof.h"

namespace tx {

namespace {

// --- initialize_message_type ----------------------------------------------------------

Result<Ref> initialize_message_type(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<1> sig{"initialize_message_type", {"message_type"}, 1};
  TX_ASSIGN(auto a, parse_fast(sig, args, nargs, kwnames));
  PyObject* cls = a[0];
  if (!PyType_Check(cls)) return type_mismatch(cls, "type").with_param_note("message_type");
  TX_ASSIGN(const Shared<ModuleContext>* context, module_context());
  const Shared<ModuleContext>& ctx = *context;

  // A class on which `_ext_marshaler` can already be found is left as it is, so a repeated call
  // returns None without reading the descriptor again or replacing the marshaler.
  TX_ASSIGN(Ref existing, read_attr_if_any(cls, ctx->attr_ext_marshaler.get()));
  if (existing) return none();

  // The descriptor becomes a core, the core is wrapped in a Python object, and only then is the
  // class changed. A failure on the way leaves `_ext_marshaler` unset, so the call can be
  // repeated.
  TX_ASSIGN(Ref desc, read_attr(cls, ctx->attr_desc.get()));
  TX_ASSIGN(Shared<MarshalerCore> core, read_message_descriptor(desc.get(), ctx));
  TX_ASSIGN(Ref marshaler, new_message_marshaler(std::move(core)));
  // Instances made before this store have no cached core and go through the attribute on each
  // operation; those made afterwards pick the core up in `__new__`.
  TX_TRY(checked(PyObject_SetAttr(cls, ctx->attr_ext_marshaler.get(), marshaler.get())));
  return none();
}

PyObject* py_initialize_message_type(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
  return guard([&] { return initialize_message_type(args, nargs, kwnames); });
}

// --- generic_setattr ------------------------------------------------------------------

Result<Ref> generic_setattr(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature<3> sig{"generic_setattr", {"obj", "name", "value"}, 3};
  TX_ASSIGN(auto a, parse_fast(sig, args, nargs, kwnames));
  if (!PyUnicode_Check(a[1])) return type_mismatch(a[1], "str").with_param_note("name");
  // The generic store looks for a data descriptor on the type first, so slots and properties still
  // work, and otherwise uses the instance's `__dict__`. With neither it raises AttributeError.
  TX_TRY(checked(PyObject_GenericSetAttr(a[0], a[1], a[2])));
  return none();
}

PyObject* py_generic_setattr(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  return guard([&] { return generic_setattr(args, nargs, kwnames); });
}

// Function objects keep a pointer to their PyMethodDef, so it needs static storage. The flags tell
// the interpreter the real signature behind the cast and must match it.
PyMethodDef g_initialize_def = {
    "initialize_message_type", reinterpret_cast<PyCFunction>(py_initialize_message_type),
    METH_FASTCALL | METH_KEYWORDS, "initialize_message_type(message_type)\n--\n\n"};

PyMethodDef g_generic_setattr_def = {
    "generic_setattr", reinterpret_cast<PyCFunction>(py_generic_setattr),
    METH_FASTCALL | METH_KEYWORDS,
    "generic_setattr(obj, name, value)\n--\n\n"
    "Store an attribute through the interpreter's generic attribute store.\n\n"
    "Message classes implement __setattr__ natively, so host code that must store an\n"
    "attribute without running it would otherwise call back into that __setattr__ and\n"
    "recurse without end."};

// --- the execution step ---------------------------------------------------------------

// Appends `name` to the module's __all__ (made if missing) and stores `obj` under it.
Status add_object(PyObject* module, const char* name, PyObject* obj) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing `__all__` is made good here; another error from the lookup goes back to the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PendingError::fetch();
    // The AttributeError has been dealt with and must not stay pending, or the import would fail
    // even though the module body succeeded.
    PyErr_Clear();
    all = expect_new(PyList_New(0), "could not create __all__");
    TX_TRY(checked(PyObject_SetAttrString(module, "__all__", all.get())));
  }
  if (!PyList_Check(all.get())) return type_mismatch(all.get(), "list");
  Ref text = new_str(name);
  if (PyList_Append(all.get(), text.get()) < 0) {
    fatal("could not append __name__ to __all__: " + PendingError::fetch().describe());
  }
  // The name is listed before the attribute exists. If this store fails, the error ends the
  // module's execution, so the import fails as a whole.
  return checked(PyObject_SetAttrString(module, name, obj));
}

// Takes the Result itself, so a type that could not be made returns its error before `__all__` is
// touched.
Status add_type(PyObject* module, const char* name, Result<PyTypeObject*> type) {
  TX_ASSIGN(PyTypeObject* t, std::move(type));
  return add_object(module, name, reinterpret_cast<PyObject*>(t));
}

Status add_function(PyObject* module, PyMethodDef* def) {
  TX_ASSIGN(Ref module_name, owned(PyObject_GetAttrString(module, "__name__")));
  // The module becomes the function's `self` and its name the function's `__module__`.
  TX_ASSIGN(Ref fn, owned(PyCFunction_NewEx(def, module, module_name.get())));
  TX_ASSIGN(Ref fn_name, owned(PyObject_GetAttrString(fn.get(), "__name__")));
  if (!PyUnicode_Check(fn_name.get())) return type_mismatch(fn_name.get(), "str");
  // Copied into a string because add_object needs a terminating NUL, which a view does not
  // promise.
  const std::string name(utf8_view(fn_name.get()));
  return add_object(module, name.c_str(), fn.get());
}

// Runs once the interpreter has created the module object. The first failing step ends it, and the
// order of the calls is the order of the names in `__all__`.
Status exec_module_body(PyObject* module) {
  if (module == nullptr) return PendingError::fetch();
  if (!PyModule_Check(module)) return type_mismatch(module, "module");
  TX_TRY(add_type(module, "MessageMarshaler", g_marshaler_type.type().get()));
  TX_TRY(add_type(module, "NativeMessage", native_message_type()));
  TX_TRY(add_function(module, &g_initialize_def));
  TX_TRY(add_type(module, "Oneof", g_oneof_type.get()));
  TX_TRY(add_function(module, &g_generic_setattr_def));
  return {};
}

int exec_module(PyObject* module) {
  return guard_status([&] { return exec_module_body(module); });
}

// The interpreter reads slots until it meets id 0, so that entry must stay last.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// The size 0 means no per-module state; what the extension keeps lives in process-wide statics.
// The method table is null because exec_module_body adds the functions itself, which also puts
// them in `__all__`.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_tessaro_ext",
    "Message acceleration for tessaro, implemented natively.",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace tx

// The import system finds this function by name: `PyInit_` followed by the module name. C linkage
// keeps the name unmangled, and default visibility exports it even when other symbols are hidden.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__tessaro_ext() {
  // Returns the definition, not a finished module: under multi-phase initialisation the
  // interpreter creates the module from it and then runs the exec slot.
  return PyModuleDef_Init(&tx::g_module_def);
}
