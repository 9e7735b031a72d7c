#include "descriptor/marshaler.h"

#include <new>

#include "encode_plan.h"
#include "nativemessage/native_message.h"
#include "parser/field_table.h"

namespace tx {

MarshalerCore::~MarshalerCore() = default;

namespace {

void marshaler_dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<MessageMarshalerObject*>(self);
  obj->core.~Shared<MarshalerCore>();
  free_heap_instance(self);
}

PyType_Slot g_marshaler_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(marshaler_dealloc)},
    {Py_tp_doc, const_cast<char*>("Entrypoint to native marshaling code.")},
    {0, nullptr},
};

PyType_Spec g_marshaler_spec = {
    "builtins.MessageMarshaler",
    static_cast<int>(sizeof(MessageMarshalerObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    g_marshaler_slots,
};

}  // namespace

LazyType g_marshaler_type{&g_marshaler_spec, "MessageMarshaler"};

Result<Ref> new_message_marshaler(Shared<MarshalerCore> core) {
  PyTypeObject* type = g_marshaler_type.get_or_fatal();
  TX_ASSIGN(Ref obj, alloc_instance(type));
  new (&reinterpret_cast<MessageMarshalerObject*>(obj.get())->core) Shared<MarshalerCore>(std::move(core));
  return obj;
}

Result<Shared<MarshalerCore>> core_of_marshaler(Borrowed value) {
  PyTypeObject* type = g_marshaler_type.get_or_fatal();
  if (!is_instance_of(value, type)) return type_mismatch(value, "MessageMarshaler");
  return reinterpret_cast<MessageMarshalerObject*>(value)->core;
}

Result<Shared<MarshalerCore>> core_behind(Borrowed obj, const ModuleContext& ctx, bool missing_ok) {
  Ref m = Ref::steal(PyObject_GetAttr(obj, ctx.ext_marshaler.get()));
  if (!m) {
    if (!missing_ok || !PyErr_ExceptionMatches(PyExc_AttributeError)) return PendingError::fetch();
    PyErr_Clear();
    return Shared<MarshalerCore>();
  }
  return core_of_marshaler(m.get());
}

Result<Shared<MarshalerCore>> marshaler_of(Borrowed instance) {
  auto* msg = as_native(instance);
  if (msg->core) return msg->core;
  TX_ASSIGN(Shared<ModuleContext> ctx, module_context());
  return core_behind(instance, *ctx);
}

}  // namespace tx
