// Python objects straight from the wire form of each ScalarType.
#pragma once

#include <cstdint>

#include "parser/input_view.h"

namespace tx {

// One scalar of ScalarType `code` read in the form the code prescribes (the record's wire
// type is the caller's business).
[[nodiscard]] Result<Ref> decode_scalar(ScalarCode code, InputView& view);

// Every scalar of a packed run, appended to `list` in order (the list's own append, never a
// subclass's `append`). Elements appended before a failure stay.
[[nodiscard]] Status append_packed_scalars(ScalarCode code, InputView& run, PyObject* list);

}  // namespace tx
