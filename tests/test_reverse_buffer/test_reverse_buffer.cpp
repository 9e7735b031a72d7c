// Unit test of the encoder's back-filled buffer: its capacity, positions and growth are not
// visible from Python, so they are checked here against an embedded interpreter.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "reverse_buffer/reverse_buffer.h"

namespace {

int g_failures = 0;

// The do/while wrapper makes the macro a single statement, so it can be the body of an unbraced
// for loop. A failed check is counted and the test carries on, so one run reports every failed
// check it reaches.
#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++g_failures;                                                          \
    }                                                                        \
  } while (0)

// Copies the bytes out, so the result outlives later writes to the buffer. A buffer without memory
// gives a null pointer and becomes an empty vector.
std::vector<unsigned char> contents(const tx::ReverseBuffer& b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.contents());
  return p ? std::vector<unsigned char>(p, p + b.size()) : std::vector<unsigned char>();
}

std::vector<unsigned char> varint_of(std::uint64_t v) {
  tx::ReverseBuffer b;
  b.write_varint(v);
  return contents(b);
}

void test_new_buffer_owns_nothing() {
  tx::ReverseBuffer b;
  CHECK(b.capacity() == 0 && b.start() == 0 && b.end() == 0 && b.size() == 0);
  CHECK(b.contents() == nullptr);
}

void test_first_byte_allocates_128() {
  tx::ReverseBuffer b;
  b.write_byte(0x2A);
  // The byte goes into the last place of the block, index 127, and start moves down from 128 to
  // it.
  CHECK(b.capacity() == 128 && b.end() == 128 && b.start() == 127 && b.size() == 1);
  CHECK(contents(b) == std::vector<unsigned char>{0x2A});
}

// Both sides of the minimum capacity: 129 bytes round up to a block of 256 and leave 256 - 129 =
// 127 free, while 128 bytes fill the smallest block exactly, so start reaches 0 without a second
// growth.
void test_first_write_sizes() {
  std::string s129(129, 'a'), s128(128, 'b');
  tx::ReverseBuffer big;
  big.write_bytes(s129.data(), s129.size());
  CHECK(big.capacity() == 256 && big.start() == 127);
  tx::ReverseBuffer exact;
  exact.write_bytes(s128.data(), s128.size());
  CHECK(exact.capacity() == 128 && exact.start() == 0);
}

void test_growth_moves_the_used_bytes_to_the_end() {
  tx::ReverseBuffer b;
  std::vector<unsigned char> old(100), fresh(30);
  for (int i = 0; i < 100; ++i) old[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 30; ++i) fresh[i] = static_cast<unsigned char>(200 + i);
  b.write_bytes(old.data(), old.size());
  CHECK(b.capacity() == 128 && b.start() == 28);
  b.write_bytes(fresh.data(), fresh.size());
  // Only 28 bytes were free, so 30 more force growth: 100 + 30 = 130 rounds up to 256, and start
  // is 256 - 130 = 126.
  CHECK(b.capacity() == 256 && b.end() == 256 && b.start() == 126 && b.size() == 130);
  // Later writes stand in front of earlier ones, so the expected order is the reverse of the order
  // of the calls.
  std::vector<unsigned char> expected = fresh;
  expected.insert(expected.end(), old.begin(), old.end());
  CHECK(contents(b) == expected);
  // the old bytes sit at 156..255, the new ones at 126..155
  const auto* base = reinterpret_cast<const unsigned char*>(b.contents()) - b.start();
  CHECK(std::memcmp(base + 156, old.data(), 100) == 0);
  CHECK(std::memcmp(base + 126, fresh.data(), 30) == 0);
}

void test_each_growth_at_least_doubles() {
  tx::ReverseBuffer b;
  std::uint64_t last = 0;
  int growths = 0;
  for (int i = 0; i < 100000; ++i) {
    b.write_byte(static_cast<std::uint8_t>(i));
    if (b.capacity() != last) {
      // The first allocation has no earlier capacity to compare with, hence the test for zero.
      CHECK(last == 0 || b.capacity() == 2 * last);
      last = b.capacity();
      ++growths;
    }
  }
  // The first allocation gives 128 and ten doublings give 128 * 1024 = 131072, which makes eleven
  // growths.
  CHECK(b.capacity() == 131072 && growths == 11 && b.size() == 100000);
  const auto c = contents(b);
  // The last byte written is at the front, cut to eight bits (99999 becomes 159), and the first
  // one, 0, is at the back.
  CHECK(c.front() == static_cast<unsigned char>(99999) && c.back() == 0);
}

void test_varints() {
  using V = std::vector<unsigned char>;
  CHECK(varint_of(0) == V{0x00});
  CHECK(varint_of(127) == V{0x7F});
  CHECK(varint_of(128) == (V{0x80, 0x01}));
  // The low seven bits of 300 are 0x2C, stored as 0xAC with the continuation bit; the rest, 300 >>
  // 7, is 2.
  CHECK(varint_of(300) == (V{0xAC, 0x02}));
  CHECK(varint_of(16383) == (V{0xFF, 0x7F}));
  CHECK(varint_of(16384) == (V{0x80, 0x80, 0x01}));
  // Bit 63 falls alone into the tenth group of seven, so nine empty groups carrying only the
  // continuation bit come before the final 1.
  V top(9, 0x80);
  top.push_back(0x01);
  CHECK(varint_of(std::uint64_t{1} << 63) == top);
  V all(9, 0xFF);
  all.push_back(0x01);
  CHECK(varint_of(~std::uint64_t{0}) == all);
  // 63 bits fill exactly nine groups, (63 + 6) / 7 = 9; one more bit would need a tenth byte.
  CHECK(varint_of((std::uint64_t{1} << 63) - 1).size() == 9);
}

