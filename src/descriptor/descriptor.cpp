#include "descriptor/descriptor.h"

namespace tx {

Result<Shared<MarshalerCore>> read_message_descriptor(Borrowed, const Shared<ModuleContext>&) {
  return PendingError::make(PyExc_NotImplementedError, "descriptor reading is not built yet");
}

}  // namespace tx
