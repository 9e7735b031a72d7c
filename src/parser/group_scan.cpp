/*
 * Walks a group's body one tag at a time until the end tag that closes the opening number. A start
 * tag pushes its field number, an end tag must equal the top of the stack and pops it, and other
 * records are stepped over without being decoded. The caller's view itself moves along, and an
 * error return does not rewind it.
 */
#include "parser/group_scan.h"

#include <array>
#include <vector>

#include "descriptor/scalar_type.h"
#include "parser/skip_field.h"

namespace tx {

namespace {

// Open group numbers, innermost last. Shallow nesting stays in the inline array; deeper
// nesting spills to the heap.
class GroupStack {
 public:
  explicit GroupStack(std::uint32_t first) { push(first); }

  void push(std::uint32_t n) {
    if (size_ < inline_.size()) {
      inline_[size_++] = n;
      return;
    }
    spill_.push_back(n);
    ++size_;
  }
  [[nodiscard]] std::uint32_t top() const noexcept {
    // The first eight numbers sit in inline_; the ninth goes to spill_, so size_ 9 reads
    // spill_.back() and size_ 8 reads inline_[7].
    return size_ <= inline_.size() ? inline_[size_ - 1] : spill_.back();
  }
  void pop() noexcept {
    if (size_ > inline_.size()) spill_.pop_back();
    --size_;
  }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

 private:
  std::array<std::uint32_t, 8> inline_{};
  std::vector<std::uint32_t> spill_;
  std::size_t size_ = 0;
};

}  // namespace

Result<InputView> scan_group(std::uint32_t tag, InputView& view) {
  const InputView::Mark content_start = view.mark();
  // Seeding the stack with the opening number keeps top() valid until the loop returns; tag 0x0b
  // gives group 1.
  GroupStack open(tag >> 3);
  for (;;) {
    if (view.empty()) return unterminated_group();
    const InputView::Mark tag_start = view.mark();
    std::uint32_t t = 0;
    if (!view.read_tag(t)) return invalid_varint();
    const std::uint32_t n = t >> 3;
    const WireType w = wire_type_of(t);
    switch (w) {
      case WireType::kStartGroup:
        open.push(n);
        break;
      case WireType::kEndGroup:
        if (n != open.top()) return mismatched_group_end(open.top(), n);
        open.pop();
        if (open.empty()) return view.slice(content_start, tag_start);
        break;
      default:
        TX_TRY(skip_flat_value(w, view));
        break;
    }
  }
}

}  // namespace tx