void test_fixed_width_and_order() {
  using V = std::vector<unsigned char>;
  tx::ReverseBuffer b;
  b.write_byte(0xEE);
  b.write_fixed32(1);
  // The fixed value is stored low byte first and lands in front of the byte written before it.
  CHECK(contents(b) == (V{0x01, 0x00, 0x00, 0x00, 0xEE}));
  tx::ReverseBuffer c;
  c.write_fixed64(0x0102030405060708ULL);
  CHECK(contents(c) == (V{8, 7, 6, 5, 4, 3, 2, 1}));
  tx::ReverseBuffer d;
  d.write_bytes("A", 1);
  d.write_bytes("B", 1);
  // A write of no bytes must leave the contents as they are.
  d.write_bytes("", 0);
  CHECK(contents(d) == (V{'B', 'A'}));
}

void test_claimed_run_is_filled_in_place() {
  using V = std::vector<unsigned char>;
  // A claim on an empty buffer allocates as a write of that size would.
  tx::ReverseBuffer b;
  std::byte* run = b.claim_front(12);
  // 128 - 12 = 116, and the claimed bytes count towards the size before they are filled.
  CHECK(b.capacity() == 128 && b.start() == 116 && b.size() == 12);
  CHECK(run == b.contents());
  tx::ReverseBuffer::store_fixed32(run, 0x04030201u);
  // Starts four bytes in, just after the first value. The two constants are chosen so that each
  // stored byte equals its position plus one, which shows up any swap or gap.
  tx::ReverseBuffer::store_fixed64(run + 4, 0x0C0B0A0908070605ULL);
  CHECK(contents(b) == (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // Claimed bytes go in front of what was there, like any write.
  b.write_byte(0xEE);
  CHECK(contents(b).front() == 0xEE && contents(b).size() == 13);

  // A claim that does not fit grows the block; the old contents follow the claimed run.
  tx::ReverseBuffer c;
  std::vector<unsigned char> old(100, 0x5A);
  c.write_bytes(old.data(), old.size());
  std::byte* big = c.claim_front(64);
  // After 100 bytes only 28 are free, so the claim of 64 grows the block to 256, and start is 256
  // - 164 = 92.
  CHECK(c.capacity() == 256 && c.start() == 92 && c.size() == 164);
  CHECK(big == c.contents());
  for (int i = 0; i < 8; ++i) tx::ReverseBuffer::store_fixed64(big + 8 * i, static_cast<std::uint64_t>(i));
  const auto got = contents(c);
  // Each value fits in its lowest byte, which little-endian order puts first, so the eighth byte
  // is zero.
  for (int i = 0; i < 8; ++i) CHECK(got[8 * i] == i && got[8 * i + 7] == 0);
  CHECK(std::vector<unsigned char>(got.begin() + 64, got.end()) == old);

  // An empty claim on a new buffer allocates nothing.
  tx::ReverseBuffer d;
  (void)d.claim_front(0);
  CHECK(d.capacity() == 0 && d.size() == 0 && d.contents() == nullptr);
}

void test_to_bytes_copies_and_releases() {
  tx::ReverseBuffer empty;
  tx::Result<tx::Ref> r = tx::reverse_buffer_to_bytes(empty);
  // An empty buffer has null contents and length 0, from which Python still makes a valid empty
  // bytes object.
  CHECK(r.ok() && PyBytes_Size(r.value().get()) == 0);
  CHECK(empty.capacity() == 0);

  tx::ReverseBuffer b;
  b.write_bytes("xyz", 3);
  // Written last, so its two bytes come before "xyz", five bytes in total.
  b.write_varint(300);
  tx::Result<tx::Ref> s = tx::reverse_buffer_to_bytes(b);
  CHECK(s.ok());
  char* p = nullptr;
  Py_ssize_t n = 0;
  CHECK(PyBytes_AsStringAndSize(s.value().get(), &p, &n) == 0);
  CHECK(n == 5 && std::memcmp(p, "\xAC\x02xyz", 5) == 0);
  // The bytes object checked above has its own copy, so the buffer can be back in its initial
  // state while that object is still in use.
  CHECK(b.capacity() == 0 && b.size() == 0 && b.contents() == nullptr);
}

}  // namespace

int main() {
  // The interpreter must be running before any bytes object is made. The objects are held by
  // locals of the last test, so they are gone before finalization.
  Py_Initialize();
  test_new_buffer_owns_nothing();
  test_first_byte_allocates_128();
  test_first_write_sizes();
  test_growth_moves_the_used_bytes_to_the_end();
  test_each_growth_at_least_doubles();
  test_varints();
  test_fixed_width_and_order();
  test_claimed_run_is_filled_in_place();
  test_to_bytes_copies_and_releases();
  // A failed shutdown counts as a failure too, so it has to come before the total is tested.
  if (Py_FinalizeEx() < 0) ++g_failures;
  if (g_failures != 0) {
    std::fprintf(stderr, "%d check(s) failed\n", g_failures);
    return 1;
  }
  std::puts("reverse buffer: all checks passed");
  return 0;
}
