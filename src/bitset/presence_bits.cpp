#include "bitset/presence_bits.h"

#include <bit>
#include <exception>
#include <thread>

#include "binding/convert.h"

namespace tx {

void PresenceBits::acquire() {
  while (locked_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  if (poisoned_) {
    release();
    fatal("presence set lock is poisoned");
  }
}

void PresenceBits::release() noexcept { locked_.store(false, std::memory_order_release); }

// Holds the set's lock for a scope. Leaving the scope by an exception (a fatal error,
// or the allocator giving up) poisons the set, since the update may be half done.
class PresenceBits::Guard {
 public:
  explicit Guard(PresenceBits& bits) : bits_(bits) { bits_.acquire(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    if (std::uncaught_exceptions() > exceptions_) bits_.poisoned_ = true;
    bits_.release();
  }

 private:
  PresenceBits& bits_;
  int exceptions_ = std::uncaught_exceptions();
};

bool PresenceBits::contains_locked(std::uint32_t number) const noexcept {
  if (dense_) return number < kDenseLimit && (words_[number / 64] >> (number % 64)) & 1U;
  return hashed_ != nullptr && hashed_->count(number) != 0;
}

PresenceBits::HashSet& PresenceBits::hashed_locked() {
  if (!hashed_) hashed_ = std::make_unique<HashSet>();
  return *hashed_;
}

void PresenceBits::insert_locked(std::uint32_t number) {
  if (dense_ && number < kDenseLimit) {
    words_[number / 64] |= std::uint64_t{1} << (number % 64);
    return;
  }
  if (dense_) widen_locked();
  hashed_locked().insert(number);
}

void PresenceBits::erase_locked(std::uint32_t number) noexcept {
  if (dense_) {
    // A dense set cannot hold such a number, so there is nothing to clear.
    if (number < kDenseLimit) words_[number / 64] &= ~(std::uint64_t{1} << (number % 64));
    return;
  }
  if (hashed_) hashed_->erase(number);
}

// Moves the dense bits into a new hash set. If the allocation fails, the guard poisons
// the set, so the half-made form is never read.
void PresenceBits::widen_locked() {
  HashSet& set = hashed_locked();
  for (std::uint32_t w = 0; w < 5; ++w) {
    for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
      set.insert(w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits)));
    }
  }
  for (std::uint64_t& word : words_) word = 0;
  dense_ = false;
}

// A test cannot fail while the lock is held, so it needs no guard: this is the encoder's
// per-field path.
bool PresenceBits::get(std::uint32_t number) {
  acquire();
  const bool present = contains_locked(number);
  release();
  return present;
}

void PresenceBits::set(std::uint32_t number, bool on) {
  if (dense_ && number < kDenseLimit) {
    // A bit of the dense form cannot fail either: the decoder's and assignment's path.
    acquire();
    const std::uint64_t bit = std::uint64_t{1} << (number % 64);
    if (on) {
      words_[number / 64] |= bit;
    } else {
      words_[number / 64] &= ~bit;
    }
    release();
    return;
  }
  Guard g(*this);
  if (on) {
    insert_locked(number);
  } else {
    erase_locked(number);
  }
}

void PresenceBits::merge_from(PresenceBits& source) {
  if (&source == this) {
    // The union with itself is the set itself; taking the lock twice would never end.
    Guard g(*this);
    return;
  }
  Guard dst(*this);
  Guard src(source);  // a poisoned source aborts with `dst` held, poisoning it as well
  if (source.dense_) {
    if (dense_) {
      for (int w = 0; w < 5; ++w) words_[w] |= source.words_[w];
      return;
    }
    for (std::uint32_t w = 0; w < 5; ++w) {
      for (std::uint64_t bits = source.words_[w]; bits != 0; bits &= bits - 1) {
        insert_locked(w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits)));
      }
    }
    return;
  }
  if (source.hashed_) {
    for (std::uint32_t n : *source.hashed_) insert_locked(n);
  }
}

Result<Ref> PresenceBits::to_list() {
  Ref list = expect_new(PyList_New(0), "could not create a list");
  Guard g(*this);
  auto append = [&](std::uint32_t n) -> Status {
    Ref item = new_uint(n);  // fatal on failure, which poisons the set
    return checked(PyList_Append(list.get(), item.get()));
  };
  if (dense_) {
    for (std::uint32_t w = 0; w < 5; ++w) {
      for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        TX_TRY(append(w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits))));
      }
    }
  } else if (hashed_) {
    for (std::uint32_t n : *hashed_) TX_TRY(append(n));
  }
  return list;
}

}  // namespace tx
