// Finding the content of a known group: the bytes up to the end tag that closes it.
#pragma once

#include <cstdint>

#include "parser/input_view.h"

namespace tx {

// The view stands just after the start tag `tag`. Returns the group's content (up to the
// first byte of its end tag, however long that tag's encoding) and moves the view past
// the end tag. Nested groups only have to close in order; they are tracked on an explicit
// stack, so no input can make the scan recurse.
[[nodiscard]] Result<InputView> scan_group(std::uint32_t tag, InputView& view);

}  // namespace tx
