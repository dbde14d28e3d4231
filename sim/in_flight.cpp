/*
 * Records a violation when memory given to DivaSendData changes while the board may still read it.
 * Each call has a queue of blocks, each the module's own pointer with a copy of its bytes. Blocks
 * join at the back and leave at the front when confirmed, or all together when the call closes.
 */
#include "sim/in_flight.h"

#include <cstring>
#include <string>

namespace dssdk_sim {
namespace detail {

namespace {

void check(state& st, void* call, const held_block& block) {
  if (std::memcmp(block.data, block.copy.data(), block.copy.size()) == 0) return;
  st.d.violations.push_back("DivaSendData: block " + std::to_string(block.number) + " of " +
                            st.name_of(call) + " changed at the board before it was sent");
}

}  // namespace

void hold_block(state& st, void* call, const void* data, uint32_t length) {
  if (!st.d.hold_sent || data == nullptr || st.find(call) == nullptr) return;
  auto& blocks = st.d.in_flight[call];
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Numbers run across all calls, so block 3 may be the first one of its call.
  blocks.push_back({bytes, std::vector<uint8_t>(bytes, bytes + length), ++st.d.blocks_held});
}

bool confirm_block(state& st, void* call) {
  if (st.find(call) == nullptr) return false;
  const auto found = st.d.in_flight.find(call);
  if (found == st.d.in_flight.end() || found->second.empty()) return false;
  check(st, call, found->second.front());
  found->second.pop_front();
  return true;
}

void release_blocks(state& st, void* call) {
  if (st.d.in_flight.empty() || st.find(call) == nullptr) return;
  const auto found = st.d.in_flight.find(call);
  if (found == st.d.in_flight.end()) return;
  for (const held_block& block : found->second) check(st, call, block);
  st.d.in_flight.erase(found);
}

// Removes nothing, so a changed block is reported again when it is later confirmed or released.
void check_blocks(state& st) {
  for (const auto& entry : st.d.in_flight) {
    for (const held_block& block : entry.second) check(st, entry.first, block);
  }
}

}  // namespace detail
}  // namespace dssdk_sim
