// The bridge's read of an APU port, made in one hold of the APU lock when the holds only count, against
// the plain sequence (flush the pending time to the APU, then the whole bus read with its own
// catch-up): the same value, APU, S-DSP output, trace, pacing estimates, epochs, open bus and charge
// after every read of a polling sequence, wherever the APU stands when the read comes.
#include <gtest/gtest.h>

#include <vector>

#include "diag/audio_trace.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "runtime/bridge_fixture.h"
#include "support/upper_hooks.h"

// The program fills the hook records at start-up, before the machine runs; so does this test.
[[maybe_unused]] static const bool kUpperHooksInstalled = (install_machine_hooks_for_tests(), true);

namespace {

enum class Timeline { Extended, Plain, BeforeTheFirstFrame };

struct PortCase {
  const char *name;
  Timeline timeline;
  uint32_t address;          // the port as the CPU addresses it
  uint64_t masterStep;       // master clocks between reads
  uint64_t pendingPerRead;   // master clocks the bridge holds back before each read (0: none)
  bool queueWriteEachRead;   // a CPU port write queued just before each read, due at the present
  uint64_t jumpBeforeFirst;  // master clocks the CPU is ahead of the APU at the first read
  bool observer;             // a read observer that changes the value and looks at the machine
  bool word;                 // a 16-bit read of the port and the next address
};

const PortCase kCases[] = {
    {"a poll every few instructions", Timeline::Extended, 0x002140, 24, 24, false, 0, false, false},
    {"a mirror of port 1 in bank $80", Timeline::Extended, 0x80217D, 30, 30, false, 0, false, false},
    {"nothing pending: the read catches the APU up itself", Timeline::Extended, 0x002141, 40, 0, false, 0, false, false},
    {"the APU already at the present", Timeline::Extended, 0x002142, 0, 24, false, 0, false, false},
    {"a write queued due at the present", Timeline::Extended, 0x002140, 48, 48, true, 0, false, false},
    {"more than a frame behind", Timeline::Extended, 0x002140, 24, 24, false, 400000, false, false},
    {"an observer sees the read", Timeline::Extended, 0x002140, 36, 36, false, 0, true, false},
    {"the catch-up branch of the flush", Timeline::Plain, 0x002140, 24, 24, false, 0, false, false},
    {"before the first frame, time pending", Timeline::BeforeTheFirstFrame, 0x002140, 24, 24, false, 0, false, false},
    {"before the first frame, nothing pending", Timeline::BeforeTheFirstFrame, 0x002141, 24, 0, false, 0, false, false},
    {"word: ports 0 and 1", Timeline::Extended, 0x002140, 30, 30, false, 0, false, true},
    {"word: nothing pending", Timeline::Extended, 0x002142, 30, 0, false, 0, false, true},
    {"word: a write queued due at the present", Timeline::Extended, 0x002140, 48, 48, true, 0, false, true},
    {"word: an observer sees both bytes", Timeline::Extended, 0x812141, 36, 36, false, 0, true, true},
    {"word: the last port and the work-RAM port after it", Timeline::Extended, 0x00217F, 30, 30, false, 0, false, true},
    {"word: the flush's catch-up branch", Timeline::Plain, 0x002140, 24, 24, false, 0, false, true},
};

// What one read leaves behind.
struct After {
  uint16_t value;
  uint8_t openBus, producer;
  uint64_t apuClock, observed, spcPc, queueRead, queueWrite, samples, cartBus;
  uint64_t syncCycles, cpuReadsLogged, spcReads;
  uint64_t mainEstimate, apuEstimate, lastSyncMaster, pending, catchUpMicro;
  uint64_t vol, cont, idle, dyn, busCycles, busMaster;
  int32_t lockDepth;
  bool operator==(const After &) const = default;
};

uint64_t s_observed_clock;
int observer(uint16_t adr, uint8_t *value) {
  // Sees the APU as the read finds it, the pacing estimates the read has counted and whether the
  // APU lock is held around it.
  s_observed_clock = s_observed_clock * 31 + g_snes->apu->apuClock + g_apu_pace_cycles_estimate +
                     (static_cast<uint64_t>(g_apu_lock_depth) << 40);
  *value = static_cast<uint8_t>(*value ^ adr);
  return 0;
}

struct PortRead : BridgeFixture {
  // Boots a fresh machine, places the APU as the case says and polls the port `reads` times.
  // With `plain`, the thread counts as producing audio (with no wait to run): each release of an
  // outermost hold is then a real one, and the read takes the plain sequence.
  std::vector<After> run(const PortCase &c, bool plain, int reads) {
    TearDown();
    SetUp();
    boot();
    Apu *apu = snes->apu;
    rtl_apu_timeline_reset(g_cpu.master_clock);
    if (c.timeline != Timeline::BeforeTheFirstFrame) {
      g_extended_frame_timing = c.timeline == Timeline::Extended ? 1 : 0;
      g_apu_frame_time_valid = 1;
      g_apu_frame_start_master = g_cpu.master_clock;
      g_apu_frame_clock.startMaster = g_cpu.master_clock;
    }
    for (int k = 0; k < 4; k++) g_audio_trace_cpu_read_fresh[k] = 1;
    g_interp_apu_driving = 1;  // as in a bridge run: the APU gets the CPU's time, not the wall clock's
    // Anchor the APU's clock on the guest timeline (a catch-up at a poll does this), then let the
    // CPU run ahead.
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    RtlApuUnlock();
    // Let the boot program get to its wait for the CPU, with $AA/$BB in ports 0 and 1.
    g_cpu.master_clock += 100000;
    s_apu_pending_master = 100000;
    bridge_bus_read(&g_cpu, 0x002140);
    g_cpu.master_clock += c.jumpBeforeFirst;
    if (c.observer) RtlAddApuPortReadObserver(observer);
    host_audio_lock_set_consumer_wait(nullptr);
    g_audio_producer_active = plain ? 1 : 0;
    s_interp_bus_timing_active = 1;
    s_interp_bus_cycles = 0;
    s_interp_bus_master = 0;
    AudioTraceStats base;
    audio_trace_get_stats(&base);
    std::vector<After> out;
    for (int r = 0; r < reads; r++) {
      g_cpu.master_clock += c.masterStep;
      s_apu_pending_master = c.pendingPerRead;
      // The boot program answers $CC in port 0, then each next index.
      if (c.queueWriteEachRead) RtlApuWrite(0x2140, static_cast<uint8_t>(0xCC + r));
      s_observed_clock = 0;
      After a{};
      if (c.word)
        EXPECT_TRUE(bridge_bus_read_word(&g_cpu, c.address, c.address + 1, &a.value));
      else
        a.value = bridge_bus_read(&g_cpu, c.address);
      AudioTraceStats st;
      audio_trace_get_stats(&st);
      a.openBus = g_cpu.open_bus;
      a.producer = static_cast<uint8_t>(g_audio_trace_producer.load());
      a.apuClock = apu->apuClock;
      a.observed = s_observed_clock;
      a.spcPc = apu->spc->pc | static_cast<uint64_t>(apu->spc->a) << 16 | static_cast<uint64_t>(apu->cyclesLeft) << 24;
      a.queueRead = apu->queueRead;
      a.queueWrite = apu->queueWrite;
      a.samples = apu->dsp->ringWrite;
      a.cartBus = snes->cart->cpuBus;
      a.syncCycles = st.sync_port_cycles - base.sync_port_cycles;
      a.cpuReadsLogged = st.cpu_port_reads_logged - base.cpu_port_reads_logged;
      a.spcReads = st.spc_port_reads - base.spc_port_reads;
      a.mainEstimate = g_main_cpu_cycles_estimate;
      a.apuEstimate = g_apu_pace_cycles_estimate;
      a.lastSyncMaster = g_apu_last_sync_master;
      a.pending = s_apu_pending_master;
      a.catchUpMicro = static_cast<uint64_t>(snes->apuCatchUp * 1e6);
      a.vol = s_interp_volatile_read_epoch;
      a.cont = s_interp_continuous_read_epoch;
      a.idle = s_interp_idle_live_epoch;
      a.dyn = s_interp_dynamic_progress_epoch;
      a.busCycles = s_interp_bus_cycles;
      a.busMaster = s_interp_bus_master;
      a.lockDepth = g_apu_lock_depth;
      out.push_back(a);
    }
    s_interp_bus_timing_active = 0;
    g_interp_apu_driving = 0;
    g_audio_producer_active = 0;
    RtlRemoveApuPortReadObserver(observer);
    return out;
  }
  void TearDown() override {
    g_apu_frame_time_valid = 0;
    g_extended_frame_timing = 0;
    BridgeFixture::TearDown();
  }
};

TEST_F(PortRead, OneHoldMatchesFlushThenRead) {
  const int kReads = 40;
  for (const PortCase &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<After> plain = run(c, true, kReads);
    std::vector<After> fast = run(c, false, kReads);
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t r = 0; r < fast.size(); r++) {
      SCOPED_TRACE(r);
      const After &f = fast[r], &p = plain[r];
      EXPECT_EQ(f.value, p.value);
      EXPECT_EQ(f.openBus, p.openBus);
      EXPECT_EQ(f.producer, p.producer);
      EXPECT_EQ(f.apuClock, p.apuClock);
      EXPECT_EQ(f.observed, p.observed);
      EXPECT_EQ(f.spcPc, p.spcPc);
      EXPECT_EQ(f.queueRead, p.queueRead);
      EXPECT_EQ(f.queueWrite, p.queueWrite);
      EXPECT_EQ(f.samples, p.samples);
      EXPECT_EQ(f.cartBus, p.cartBus);
      EXPECT_EQ(f.syncCycles, p.syncCycles);
      EXPECT_EQ(f.cpuReadsLogged, p.cpuReadsLogged);
      EXPECT_EQ(f.spcReads, p.spcReads);
      EXPECT_EQ(f.mainEstimate, p.mainEstimate);
      EXPECT_EQ(f.apuEstimate, p.apuEstimate);
      EXPECT_EQ(f.lastSyncMaster, p.lastSyncMaster);
      EXPECT_EQ(f.pending, p.pending);
      EXPECT_EQ(f.catchUpMicro, p.catchUpMicro);
      EXPECT_EQ(f.vol, p.vol);
      EXPECT_EQ(f.cont, p.cont);
      EXPECT_EQ(f.idle, p.idle);
      EXPECT_EQ(f.dyn, p.dyn);
      EXPECT_EQ(f.busCycles, p.busCycles);
      EXPECT_EQ(f.busMaster, p.busMaster);
      EXPECT_EQ(f.lockDepth, 0);
      EXPECT_EQ(p.lockDepth, 0);
      if (::testing::Test::HasFailure()) return;
    }
    // Every read charges one fast B-bus access a byte.
    const uint64_t bytes = c.word ? 2 : 1;
    EXPECT_EQ(fast.back().busCycles, bytes * kReads);
    EXPECT_EQ(fast.back().busMaster, 6u * bytes * kReads);
  }
}

