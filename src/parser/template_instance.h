// New instances for decoded messages: made by the class's __new__, __init__ not run, with
// the class's instance template stored.
#pragma once

#include "descriptor/marshaler.h"

namespace tx {

// cls.__new__(cls), which must give a NativeMessage, followed by the core's template.
[[nodiscard]] Result<Ref> new_template_instance(const MarshalerCore& core, Borrowed cls);

}  // namespace tx
