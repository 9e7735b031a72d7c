#include "descriptor/handles.h"

namespace tx {

Result<MarshalerCore*> resolved_core(MessageHandle&) {
  return PendingError::make(PyExc_NotImplementedError, "handles are not built yet");
}

}  // namespace tx
