/*
 * Wraps marshaler cores in Python objects and gets them back from a class's `_ext_marshaler`
 * attribute. The attribute readers share one unboxing step, which checks the value's type before
 * taking its payload.
 */
#include "descriptor/marshaler.h"

#include "descriptor/host_read.h"

namespace tx {

BoxedType<Shared<MarshalerCore>> g_marshaler_type{"builtins.MessageMarshaler", "MessageMarshaler",
                                                  "Entrypoint to native marshaling code."};

namespace {

// The core inside a value that must be a MessageMarshaler.
Result<Shared<MarshalerCore>> unbox_marshaler(Borrowed value) {
  if (!g_marshaler_type.holds(value)) return type_mismatch(value, "MessageMarshaler");
  return g_marshaler_type.payload_of(value);
}

}  // namespace

Result<Ref> new_message_marshaler(Shared<MarshalerCore> core) {
  return g_marshaler_type.box(std::move(core));
}

Result<Shared<MarshalerCore>> marshaler_from_attribute(Borrowed obj) {
  TX_ASSIGN(const Shared<ModuleContext>* ctx, module_context());
  // The context is borrowed from the process and used just for its attribute name.
  return marshaler_from_attribute(obj, **ctx);
}

Result<Shared<MarshalerCore>> marshaler_from_attribute(Borrowed obj, const ModuleContext& ctx) {
  TX_ASSIGN(Ref m, read_attr(obj, ctx.attr_ext_marshaler.get()));
  return unbox_marshaler(m.get());
}

Result<Shared<MarshalerCore>> marshaler_from_attribute_if_any(Borrowed obj, const ModuleContext& ctx) {
  TX_ASSIGN(Ref m, read_attr_if_any(obj, ctx.attr_ext_marshaler.get()));
  // Only a missing attribute gives the empty core; one that is present but holds None, say, is
  // still a type mismatch.
  if (!m) return Shared<MarshalerCore>();
  return unbox_marshaler(m.get());
}

}  // namespace tx
