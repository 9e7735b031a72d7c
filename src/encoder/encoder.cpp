#include "encoder/encoder.h"

namespace tx {

Result<Ref> message_to_binary(Borrowed, PyObject* const*, Py_ssize_t, PyObject*) {
  return PendingError::make(PyExc_NotImplementedError, "encoding is not built yet");
}

}  // namespace tx
