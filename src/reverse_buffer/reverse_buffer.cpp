#include "reverse_buffer/reverse_buffer.h"

#include <algorithm>
#include <bit>

namespace tx {

void ReverseBuffer::grow(std::uint64_t additional) {
  // Beyond 2^62 the next power of two would reach 2^63, which no block can have; an
  // output that large is no state the encoder can be in.
  constexpr std::uint64_t kLargestRequest = std::uint64_t{1} << 62;
  const std::uint64_t used = end_ - start_;
  if (additional > kLargestRequest || used + additional > kLargestRequest) {
    fatal("output buffer cannot grow beyond 2^62 bytes");
  }
  const std::uint64_t needed = std::max(used + additional, kMinCapacity);
  const std::uint64_t new_capacity = std::bit_ceil(needed);

  // Running out of memory throws std::bad_alloc, which the call boundary reports as the
  // internal error; the old block stays owned until the new one exists, so nothing leaks.
  auto block = std::make_unique_for_overwrite<std::byte[]>(new_capacity);
  if (used != 0) std::memcpy(block.get() + (new_capacity - used), data_.get() + start_, used);
  data_ = std::move(block);
  capacity_ = new_capacity;
  end_ = new_capacity;
  start_ = new_capacity - used;
}

Result<Ref> reverse_buffer_to_bytes(ReverseBuffer& buffer) {
  const std::uint64_t n = buffer.size();
  Result<Ref> bytes = owned(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buffer.contents()),
                                                      static_cast<Py_ssize_t>(n)));
  buffer.release();
  return bytes;
}

}  // namespace tx
