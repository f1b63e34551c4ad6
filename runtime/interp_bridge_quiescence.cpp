// The checks that quiescent and scheduler runs of the bridge make at the head of a step: the
// work-RAM wait fast path, the V-blank status-wait fast-forward, the quiescence detector with its
// idle-loop fast-forward (the lean runs' detector sits with their step loop in interp_bridge.cpp,
// which calls it at every step), and the poll gate, yield-flag test and nested hand-off of
// scheduler runs.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/recomp_hw.h"
#include "runtime/recomp_stack.h"

enum { kMasterPerFrame = 357368, kMasterPerLine = 1364 };

// ---- the work-RAM wait fast path at $C0:84B2 (LDA $D9 / BEQ) ----

int s_d9_loop_present = -1;

// Returns -1 to go on with the normal step, or the run's result.
int32_t d9_fast_path(Run &r) {
  CpuState *cpu = r.cpu;
  Interp816 &ip = r.ip;
  if (s_sw.noD9ff || !g_snes || ip.i || s_interp_bus_timing_active || !ip.m || ip.e || ip.K != 0xC0 ||
      (ip.PC != 0x84B2 && ip.PC != 0x84B4) || !g_snes->vIrqEnabled || g_snes->vTime != 216 || ip.D != 0)
    return -1;
  if (s_d9_loop_present < 0) {
    s_d9_loop_present = bridge_bus_read(cpu, 0xC084B2) == 0xA5 && bridge_bus_read(cpu, 0xC084B3) == 0xD9 &&
                        bridge_bus_read(cpu, 0xC084B4) == 0xF0 && bridge_bus_read(cpu, 0xC084B5) == 0xFC;
  }
  if (!s_d9_loop_present)
    return -1;
  auto advance = [&](uint32_t cycles, uint32_t master) {
    cpu->cycles += cycles;
    cpu->master_clock += master;
    cpu->block_master_clock = cpu->master_clock;
    sync_machine(cpu);
    pend_apu(cpu, master);
  };
  for (;;) {
    if (!ip.i && g_snes->irqFlag) {
      bridge_set_resume(kResumeD9Irq, run_pc(r), ip.S);
      return end_run(r, 1);
    }
    if (s_lle_master_deadline && cpu->master_clock >= s_lle_master_deadline) {
      bridge_set_resume(kResumeD9Deadline, run_pc(r), ip.S);
      return end_run(r, 1);
    }
    if (ip.PC == 0x84B2) {
      advance(3, 18);
      // LDA $D9 with D = 0 reads work RAM $0000D9.
      uint8_t v = cpu->ram[0xD9];
      ip.A = (uint16_t)((ip.A & 0xFF00) | v);
      ip.z = v == 0;
      ip.n = v >> 7;
      ip.PC = 0x84B4;
      if (!ip.i && g_snes->irqFlag) {
        bridge_set_resume(kResumeD9Irq, 0xC084B4, ip.S);
        return end_run(r, 1);
      }
      if (s_lle_master_deadline && cpu->master_clock >= s_lle_master_deadline) {
        bridge_set_resume(kResumeD9Deadline, 0xC084B4, ip.S);
        return end_run(r, 1);
      }
    }
    if (ip.z) {
      advance(3, 18);
      ip.PC = 0x84B2;
      continue;
    }
    advance(2, 12);
    ip.PC = 0x84B6;
    return -1;
  }
}

// ---- the V-blank status-wait fast-forward ----

static const uint32_t k_vff_pcs[22] = {
    0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
    0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
    0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553};

