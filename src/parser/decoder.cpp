#include "parser/decoder.h"

namespace tx {

Result<Ref> message_from_binary(Borrowed, PyObject* const*, Py_ssize_t, PyObject*) {
  return PendingError::make(PyExc_NotImplementedError, "decoding is not built yet");
}
Result<Ref> message_merge_from_binary(Borrowed, PyObject* const*, Py_ssize_t, PyObject*) {
  return PendingError::make(PyExc_NotImplementedError, "decoding is not built yet");
}

}  // namespace tx
