// Reading a host message descriptor into a MarshalerCore.
#pragma once

#include <cstdint>

#include "binding/shared.h"
#include "descriptor/field_spec.h"
#include "descriptor/handles.h"
#include "descriptor/marshaler.h"

namespace tx {

// Builds the complete core of a descriptor, or fails with one exception. Host attributes
// are read, and checked, in a fixed order, so that the first fault met is the one reported:
// `type`, `fields` and its entries in order, `_fields_by_name`, the encoder's names,
// `_oneofs_by_local_name`, the member keys, `_defaults`.
[[nodiscard]] Result<Shared<MarshalerCore>> read_message_descriptor(Borrowed descriptor,
                                                                     const Shared<ModuleContext>& ctx);

// The oneof name of a singular field's value descriptor (its `oneof.local_name`), or an
// empty Ref when the field belongs to no oneof.
[[nodiscard]] Result<Ref> oneof_name_of(Borrowed value_descriptor, const ModuleContext& ctx);

// KeyError "default value specified for unknown field {}" with str(name).
[[nodiscard]] PendingError unknown_default_error(Borrowed name);

}  // namespace tx