void vblank_fast_forward(Run &r) {
  CpuState *cpu = r.cpu;
  uint32_t pc = run_pc(r);
  // Every listed wait sits in banks $C0-$CC.
  if (!g_snes || r.ip.i || s_lle_master_deadline || r.ip.K < 0xC0 || r.ip.K > 0xCC)
    return;
  bool listed = false;
  for (uint32_t p : k_vff_pcs)
    listed |= p == pc;
  if (!listed || s_sw.noVblankFf)
    return;
  uint64_t intra = cpu->master_clock % kMasterPerFrame;
  if (s_sw.vffLog)
    fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
            (int)snes_frame_counter, pc, (unsigned long long)cpu->master_clock, (unsigned long long)intra,
            g_snes->vPos, g_snes->hPos, (unsigned long long)g_snes->masterClock,
            (unsigned long long)s_apu_pending_master);
  if (snes_frame_counter <= 10 || g_snes->hIrqEnabled)
    return;
  uint8_t b0 = peek_code(cpu, pc), b1 = peek_code(cpu, (pc & 0xFF0000) | ((pc + 1) & 0xFFFF)),
          b2 = peek_code(cpu, (pc & 0xFF0000) | ((pc + 2) & 0xFFFF));
  uint8_t branch;
  uint64_t pass;
  if (b0 == 0xAD && b1 == 0x12 && b2 == 0x42) {
    branch = peek_code(cpu, (pc & 0xFF0000) | ((pc + 3) & 0xFFFF));
    pass = 42;
  } else if (b0 == 0xAF && b1 == 0x12 && b2 == 0x42) {
    branch = peek_code(cpu, (pc & 0xFF0000) | ((pc + 4) & 0xFFFF));
    pass = 48;
  } else {
    return;
  }
  uint32_t v = g_snes->vPos;
  uint64_t skip = 0;
  if (branch == 0x10 && v > 0 && v < 225) {
    uint32_t vt = g_snes->vTime;
    if (g_snes->vIrqEnabled && v < vt && vt < 225) {
      if (intra < (uint64_t)vt * kMasterPerLine)
        skip = (uint64_t)vt * kMasterPerLine - intra - 1;
      else
        return;
    } else if (pass <= 306900 - intra) {
      skip = 306899 + pass - intra;
    } else {
      return;
    }
  } else if (branch == 0x30 && v >= 225 && v <= 261) {
    if (!g_snes->vIrqEnabled || g_snes->vTime < v || g_snes->vTime > 261)
      skip = kMasterPerFrame - intra;
    else
      return;
  } else {
    return;
  }
  if (pass > skip)
    return;
  uint64_t target = cpu->master_clock + skip - (skip % pass);
  if (target <= cpu->master_clock)
    return;
  uint64_t d = target - cpu->master_clock;
  if (s_sw.vffLog)
    fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
            (int)snes_frame_counter, pc, (unsigned long long)cpu->master_clock, g_snes->vPos, g_snes->hPos,
            (unsigned long long)d, (unsigned long long)target, (unsigned long long)skip);
  // The skipped time reaches the APU in large chunks; what does not fit stays pending.
  s_apu_pending_master += d;
  for (int chunk = 0; chunk < 64 && s_apu_pending_master; chunk++) {
    uint64_t whole = s_apu_pending_master;
    uint64_t part = whole > 188220 ? 188220 : whole;
    s_apu_pending_master = part;
    bridge_apu_flush_or_discard(cpu);
    s_apu_pending_master = whole - part;
  }
  cpu->master_clock = target;
  snes_sync_master_clock(g_snes, target);
}

// ---- quiescence detector and idle-loop fast-forward ----

static void capture_state(const Run &r, HistoryRecord &h) {
  const Interp816 &ip = r.ip;
  h.regs = (uint64_t)ip.A | (uint64_t)ip.X << 16 | (uint64_t)ip.Y << 32 | (uint64_t)ip.S << 48;
  h.place = (uint64_t)ip.D | (uint64_t)ip.DB << 16 | (uint64_t)ip.K << 24 | (uint64_t)ip.e << 32 |
            (uint64_t)ip.PC << 40;
  memcpy(&h.flags, &ip.c, 8);
  h.write = g_interp_bridge_write_epoch;
  h.continuous = s_interp_continuous_read_epoch;
  h.idleLive = s_interp_idle_live_epoch;
  h.volatileRead = s_interp_volatile_read_epoch;
  h.step = r.step;
}

static bool same_regs(const HistoryRecord &a, const HistoryRecord &b) {
  return a.place == b.place && a.regs == b.regs && a.flags == b.flags && a.write == b.write;
}