// The table reaches every outcome of the catch-up: reads that run the APU, reads that find it at
// the present, and the queued write applied by the read that comes when it is due.
TEST_F(PortRead, TheCasesRunTheApuAndFindItThere) {
  std::vector<After> poll = run(kCases[0], false, 8);
  EXPECT_GT(poll.back().syncCycles, 0u);
  // 24 master clocks a read, 8 reads: 192 master clocks, 9 APU cycles at 17,088 per 357,368.
  EXPECT_EQ(poll.back().syncCycles, 192u * 17088u / 357368u);
  std::vector<After> still = run(kCases[3], false, 8);
  EXPECT_EQ(still.back().syncCycles, 0u) << "the master clock never moves";
  std::vector<After> queued = run(kCases[4], false, 4);
  EXPECT_EQ(queued.back().queueRead, queued.back().queueWrite) << "each write applied by its read";
  std::vector<After> mirror = run(kCases[1], false, 1);
  EXPECT_EQ(mirror[0].value, 0xBB) << "port 1 holds the boot program's $BB";
  std::vector<After> word = run(kCases[10], false, 1);
  EXPECT_EQ(word[0].value, 0xBBAA) << "ports 0 and 1 in one read";
  std::vector<After> behind = run(kCases[5], false, 1);
  EXPECT_GT(behind[0].syncCycles, 17088u) << "more than a frame run at one read";
}

