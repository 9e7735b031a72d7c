/*
 * Builds the shared context on first need and keeps it in a static slot. module_context() answers
 * from the slot when it is filled and otherwise has it run build_module_context, which imports the
 * host module, makes the attribute names and then fetches the classes. The context is handed over
 * only after every step has worked, so callers do not see a half-filled one.
 */
#include "module_context.h"

#include "binding/convert.h"
#include "binding/heap_type.h"
#include "binding/no_destructor.h"
#include "binding/once_slot.h"

namespace tx {

namespace {

// Never destroyed: the context lives until the process ends.
NoDestructor<OnceSlot<Shared<ModuleContext>>> g_context;

// Returns a plain Ref, so a failure here does not reach the builder's caller as a returned error,
// as a missing host class does.
Ref make_name(const char* text) {
  return expect_new(PyUnicode_FromString(text), "could not create an attribute name");
}

// Reads one class of the host module; it must be a type.
Status fetch_class(PyObject* module, const char* name, Ref& out) {
  // `out` is assigned only after both checks, so a failed call leaves it as it was.
  TX_ASSIGN(Ref cls, owned(PyObject_GetAttrString(module, name)));
  if (!PyType_Check(cls.get())) return type_mismatch(cls.get(), "type");
  out = std::move(cls);
  return {};
}

Result<Shared<ModuleContext>> build_module_context() {
  // Importing can run Python code. If the host module is itself still being imported, the classes
  // fetched below must already be defined in it.
  TX_ASSIGN(Ref module, owned(PyImport_ImportModule("tessaro._descriptors")));
  auto ctx = Shared<ModuleContext>::make();
  ModuleContext& c = *ctx;
  // Each text must match the host's spelling exactly, leading underscore included; a wrong one
  // would show up only when the attribute is first read.
  c.attr_defaults = make_name("_defaults");
  c.attr_delimited_encoding = make_name("delimited_encoding");
  c.attr_desc = make_name("_desc");
  c.attr_element = make_name("element");
  c.attr_enum = make_name("enum");
  c.attr_ext_marshaler = make_name("_ext_marshaler");
  c.attr_ext_value_type = make_name("_ext_value_type");
  c.attr_fields = make_name("fields");
  c.attr_fields_by_name = make_name("_fields_by_name");
  c.attr_key = make_name("key");
  c.attr_local_name = make_name("local_name");
  c.attr_message = make_name("message");
  c.attr_number = make_name("number");
  c.attr_oneof = make_name("oneof");
  c.attr_oneofs_by_local_name = make_name("_oneofs_by_local_name");
  c.attr_open = make_name("open");
  c.attr_packed = make_name("packed");
  c.attr_presence = make_name("presence");
  c.attr_requires_presence = make_name("_requires_presence");
  c.attr_scalar = make_name("scalar");
  c.attr_type_name = make_name("type_name");
  c.attr_type = make_name("type");
  c.attr_value = make_name("value");
  c.attr_values = make_name("values");
  // Read from message classes rather than descriptors: new_message_instance calls the `__new__` it
  // finds under this name.
  c.attr_new = make_name("__new__");
  // An early return from here on drops `ctx`, which releases the names and the classes gathered so
  // far.
  TX_TRY(fetch_class(module.get(), "DescField", c.DescField));
  TX_TRY(fetch_class(module.get(), "DescFieldValueScalar", c.DescFieldValueScalar));
  TX_TRY(fetch_class(module.get(), "DescFieldValueEnum", c.DescFieldValueEnum));
  TX_TRY(fetch_class(module.get(), "DescFieldValueMessage", c.DescFieldValueMessage));
  TX_TRY(fetch_class(module.get(), "DescFieldValueList", c.DescFieldValueList));
  TX_TRY(fetch_class(module.get(), "DescFieldValueMap", c.DescFieldValueMap));
  TX_TRY(fetch_class(module.get(), "ScalarType", c.ScalarType));
  TX_TRY(fetch_class(module.get(), "DescMessage", c.DescMessage));
  TX_TRY(fetch_class(module.get(), "DescEnum", c.DescEnum));
  return ctx;
}

}  // namespace

Result<const Shared<ModuleContext>*> module_context() {
  // The pointer leads to the Shared inside the slot, which stays valid because the slot is never
  // destroyed.
  if (const Shared<ModuleContext>* ctx = g_context->get()) return ctx;
  return g_context->get_or_init(build_module_context);
}

}  // namespace tx