// The bucket hashes only fields that a match compares, so that every record that can match lies
// in the bucket of the current state. With idle polls registered a match may ignore the
// continuous-read epoch, so the idle-live epoch (equal whenever the continuous one is) stands in.
// Without them the continuous one is hashed, so that the many passes of a live poll, which differ
// only in it, spread over the buckets instead of piling up in one.
template <bool HashContinuous>
static uint64_t state_hash(const HistoryRecord &h) {
  // Independent products, so that the multiplications overlap instead of waiting on each other.
  uint64_t x = h.place * 0x9E3779B97F4A7C15ull + h.regs * 0xC2B2AE3D27D4EB4Full +
               h.flags * 0x165667B19E3779F9ull + h.write * 0xD6E8FEB86659FD93ull +
               (HashContinuous ? h.continuous : h.idleLive) * 0xFF51AFD7ED558CCDull;
  x ^= x >> 29;
  x *= 0x9E3779B97F4A7C15ull;
  return x;
}
static void store_history(Run &r, const HistoryRecord &h, uint64_t hash) {
  const uint32_t bucket = hash_bucket(hash);
  int slot = (int)((uint32_t)r.step % 64);
  if (r.slotBucket[slot] != 255)
    r.bucketMask[r.slotBucket[slot]] &= ~(1ull << slot);
  r.hist[slot] = h;
  r.slotBucket[slot] = (uint8_t)bucket;
  r.slotHash[slot] = hash;
  r.bucketMask[bucket] |= 1ull << slot;
}

static bool dma_hdma_to_ppu_window(void) {
  if (!g_snes || !g_snes->dma)
    return false;
  for (int c = 0; c < 8; c++) {
    const DmaChannel &ch = g_snes->dma->channel[c];
    if (ch.hdmaActive && !ch.terminated && ch.bAdr >= 0x7D && ch.bAdr <= 0x83)
      return true;
  }
  return false;
}

// Replays a recorded idle loop's cost round and round up to the cap or the deadline. Returns -1
// when the loop does not qualify, else the run's result.
static int32_t idle_loop_fast_forward(Run &r, const HistoryRecord &match) {
  int32_t len = r.step - match.step;
  if (!s_lle_master_deadline || len < 1 || len > 32)
    return -1;
  bool polls = false, anyIrqOpen = !r.ip.i;
  for (int32_t k = 0; k < len; k++) {
    const HistoryRecord &h = r.hist[(uint32_t)(r.step - 1 - k) % 64];
    for (int i = 0; i < s_idle_poll_count; i++)
      polls |= (hist_pc(h) & 0x7FFFFF) == s_idle_poll_pcs[i];
    anyIrqOpen |= !((h.flags >> 32) & 1);  // the i byte
  }
  if (!polls || !g_snes || !g_snes->cart)
    return -1;
  Cart *cart = g_snes->cart;
  if (cart->superfx || cart->cx4 || cart->sa1 || dma_hdma_to_ppu_window())
    return -1;
  if (anyIrqOpen && (g_snes->hIrqEnabled || g_snes->vIrqEnabled))
    return -1;
  CpuState *cpu = r.cpu;
  int32_t k = 0;
  for (;;) {
    if (r.step >= s_sw.stepCap || cpu->master_clock >= s_lle_master_deadline)
      break;
    const CostRecord &c = r.cost[(uint32_t)(match.step + (k % len)) % 64];
    cpu->cycles += c.cycles;
    cpu->master_clock += c.master;
    cpu->open_bus = c.openBus;
    g_interp_bridge_steps++;
    snes_refresh_charge();
    pend_apu(cpu, c.master);
    r.step++;
    k++;
  }
  const HistoryRecord &at = r.hist[(uint32_t)(match.step + (k % len)) % 64];
  Interp816 &ip = r.ip;
  ip.A = (uint16_t)at.regs;
  ip.X = (uint16_t)(at.regs >> 16);
  ip.Y = (uint16_t)(at.regs >> 32);
  ip.S = (uint16_t)(at.regs >> 48);
  ip.D = (uint16_t)at.place;
  ip.DB = (uint8_t)(at.place >> 16);
  ip.K = (uint8_t)(at.place >> 24);
  ip.e = (uint8_t)((at.place >> 32) & 1);
  ip.PC = (uint16_t)(at.place >> 40);
  memcpy(&ip.c, &at.flags, 8);
  cpu->block_master_clock = cpu->master_clock;
  sync_machine(cpu);
  if (cpu->master_clock >= s_lle_master_deadline) {
    bridge_set_resume(kResumeDeadline, hist_pc(at), ip.S);
    return end_run(r, 1);
  }
  if (!r.isInterrupt)
    bridge_set_resume(kResumeStepCap, run_pc(r), ip.S);
  return end_run(r, 0);
}