int s_waits;
void count_wait(void) { s_waits++; }
bool answer_5a(bool write, uint8_t, uint16_t offset, uint8_t *value) {
  if (write || offset != 0x2140) return false;
  *value = 0x5A;
  return true;
}

// A thread that produces audio waits at the release of each outermost hold of the APU lock: the
// flush's and the read's are two holds, so a read with time pending waits twice. A scripted bus
// answers the port itself. Neither may be folded into one hold.
TEST_F(PortRead, ProducerWaitsAndScriptedBusKeepTheirOwnHolds) {
  run(kCases[0], false, 1);
  host_audio_lock_set_consumer_wait(count_wait);
  g_audio_producer_active = 1;
  struct {
    uint64_t pending;
    int waits;
  } waitCases[] = {{0, 1}, {24, 2}};
  for (const auto &w : waitCases) {
    s_waits = 0;
    g_cpu.master_clock += 24;
    s_apu_pending_master = w.pending;
    bridge_bus_read(&g_cpu, 0x002140);
    EXPECT_EQ(s_waits, w.waits) << "pending " << w.pending;
  }
  g_audio_producer_active = 0;
  host_audio_lock_set_consumer_wait(nullptr);
  cpu_set_bus_script_hook(answer_5a);
  g_cpu.master_clock += 24;
  s_apu_pending_master = 24;
  EXPECT_EQ(bridge_bus_read(&g_cpu, 0x002140), 0x5A);
  EXPECT_EQ(g_cpu.open_bus, 0x5A);
  EXPECT_EQ(s_apu_pending_master, 0u) << "the flush still runs";
  cpu_set_bus_script_hook(nullptr);
}

}  // namespace
