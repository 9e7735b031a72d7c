// The one bound on message nesting that every recursive walk over messages follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "binding/error.h"

namespace tx {

// Decoding, encoding, copy and merge refuse messages (and groups) nested deeper than
// this below the message they started from. Message graphs may contain themselves, and
// input may nest without end; the limit turns both into an ordinary error long before
// the native stack runs out, and whatever decodes also encodes.
inline constexpr std::uint64_t kMaxDepth = 100;

// RecursionError "exceeded maximum recursion depth 100 while {doing}".
[[nodiscard, gnu::cold, gnu::noinline]] inline PendingError depth_exceeded(std::string_view doing) {
  return recursion_error("exceeded maximum recursion depth " + std::to_string(kMaxDepth) +
                         " while " + std::string(doing));
}

}  // namespace tx