// Returns -1 to go on, else the run's result. HashContinuous: the run has no idle polls.
template <bool HashContinuous>
int32_t quiescence_check(Run &r) {
  HistoryRecord cur;
  capture_state(r, cur);
  cur.quietCount = 0;
  cur.idleCount = 0;
  const uint64_t hash = state_hash<HashContinuous>(cur);
  const uint32_t bucket = hash_bucket(hash);
  // Newest record first: a repeat counts from the last visit of the same state, so that the third
  // visit ends the run (from the oldest one, every visit would count 1 until that record fell out
  // of the history 64 steps later). Rotating by the slot about to be written puts the history in
  // age order, the newest in the top bit.
  const uint32_t base = (uint32_t)r.step % 64;
  uint64_t mask = r.bucketMask[bucket];
  mask = base ? (mask >> base | mask << (64 - base)) : mask;
  bool triedIdle = false;
  while (mask) {
    int age = 63 - __builtin_clzll(mask);
    mask &= ~(1ull << age);
    int slot = (int)((base + (uint32_t)age) % 64);
    // Without idle polls every hashed field must be equal for any match below, so a record whose
    // full hash differs cannot match. (With them a quiet match compares the continuous epoch but
    // the hash holds the idle-live one, so the test would not be exact there.)
    if (HashContinuous && r.slotHash[slot] != hash)
      continue;
    const HistoryRecord &h = r.hist[slot];
    int32_t d = r.step - h.step;
    if (h.step == 0 || d <= 0 || d > 256 || !same_regs(h, cur))
      continue;
    if (!HashContinuous && s_idle_poll_count && h.idleLive == cur.idleLive && h.volatileRead == cur.volatileRead) {
      if (!triedIdle) {
        triedIdle = true;
        if (h.idleCount + 1 >= 2) {
          int32_t res = idle_loop_fast_forward(r, h);
          if (res >= 0)
            return res;
        }
      }
      cur.idleCount = (uint8_t)(h.idleCount + 1);
      continue;
    }
    if (h.continuous != cur.continuous)
      continue;
    cur.quietCount = (uint8_t)(h.quietCount + 1);
    if (cur.quietCount >= 2) {
      bridge_set_resume(kResumeQuiescent, hist_pc(cur), r.ip.S);
      s_lle_quiescent_yield = 1;
      return end_run(r, 1);
    }
    break;
  }
  store_history(r, cur, hash);
  return -1;
}
// The run loop's full path checks runs that may have idle polls.
template int32_t quiescence_check<false>(Run &r);

// ---- scheduler checks ----

static int32_t cooperative_yield(Run &r, uint8_t site, uint32_t pc) {
  if (r.owner && !r.quiescent)
    bridge_set_resume(site, pc, r.ip.S);
  else
    arm_unwind_to_enclosing(site, pc, false, r.ip.S);
  return end_run(r, 1);
}

