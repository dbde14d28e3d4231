// The node index of a pool (see pool_index.h). Guarded by the pool's
// busy_mutex; nothing here is atomic.
#include "pool/pool_index.h"

#include <new>

#include "pool/pool_testing.h"

namespace virelo {

namespace {
constexpr std::size_t first_capacity = 16;
}  // namespace

pool_index::pool_index() noexcept
    : slots_(nullptr), capacity_(0), shift_(64), count_(0) {}

pool_index::~pool_index() { reset(); }

std::size_t pool_index::home(const void* item) const {
  // Fibonacci hashing: the multiplication spreads every bit of the address,
  // including the always-zero low ones of aligned memory, into the top bits
  // that select the slot.
  const std::uint64_t key = reinterpret_cast<std::uintptr_t>(item);
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
}

void pool_index::place(const entry& e) {
  std::size_t i = home(e.item);
  while (slots_[i].item != nullptr) i = (i + 1) & (capacity_ - 1);
  slots_[i] = e;
}

bool pool_index::reserve_one() {
  if ((count_ + 1) * 2 <= capacity_) return true;
  const std::size_t bigger = capacity_ == 0 ? first_capacity : capacity_ * 2;
  if (pool_testing::should_fail(pool_testing::allocation::index)) return false;
  entry* fresh = new (std::nothrow) entry[bigger]();  // every slot empty
  if (fresh == nullptr) return false;

  entry* old = slots_;
  const std::size_t old_capacity = capacity_;
  slots_ = fresh;
  capacity_ = bigger;
  shift_ = 0;
  for (std::size_t c = bigger; c > 1; c >>= 1) ++shift_;
  shift_ = 64 - shift_;
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (old[i].item != nullptr) place(old[i]);
  }
  delete[] old;
  return true;
}

pool_index::entry* pool_index::insert(pool_node* node) {
  std::size_t i = home(node->item);
  while (slots_[i].item != nullptr) i = (i + 1) & (capacity_ - 1);
  slots_[i].item = node->item;
  slots_[i].node = node;
  slots_[i].lent = false;
  ++count_;
  return &slots_[i];
}

pool_index::entry* pool_index::find(const void* item) {
  if (count_ == 0 || item == nullptr) return nullptr;
  // The table is never more than half full, so an empty slot ends every
  // probe sequence.
  for (std::size_t i = home(item);; i = (i + 1) & (capacity_ - 1)) {
    if (slots_[i].item == item) return &slots_[i];
    if (slots_[i].item == nullptr) return nullptr;
  }
}

void pool_index::erase(const void* item) {
  entry* found = find(item);
  if (found == nullptr) return;
  // Backward-shift deletion: later entries of the same probe run move into
  // the hole, so that no search stops early at it and no tombstones build up.
  const std::size_t mask = capacity_ - 1;
  std::size_t hole = static_cast<std::size_t>(found - slots_);
  for (std::size_t j = (hole + 1) & mask; slots_[j].item != nullptr; j = (j + 1) & mask) {
    const std::size_t distance_from_home = (j - home(slots_[j].item)) & mask;
    const std::size_t distance_from_hole = (j - hole) & mask;
    if (distance_from_home >= distance_from_hole) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = entry();
  --count_;
}

void pool_index::reset() {
  delete[] slots_;
  slots_ = nullptr;
  capacity_ = 0;
  shift_ = 64;
  count_ = 0;
}

}  // namespace virelo
