// Moving the input past one field that the decoder does not store, validating it on the way.
#pragma once

#include <cstdint>

#include "parser/input_view.h"

namespace tx {

// Skips one field of `wire_type` (0 to 5) whose tag has just been read. A group is skipped
// through its matching end tag, each nested group one level deeper than `depth`. On success
// the view stands after the field.
[[nodiscard]] Status skip_field(std::uint32_t number, WireType wire_type, InputView& view,
                                std::uint64_t depth);

// Skips the value of a record that is not a group tag: a varint, eight bytes, a
// length-delimited run or four bytes; wire types 6 and 7 are refused. Nothing here nests,
// so no depth applies: `skip_field` checks its depth first, and the group scan, which
// tracks groups itself, must not refuse by depth at all.
[[nodiscard]] Status skip_flat_value(WireType wire_type, InputView& view);

}  // namespace tx
