// The NativeMessage class as Python sees it: __init__, __setattr__, the method table and
// the properties, each a thin entry over the instance layer, copy/merge and the codec.
// Only the module's start-up includes this; everything else works with instances through
// nativemessage/message_instance.h.
#pragma once

#include "binding/error.h"

namespace tx {

// The class (borrowed; it lives until the process ends), made on the first call.
[[nodiscard]] Result<PyTypeObject*> native_message_type();

}  // namespace tx
