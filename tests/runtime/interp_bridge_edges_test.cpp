// The bridge's edge ring: a control transfer already among the newest eight records is counted
// there, any other is appended. The ring's writer answers the usual cases without a search; this
// checks it against a plain model of that rule over long mixed sequences of transfers.
#include <gtest/gtest.h>

#include <vector>

#include "machine/snes.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"

namespace {

struct Edge {
  uint32_t from, to;
  uint8_t kind;
};

// The rule, written plainly: search the newest eight records from the newest back.
struct Model {
  std::vector<InterpEdgeRecord> records;
  void record(const Edge &e, uint8_t opcode, uint16_t s, int32_t frame) {
    size_t n = records.size();
    for (size_t k = 1; k <= 8 && k <= n; k++) {
      InterpEdgeRecord &r = records[n - k];
      if (r.from_pc24 == e.from && r.to_pc24 == (e.to & 0xFFFFFF) && r.kind == e.kind) {
        r.count++;
        r.last_frame = frame;
        return;
      }
    }
    records.push_back({e.from, e.to & 0xFFFFFF, frame, frame, 1, s, e.kind, opcode});
  }
};

uint32_t next_random(uint32_t *state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

TEST(BridgeEdgeRing, CountsOnlyAmongTheNewestEightAndAppendsOtherwise) {
  // Loops that pass 1 to 12 transfers in turn (the ones past eight never find themselves), pairs
  // that differ only in the kind or one address, and random picks from a small pool.
  std::vector<Edge> pool;
  for (uint32_t i = 0; i < 12; i++)
    pool.push_back({0x008000u + i * 0x10, 0x008100u + i * 0x20, (uint8_t)(1 + i % 7)});
  pool.push_back({0x008000u, 0x008100u, 2});       // pool[0] with another kind
  pool.push_back({0x008000u, 0x008101u, 1});       // pool[0] to another address
  pool.push_back({0x018000u, 0x008100u, 1});       // pool[0] from another bank
  pool.push_back({0x008000u, 0x01008100u, 1});     // pool[0], the target beyond 24 bits
  for (uint32_t seed : {1u, 7u, 1234u}) {
    SCOPED_TRACE(seed);
    bridge_rings_clear();
    snes_frame_counter = 0;
    Model model;
    uint32_t state = seed;
    for (int phase = 0; phase < 200; phase++) {
      uint32_t mode = next_random(&state) % 3;
      uint32_t width = 1 + next_random(&state) % 12;
      uint32_t base = next_random(&state) % (uint32_t)pool.size();
      int passes = 1 + (int)(next_random(&state) % 6);
      for (int pass = 0; pass < passes; pass++) {
        for (uint32_t k = 0; k < width; k++) {
          const Edge &e = mode == 2 ? pool[next_random(&state) % pool.size()] : pool[(base + k) % pool.size()];
          uint8_t opcode = (uint8_t)next_random(&state);
          uint16_t s = (uint16_t)next_random(&state);
          if (next_random(&state) % 16 == 0)
            snes_frame_counter++;
          bridge_edge_record(e.from, e.to, e.kind, opcode, s);
          model.record(e, opcode, s, (int32_t)snes_frame_counter);
        }
      }
    }
    ASSERT_EQ(interp_bridge_edge_total(), model.records.size());
    EXPECT_GT(model.records.size(), 100u);
    for (size_t i = 0; i < model.records.size(); i++) {
      InterpEdgeRecord got;
      ASSERT_TRUE(interp_bridge_edge_get(i, &got));
      const InterpEdgeRecord &want = model.records[i];
      ASSERT_EQ(got.from_pc24, want.from_pc24) << "record " << i;
      ASSERT_EQ(got.to_pc24, want.to_pc24) << "record " << i;
      ASSERT_EQ(got.kind, want.kind) << "record " << i;
      ASSERT_EQ(got.count, want.count) << "record " << i;
      ASSERT_EQ(got.first_frame, want.first_frame) << "record " << i;
      ASSERT_EQ(got.last_frame, want.last_frame) << "record " << i;
      ASSERT_EQ(got.s, want.s) << "record " << i;
      ASSERT_EQ(got.opcode, want.opcode) << "record " << i;
    }
  }
  bridge_rings_clear();
  snes_frame_counter = 0;
}

}  // namespace
