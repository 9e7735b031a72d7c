/*
 * Gives the message and enum types that fields refer to one native handle per class, cached on the
 * class as `_ext_value_type`. Both lookups read the class from the descriptor and return the
 * handle cached there; failing that, they build one, box it and store it on the class, so that
 * later lookups share it. An enum handle is filled before it is stored. A message handle starts
 * with just its class and context, and looks up its marshaler on first use.
 */
#include "descriptor/handles.h"

#include <utility>

#include "binding/convert.h"
#include "binding/list_walk.h"
#include "descriptor/host_read.h"
#include "descriptor/marshaler.h"

namespace tx {

MessageHandle::~MessageHandle() = default;

BoxedType<Shared<MessageHandle>> g_desc_message_type{
    "builtins.DescMessage", "DescMessage",
    "Handle to the marshaler for a message type to reduce Python access on the hot path.\n"
    "Resolved lazily since recursive message types prevent marshalers from being ready before\n"
    "the entire message graph has been initialized."};
BoxedType<Shared<EnumHandle>> g_desc_enum_type{"builtins.DescEnum", "DescEnum", nullptr};

namespace {

// Caches a new wrapper object on the class; the class then keeps the handle alive.
Status store_value_type(Borrowed cls, Borrowed wrapper, const ModuleContext& ctx) {
  return checked(PyObject_SetAttr(cls, ctx.attr_ext_value_type.get(), wrapper));
}

// The enum's members by number from the host's `values` list, which the attribute reads
// may shrink (host code).
Status read_enum_values(Borrowed values, Borrowed cls, const ModuleContext& ctx, EnumHandle& out) {
  return for_each_list_item(values, [&](Borrowed entry) -> Status {
    TX_ASSIGN(Ref number_obj, read_attr(entry, ctx.attr_number.get()));
    TX_ASSIGN(const std::int32_t number, to_i32(number_obj.get()));
    TX_ASSIGN(Ref local_name, read_attr(entry, ctx.attr_local_name.get()));
    if (!PyUnicode_Check(local_name.get())) return type_mismatch(local_name.get(), "str");
    TX_ASSIGN(Ref member, read_attr(cls, local_name.get()));
    // Copied before the move below empties `member`. With entries A = 0 and B = 0, the default
    // stays A while number 0 ends up mapped to B.
    if (!out.default_member) out.default_member = member;
    out.members_by_number[number] = std::move(member);
    return {};
  });
}

// The handle that the class caches as `_ext_value_type`, or an empty one when it caches
// none; a cached value of another class is the type mismatch naming `kind`.
template <class Handle>
Result<Shared<Handle>> cached_handle(Borrowed cls, BoxedType<Shared<Handle>>& type, const char* kind,
                                     const ModuleContext& ctx) {
  // An empty handle means nothing is cached yet and the caller must build one; other lookup errors
  // are passed on, not taken for a miss.
  TX_ASSIGN(Ref cached, read_attr_if_any(cls, ctx.attr_ext_value_type.get()));
  if (!cached) return Shared<Handle>();
  if (!type.holds(cached.get())) return type_mismatch(cached.get(), kind);
  return type.payload_of(cached.get());
}

}  // namespace

Result<Shared<MessageHandle>> message_handle_for(Borrowed descriptor, const Shared<ModuleContext>& ctx) {
  TX_ASSIGN(Ref cls, read_attr(descriptor, ctx->attr_type.get()));
  TX_ASSIGN(Shared<MessageHandle> cached, cached_handle(cls.get(), g_desc_message_type, "DescMessage", *ctx));
  if (cached) return cached;
  if (!PyType_Check(cls.get())) return type_mismatch(cls.get(), "type");
  auto handle = Shared<MessageHandle>::make();
  handle->message_class = cls;
  handle->context = ctx;
  // The wrapper takes its own share of the handle, so the class and the caller refer to the same
  // object.
  TX_ASSIGN(Ref wrapper, g_desc_message_type.box(handle));
  TX_TRY(store_value_type(cls.get(), wrapper.get(), *ctx));
  return handle;
}

Result<Shared<EnumHandle>> enum_handle_for(Borrowed descriptor, const Shared<ModuleContext>& ctx) {
  TX_ASSIGN(Ref cls, read_attr(descriptor, ctx->attr_type.get()));
  TX_ASSIGN(Shared<EnumHandle> cached, cached_handle(cls.get(), g_desc_enum_type, "DescEnum", *ctx));
  if (cached) return cached;
  TX_ASSIGN(Ref type_name, read_attr(descriptor, ctx->attr_type_name.get()));
  if (!PyUnicode_Check(type_name.get())) return type_mismatch(type_name.get(), "str");
  TX_ASSIGN(Ref open_obj, read_attr(descriptor, ctx->attr_open.get()));
  TX_ASSIGN(const bool open, to_bool(open_obj.get()));
  TX_ASSIGN(Ref values, read_attr(descriptor, ctx->attr_values.get()));
  if (!PyList_Check(values.get())) return type_mismatch(values.get(), "list");
  // Refused here because the default member is taken from the first entry.
  if (PyList_Size(values.get()) == 0) return value_error("enum must have at least one value");

  auto handle = Shared<EnumHandle>::make();
  // Filled before the wrapper is stored: if reading an entry fails, the class caches nothing and a
  // later call starts afresh, instead of finding a handle with some members absent.
  TX_TRY(read_enum_values(values.get(), cls.get(), *ctx, *handle));
  handle->enum_class = cls;
  handle->name = std::move(type_name);
  handle->open = open;
  TX_ASSIGN(Ref wrapper, new_desc_enum(handle));
  TX_TRY(store_value_type(cls.get(), wrapper.get(), *ctx));
  return handle;
}

Result<Ref> new_desc_enum(Shared<EnumHandle> handle) { return g_desc_enum_type.box(std::move(handle)); }

Result<Shared<MarshalerCore>> resolve_message_marshaler(const MessageHandle& handle) {
  return marshaler_from_attribute(handle.message_class.get(), *handle.context);
}

Result<const MarshalerCore*> MessageHandle::marshaler() {
  // Once resolved, this returns without touching the class again. The pointer is borrowed from the
  // slot, so it must not outlive the handle.
  if (const Shared<MarshalerCore>* resolved = core.get()) return resolved->get();
  // A failed lookup returns its error and leaves the slot unfilled, so a later call tries again,
  // for instance after the class has been registered.
  TX_ASSIGN(const Shared<MarshalerCore>* resolved,
            core.get_or_init([this] { return resolve_message_marshaler(*this); }));
  return resolved->get();
}

}  // namespace tx