int32_t scheduler_checks(Run &r) {
  CpuState *cpu = r.cpu;
  uint32_t pc = run_pc(r);
  bool schedRun = r.owner && !r.quiescent;
  bool nestedInSched = !r.owner && s_interp_bridge_depth >= 2 && s_sched_yield_pc && s_sched_yield_pc != 0xFFFFFFFEu;
  if (!s_sw.noPollGate && (schedRun || nestedInSched) && r.fetched >= 1) {
    if ((r.prevPc >> 16) == (pc >> 16) && r.prevPc > pc && r.prevPc - pc >= 1 && r.prevPc - pc <= 64) {
      PollRecord *rec = nullptr;
      for (PollRecord &p : r.poll)
        if (p.used && p.pc == pc)
          rec = &p;
      const Interp816 &ip = r.ip;
      uint8_t f[9] = {ip.c, ip.z, ip.v, ip.n, ip.i, ip.d, ip.x, ip.m, ip.e};
      if (rec && r.step - rec->step <= 256 && r.step >= rec->step && rec->A == ip.A && rec->X == ip.X &&
          rec->Y == ip.Y && rec->S == ip.S && rec->D == ip.D && rec->DB == ip.DB && rec->K == ip.K &&
          !memcmp(rec->f, f, 9) && rec->write == g_interp_bridge_write_epoch &&
          rec->volatileRead == s_interp_volatile_read_epoch)
        return cooperative_yield(r, kResumeStablePoll, pc);
      if (!rec) {
        rec = &r.poll[r.pollNext];
        r.pollNext = (r.pollNext + 1) % 4;
      }
      *rec = PollRecord{pc, ip.A, ip.X, ip.Y, ip.S, ip.D, ip.DB, ip.K, {}, g_interp_bridge_write_epoch,
                        s_interp_volatile_read_epoch, r.step, 1};
      memcpy(rec->f, f, 9);
    }
    uint8_t op = peek_code(cpu, pc);
    if (op == 0xF0 && r.ip.z) {
      int8_t off = (int8_t)peek_code(cpu, (pc & 0xFF0000) | ((pc + 1) & 0xFFFF));
      static const uint8_t wait[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
      bool match = off < 0;
      for (int i = 0; match && i < 8; i++)
        match = peek_code(cpu, (pc & 0xFF0000) | ((pc - 8 + i) & 0xFFFF)) == wait[i];
      if (match)
        return cooperative_yield(r, kResumeJoypadWait, (pc & 0xFF0000) | ((pc + 2 + off) & 0xFFFF));
    }
  }
  if (schedRun && (pc & 0x7FFFFF) == ((uint32_t)r.sched & 0x7FFFFF)) {
    uint8_t flag = cpu_read8(cpu, 0, s_sched_yield_flag_addr);
    uint8_t bytes[5];
    for (int i = 0; i < 5; i++)
      bytes[i] = peek_code(cpu, (pc & 0xFF0000) | ((pc + i) & 0xFFFF));
    bool spin = bytes[0] == 0xAD && bytes[1] == (uint8_t)s_sched_yield_flag_addr &&
                bytes[2] == (uint8_t)(s_sched_yield_flag_addr >> 8) && bytes[3] == 0xD0 && bytes[4] == 0xFB;
    if (flag == s_sched_yield_flag_value) {
      bridge_set_resume(kResumeYieldFlag, pc, r.ip.S);
      return end_run(r, 1);
    }
    if (spin) {
      r.ip.m = 1;
      r.ip.DB = r.ip.K;
    }
    if (r.step > 16) {
      static int diagLines;
      if (s_sw.yieldDiag && diagLines < 64) {
        diagLines++;
        fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n",
                pc, flag, s_sched_yield_flag_value, r.ip.m, r.ip.x, r.ip.DB, r.ip.S, r.ip.A, r.ip.z);
      }
      if (spin)
        return end_run(r, 1);
    }
  }
  if (!r.owner && s_lle_sched_depth > 0 && s_interp_bridge_depth >= 2 && s_sched_yield_pc &&
      s_sched_yield_pc != 0xFFFFFFFEu && (pc & 0x7FFFFF) == (s_sched_yield_pc & 0x7FFFFF) &&
      cpu_read8(cpu, 0, s_sched_yield_flag_addr) == s_sched_yield_flag_value) {
    arm_unwind_to_enclosing(kResumeNestedHandoff, pc, false, r.ip.S);
    if (r.traced)
      fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc, r.ip.S,
              s_sched_yield_flag_value, s_lle_unwind_owner_depth);
    return end_run(r, 1);
  }
  return -1;
}
