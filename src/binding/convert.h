// Conversions of Python objects that follow the extension's fixed rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "binding/error.h"

namespace tx {

// True and False as they are; a numpy boolean through its type's __bool__; anything
// else is the type mismatch naming bool.
[[nodiscard]] Result<bool> to_bool(Borrowed obj);

// Integer conversions through the interpreter (which uses __index__), then a range test
// raising "out of range integral type conversion attempted". Beyond 64 bits the
// interpreter's own OverflowError stands.
[[nodiscard]] Result<std::uint32_t> to_u32(Borrowed obj);
[[nodiscard]] Result<std::int32_t> to_i32(Borrowed obj);
[[nodiscard]] Result<std::int64_t> to_i64(Borrowed obj);
// The interpreter's unsigned conversion: negative numbers and numbers beyond 64 bits
// raise its OverflowError.
[[nodiscard]] Result<std::uint64_t> to_u64(Borrowed obj);

// New objects from native values; the interpreter failing here is fatal.
[[nodiscard]] Ref new_int(std::int64_t v);
[[nodiscard]] Ref new_uint(std::uint64_t v);
[[nodiscard]] Ref new_str(std::string_view text);
// A new bytes object holding a copy of `size` bytes at `data`.
[[nodiscard]] Ref new_bytes(const void* data, std::size_t size);
// A new bytes object of `size` bytes whose contents the caller writes before anyone else
// sees it.
[[nodiscard]] Ref new_uninitialised_bytes(std::size_t size);
[[nodiscard]] Ref none();

}  // namespace tx
