#include "descriptor/handles.h"

#include <new>
#include <utility>

#include "binding/convert.h"
#include "binding/list_walk.h"
#include "descriptor/host_read.h"
#include "descriptor/marshaler.h"

namespace tx {

MessageHandle::~MessageHandle() = default;

namespace {

void desc_message_dealloc(PyObject* self) {
  reinterpret_cast<DescMessageObject*>(self)->handle.~Shared<MessageHandle>();
  free_heap_instance(self);
}

void desc_enum_dealloc(PyObject* self) {
  reinterpret_cast<DescEnumObject*>(self)->handle.~Shared<EnumHandle>();
  free_heap_instance(self);
}

PyType_Slot g_desc_message_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(desc_message_dealloc)},
    {Py_tp_doc,
     const_cast<char*>(
         "Handle to the marshaler for a message type to reduce Python access on the hot path.\n"
         "Resolved lazily since recursive message types prevent marshalers from being ready before\n"
         "the entire message graph has been initialized.")},
    {0, nullptr},
};

PyType_Spec g_desc_message_spec = {
    "builtins.DescMessage",
    static_cast<int>(sizeof(DescMessageObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    g_desc_message_slots,
};

PyType_Slot g_desc_enum_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(desc_enum_dealloc)},
    {0, nullptr},
};

PyType_Spec g_desc_enum_spec = {
    "builtins.DescEnum",
    static_cast<int>(sizeof(DescEnumObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    g_desc_enum_slots,
};

// Caches a new wrapper object on the class; the class then keeps the handle alive.
Status store_value_type(Borrowed cls, Borrowed wrapper, const ModuleContext& ctx) {
  if (PyObject_SetAttr(cls, ctx.ext_value_type.get(), wrapper) < 0) return PendingError::fetch();
  return {};
}

Result<Ref> new_desc_message(Shared<MessageHandle> handle) {
  PyTypeObject* type = g_desc_message_type.get_or_fatal();
  TX_ASSIGN(Ref obj, alloc_instance(type));
  new (&reinterpret_cast<DescMessageObject*>(obj.get())->handle) Shared<MessageHandle>(std::move(handle));
  return obj;
}

// The enum's members by number from the host's `values` list, which the attribute reads
// may shrink (host code).
Status read_enum_values(Borrowed values, Borrowed cls, const ModuleContext& ctx, EnumHandle& out) {
  return for_each_list_item(values, [&](Borrowed entry) -> Status {
    TX_ASSIGN(Ref number_obj, read_attr(entry, ctx.number.get()));
    TX_ASSIGN(const std::int32_t number, to_i32(number_obj.get()));
    TX_ASSIGN(Ref local_name, read_attr(entry, ctx.local_name.get()));
    if (!PyUnicode_Check(local_name.get())) return type_mismatch(local_name.get(), "str");
    TX_ASSIGN(Ref member, read_attr(cls, local_name.get()));
    if (!out.default_member) out.default_member = member;
    out.members_by_number[number] = std::move(member);
    return {};
  });
}

}  // namespace

LazyType g_desc_message_type{&g_desc_message_spec, "DescMessage"};
LazyType g_desc_enum_type{&g_desc_enum_spec, "DescEnum"};

Result<Shared<MessageHandle>> message_handle_for(Borrowed descriptor, const Shared<ModuleContext>& ctx) {
  TX_ASSIGN(Ref cls, read_attr(descriptor, ctx->type.get()));
  TX_ASSIGN(Ref cached, read_attr_if_any(cls.get(), ctx->ext_value_type.get()));
  if (cached) {
    if (!is_instance_of(cached.get(), g_desc_message_type.get_or_fatal())) {
      return type_mismatch(cached.get(), "DescMessage");
    }
    return reinterpret_cast<DescMessageObject*>(cached.get())->handle;
  }
  if (!PyType_Check(cls.get())) return type_mismatch(cls.get(), "type");
  auto handle = Shared<MessageHandle>::make();
  handle->message_class = cls;
  handle->context = ctx;
  TX_ASSIGN(Ref wrapper, new_desc_message(handle));
  TX_TRY(store_value_type(cls.get(), wrapper.get(), *ctx));
  return handle;
}

Result<Shared<EnumHandle>> enum_handle_for(Borrowed descriptor, const Shared<ModuleContext>& ctx) {
  TX_ASSIGN(Ref cls, read_attr(descriptor, ctx->type.get()));
  TX_ASSIGN(Ref cached, read_attr_if_any(cls.get(), ctx->ext_value_type.get()));
  if (cached) {
    if (!is_instance_of(cached.get(), g_desc_enum_type.get_or_fatal())) {
      return type_mismatch(cached.get(), "DescEnum");
    }
    return reinterpret_cast<DescEnumObject*>(cached.get())->handle;
  }
  TX_ASSIGN(Ref type_name, read_attr(descriptor, ctx->type_name.get()));
  if (!PyUnicode_Check(type_name.get())) return type_mismatch(type_name.get(), "str");
  TX_ASSIGN(Ref open_obj, read_attr(descriptor, ctx->open.get()));
  TX_ASSIGN(const bool open, to_bool(open_obj.get()));
  TX_ASSIGN(Ref values, read_attr(descriptor, ctx->values.get()));
  if (!PyList_Check(values.get())) return type_mismatch(values.get(), "list");
  if (PyList_Size(values.get()) == 0) return value_error("enum must have at least one value");

  auto handle = Shared<EnumHandle>::make();
  TX_TRY(read_enum_values(values.get(), cls.get(), *ctx, *handle));
  handle->enum_class = cls;
  handle->name = std::move(type_name);
  handle->open = open;
  TX_ASSIGN(Ref wrapper, new_desc_enum(handle));
  TX_TRY(store_value_type(cls.get(), wrapper.get(), *ctx));
  return handle;
}

Result<Ref> new_desc_enum(Shared<EnumHandle> handle) {
  PyTypeObject* type = g_desc_enum_type.get_or_fatal();
  TX_ASSIGN(Ref obj, alloc_instance(type));
  new (&reinterpret_cast<DescEnumObject*>(obj.get())->handle) Shared<EnumHandle>(std::move(handle));
  return obj;
}

Result<Shared<MarshalerCore>> resolve_message_marshaler(const MessageHandle& handle) {
  return core_behind(handle.message_class.get(), *handle.context);
}

Result<MarshalerCore*> resolved_core(MessageHandle& handle) {
  if (const Shared<MarshalerCore>* core = handle.core.get()) return core->get();
  TX_ASSIGN(const Shared<MarshalerCore>* core,
            handle.core.get_or_init([&handle] { return resolve_message_marshaler(handle); }));
  return core->get();
}

}  // namespace tx
