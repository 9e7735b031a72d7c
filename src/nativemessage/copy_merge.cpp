#include "nativemessage/copy_merge.h"

namespace tx {

Result<Ref> message_copy(Borrowed) {
  return PendingError::make(PyExc_NotImplementedError, "copy is not built yet");
}
Result<Ref> message_deepcopy(Borrowed, PyObject* const*, Py_ssize_t, PyObject*) {
  return PendingError::make(PyExc_NotImplementedError, "deep copy is not built yet");
}
Result<Ref> message_merge_from(Borrowed, PyObject* const*, Py_ssize_t, PyObject*) {
  return PendingError::make(PyExc_NotImplementedError, "merge is not built yet");
}

}  // namespace tx
