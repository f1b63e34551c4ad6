// Snapshots, rollback states and guest-scope runs on a machine running an assembled program that
// moves work RAM, the CPU, the APU and the S-DSP every frame, with a title record whose gate lets
// snapshots through and whose snapshot data carries the execution state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "coproc/cx4.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/beam_frame_driver.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/guest_scope.h"
#include "machine/rtl_game_info.h"
#include "machine/snapshot.h"
#include "machine/snes.h"
#include "machine/spc.h"
#include "machine/state_stream.h"
#include "platform/fs.h"
#include "runtime/cpu_state.h"
#include "support/coproc_harness.h"
#include "support/fifo_guard.h"
#include "support/fnv64.h"
#include "support/frame_title.h"

namespace {

// A fresh directory, removed with its contents afterwards.
struct TempDir {
  std::string dir;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "kx_snapshot_XXXXXX").string();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    dir = mkdtemp(buf.data()) ? buf.data() : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!dir.empty())
      std::filesystem::remove_all(dir, ec);
  }
  const std::string &path() const { return dir; }
};

// ---- the title record ----

const char *g_identity = nullptr;
bool g_refuseRollbackLoad = false;
uint32_t g_titleCounter;  // title data that travels in rollback states

const char *identity() { return g_identity; }
size_t rollbackBound() { return 4; }
void rollbackSave(StateStream *ss) { state_stream_transfer(ss, &g_titleCounter, 4); }
void rollbackLoad(StateStream *ss) {
  uint32_t v = 0;
  state_stream_transfer(ss, &v, 4);
  if (g_refuseRollbackLoad)
    RtlStateStreamFail(ss);
  else
    g_titleCounter = v;
}

RtlGameInfo g_info;


struct FrameHashes {
  uint64_t wram, cpu, apu, audio;
  bool operator==(const FrameHashes &) const = default;
};

struct Snapshots : ::testing::Test {
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(frame_title_boot(FRAME_PROGRAMS_ROM, "snapshot test", &g_info, &error)) << error;
    g_info.slot_prefix = "test";
    g_info.guard_identity = identity;
    g_info.rollback_bound = rollbackBound;
    g_info.rollback_save = rollbackSave;
    g_info.rollback_load = rollbackLoad;
    RtlRegisterGame(&g_info);
    g_identity = nullptr;
    g_refuseRollbackLoad = false;
    g_titleCounter = 0;
    g_ram[0x10] = 12;
    frame_title_start_noise_apu();
  }
  void TearDown() override { RtlRegisterGame(nullptr); }

  // Runs one frame, drains the S-DSP ring as the audio thread would and hashes the frame's state.
  static FrameHashes frame() {
    RtlRunFrame(0);
    FrameHashes h;
    h.wram = fnv64(kFnv64Basis, g_ram, 0x20000);
    CpuState c = g_cpu;
    c.ram = nullptr;
    h.cpu = fnv64(kFnv64Basis, &c, sizeof c);
    Apu *apu = g_snes->apu;
    h.apu = fnv64(fnv64(kFnv64Basis, apu->ram, kApuSaveBlockSize), &apu->spc->a, kSpcSaveBlockSize);
    int16_t block[2 * 1024];
    uint64_t a = kFnv64Basis;
    int n;
    while ((n = dsp_getSamples(apu->dsp, block, 1024)) > 0)
      a = fnv64(a, block, (size_t)n * 4);
    h.audio = a;
    return h;
  }
  static void frames(int n) {
    for (int i = 0; i < n; i++)
      frame();
  }
  static std::vector<uint8_t> save() {
    size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
    std::vector<uint8_t> blob(n);
    if (n)
      blob.resize(RtlSaveSnapshotToMemory(blob.data(), blob.size()));
    return blob;
  }
  // The whole state a load could touch, as an unguarded snapshot with its execution state.
  static std::vector<uint8_t> state() {
    const char *kept = g_identity;
    g_identity = nullptr;
    std::vector<uint8_t> s = save();
    g_identity = kept;
    return s;
  }
};

TEST_F(Snapshots, SaveMutateLoadSaveIsByteIdentical) {
  frames(30);
  std::vector<uint8_t> a = save();
  ASSERT_GT(a.size(), 0x20000u);
  frames(7);
  ASSERT_NE(save(), a) << "the frames in between must change the machine";
  ASSERT_EQ(RtlLoadSnapshotFromMemory(a.data(), a.size()), 1);
  EXPECT_TRUE(save() == a);
}

// The run with a load in the middle must go on exactly as the run without it.
TEST_F(Snapshots, ARunWithALoadInTheMiddleEqualsTheRunWithout) {
  std::vector<FrameHashes> plain;
  for (int f = 0; f < 120; f++)
    plain.push_back(frame());
  ASSERT_NE(plain[60].audio, plain[61].audio) << "the program must make sound";
  ASSERT_NE(plain[60].apu, plain[61].apu);

  SetUp();
  for (int f = 0; f < 60; f++)
    ASSERT_EQ(frame(), plain[f]) << "frame " << f << ": the two runs must start alike";
  std::vector<uint8_t> at60 = save();
  frames(9);  // a detour that changes everything
  ASSERT_EQ(RtlLoadSnapshotFromMemory(at60.data(), at60.size()), 1);
  for (int f = 60; f < 120; f++) {
    FrameHashes h = frame();
    ASSERT_EQ(h.wram, plain[f].wram) << "frame " << f;
    ASSERT_EQ(h.cpu, plain[f].cpu) << "frame " << f;
    ASSERT_EQ(h.apu, plain[f].apu) << "frame " << f;
    ASSERT_EQ(h.audio, plain[f].audio) << "frame " << f;
  }
}

// Byte counts of the blob's sections, measured by saving each part alone.
static std::vector<size_t> section_ends(size_t blobSize) {
  auto count = [](auto &&part) {
    MemoryStateStream ms;
    state_stream_memory_init(&ms, nullptr, 0, true);
    part(&ms.base);
    return (size_t)ms.position;
  };
  Snes *s = g_snes;
  std::vector<size_t> sizes = {
      8,
      count([&](StateStream *ss) { cpu_saveload(s->cpu, ss); }),
      kApuSaveBlockSize,
      kDspSaveBlockSize,
      kSpcSaveBlockSize,
      count([&](StateStream *ss) { dma_saveload(s->dma, ss); }),
      count([&](StateStream *ss) { ppu_saveload(s->ppu, ss); }),
      count([&](StateStream *ss) { cart_saveload(s->cart, ss); }),
  };
  std::vector<size_t> ends;
  size_t at = 0;
  for (size_t n : sizes)
    ends.push_back(at += n);
  // The machine block, work RAM, the port and latches follow; then the title data: the
  // execution-state record (length, residue) and the frame driver's 8 bytes.
  size_t titleData = 4 + kRbResidueBytes + 8;
  ends.push_back(blobSize - titleData - 1 - 0x20000);
  ends.push_back(blobSize - titleData);
  ends.push_back(blobSize - titleData + 4);
  ends.push_back(blobSize - 8);
  ends.push_back(blobSize - 1);
  return ends;
}

TEST_F(Snapshots, TruncationAtEverySectionBoundaryFailsAndChangesNothing) {
  frames(20);
  std::vector<uint8_t> blob = save();
  frames(3);
  std::vector<uint8_t> before = state();
  std::vector<size_t> cuts = {0, 1, 4, 7};
  for (size_t end : section_ends(blob.size())) {
    cuts.push_back(end - 1);
    cuts.push_back(end);
    cuts.push_back(end + 1);
  }
  for (size_t cut : cuts) {
    if (cut >= blob.size())
      continue;
    SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << blob.size());
    std::vector<uint8_t> part(blob.begin(), blob.begin() + (long)cut);
    EXPECT_EQ(RtlLoadSnapshotFromMemory(part.data(), part.size()), 0);
    ASSERT_TRUE(state() == before);
  }
}

TEST_F(Snapshots, GuardEnvelopeRefusesAnyFlippedByteAndForeignBlobs) {
  frames(10);
  g_identity = "KESTRIX TEST";
  std::vector<uint8_t> guarded = save();
  ASSERT_EQ(memcmp(guarded.data(), "RSGUARD\x01", 8), 0);
  frames(3);
  std::vector<uint8_t> before = state();
  std::mt19937 rng(7);
  for (int k = 0; k < 64; k++) {
    std::vector<uint8_t> bad = guarded;
    size_t at = k < 8 ? (size_t)k * 6 : rng() % bad.size();  // the header, then anywhere
    bad[at] ^= (uint8_t)(1u << (rng() % 8));
    SCOPED_TRACE(testing::Message() << "flipped byte " << at);
    EXPECT_EQ(RtlLoadSnapshotFromMemory(bad.data(), bad.size()), 0);
    ASSERT_TRUE(state() == before);
  }
  g_identity = "ANOTHER TITLE";
  EXPECT_EQ(RtlLoadSnapshotFromMemory(guarded.data(), guarded.size()), 0) << "foreign identity";
  g_identity = nullptr;
  std::vector<uint8_t> plain = save();
  g_identity = "KESTRIX TEST";
  EXPECT_EQ(RtlLoadSnapshotFromMemory(plain.data(), plain.size()), 0) << "no envelope";
  EXPECT_TRUE(state() == before);
  EXPECT_EQ(RtlLoadSnapshotFromMemory(guarded.data(), guarded.size()), 1);
}

// CRC-32 of the envelope against a bit-by-bit reference.
TEST_F(Snapshots, GuardEnvelopeLayout) {
  std::vector<uint8_t> payload = {'S', 'L', 'T', 'R', 10, 0, 0, 0, 1, 2, 3};
  std::vector<uint8_t> out(payload.size() + kSnapshotGuardOverhead);
  memcpy(out.data() + 48, payload.data(), payload.size());
  ASSERT_EQ(snes_snapshot_guard_finish(out.data(), out.size(), payload.size(), "ID"), out.size());
  EXPECT_EQ(snes_snapshot_guard_finish(out.data(), out.size() - 1, payload.size(), "ID"), 0u);
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, payload.size(), "ID"), out.size());
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, 1, ""), 0u);
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, 1, std::string(32, 'x').c_str()), 0u);
  EXPECT_EQ(out[8], payload.size());
  EXPECT_EQ(out[16], 'I');
  EXPECT_EQ(out[18], 0);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < 48 + payload.size(); i++) {
    crc ^= out[i];
    for (int b = 0; b < 8; b++)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc ^= 0xFFFFFFFFu;
  size_t at = 48 + payload.size();
  EXPECT_EQ(out[at] | out[at + 1] << 8 | out[at + 2] << 16 | (uint32_t)out[at + 3] << 24, crc);
  const uint8_t *p = nullptr;
  size_t n = 0;
  ASSERT_TRUE(snes_snapshot_guard_open(out.data(), out.size(), "ID", &p, &n));
  EXPECT_EQ(n, payload.size());
  EXPECT_EQ(memcmp(p, payload.data(), n), 0);
}

TEST_F(Snapshots, HeaderMagicAndVersionAreChecked) {
  frames(5);
  std::vector<uint8_t> blob = save();
  std::vector<uint8_t> before = state();
  struct Case { const char *name; uint32_t magic, version; int want; } cases[] = {
      {"the DSP-1 magic on a plain cartridge", kSnapshotMagicDsp1, 10, 0},
      {"version 5", kSnapshotMagicPlain, 5, 0},
      {"version 11", kSnapshotMagicPlain, 11, 0},
      {"version 10", kSnapshotMagicPlain, 10, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = blob;
    memcpy(b.data(), &c.magic, 4);
    memcpy(b.data() + 4, &c.version, 4);
    EXPECT_EQ(RtlLoadSnapshotFromMemory(b.data(), b.size()), c.want);
    if (!c.want) {
      EXPECT_TRUE(state() == before);
    }
  }
}

TEST_F(Snapshots, AClosedGateRefusesEverythingAndWritesNothing) {
  frames(5);
  std::vector<uint8_t> blob = save();
  TempDir dir;
  std::string path = dir.path() + "/slot1.sav";
  g_frameTitleGate = 0;
  std::vector<uint8_t> buffer(blob.size() + 4096, 0xEE);
  EXPECT_EQ(RtlSaveSnapshotToMemory(buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
  EXPECT_EQ(RtlRollbackSaveToMemory(buffer.data(), buffer.size()), 0u);
  for (uint8_t b : buffer)
    ASSERT_EQ(b, 0xEE) << "a refused save wrote into the buffer";
  EXPECT_EQ(RtlSaveSnapshot(path.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a refused save made a file";
  EXPECT_EQ(RtlLoadSnapshotFromMemory(blob.data(), blob.size()), 0);
  g_frameTitleGate = 1;
  ASSERT_EQ(RtlSaveSnapshot(path.c_str()), 1);
  g_frameTitleGate = 0;
  EXPECT_EQ(RtlLoadSnapshot(path.c_str()), 0);
}

TEST_F(Snapshots, SlotFilesRoundTripAndAFailedWriteKeepsTheEarlierFile) {
  frames(10);
  TempDir dir;
  std::string path = dir.path() + "/slot2.sav";
  ASSERT_EQ(RtlSaveSnapshot(path.c_str()), 1);
  std::vector<uint8_t> saved = save();
  frames(4);
  const PlatformAtomicStep steps[] = {kAtomicStepCreateTemp, kAtomicStepWrite, kAtomicStepSync,
                                      kAtomicStepRename};
  for (PlatformAtomicStep step : steps) {
    SCOPED_TRACE(step);
    platform_fs_inject_failure(step);
    EXPECT_EQ(RtlSaveSnapshot(path.c_str()), 0);
    platform_fs_inject_failure(kAtomicStepNone);
  }
  ASSERT_EQ(RtlLoadSnapshot(path.c_str()), 1) << "the earlier slot file is intact";
  EXPECT_TRUE(save() == saved);
  size_t files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

// The blob with the S-DSP output ring (samples and counters) zeroed.
std::vector<uint8_t> withoutRing(std::vector<uint8_t> blob) {
  size_t dsp = 8 + sizeof(Cpu) + kApuSaveBlockSize - offsetof(Dsp, regs);
  size_t from = dsp + offsetof(Dsp, ring), to = dsp + offsetof(Dsp, ringRead) + 4;
  if (blob.size() >= to)
    memset(blob.data() + from, 0, to - from);
  return blob;
}

// A pipe under a slot file's name is no slot file: the load is refused without waiting for a writer.
TEST_F(Snapshots, APipeNamedLikeASlotFileIsRefusedWithoutWaiting) {
  TempDir dir;
  frames(2);
  std::string path = dir.path() + "/slot.sav";
  ASSERT_TRUE(fifo_make(path));
  std::vector<uint8_t> before = state();
  int loaded = -1;
  EXPECT_TRUE(fifo_reader_returns(path, [&] { loaded = RtlLoadSnapshot(path.c_str()); }));
  EXPECT_EQ(loaded, 0);
  EXPECT_TRUE(state() == before);
}

TEST_F(Snapshots, RollbackRestoresAndAPlainLoadCountsAGeneration) {
  frames(15);
  g_titleCounter = 41;
  size_t bound = (size_t)RtlRollbackSnapshotBound();
  std::vector<uint8_t> rb(bound);
  size_t n = RtlRollbackSaveToMemory(rb.data(), rb.size());
  ASSERT_GT(n, kRbResidueBytes);
  rb.resize(n);
  EXPECT_EQ(memcmp(rb.data() + n - kRbResidueBytes, "RBRS\x07\0\0\0", 8), 0);
  std::vector<uint8_t> before = state();
  FrameHashes next = frame();
  g_titleCounter = 99;
  frames(3);

  uint64_t generation = RtlStateGeneration();
  ASSERT_EQ(RtlRollbackLoadFromMemory(rb.data(), rb.size()), 1);
  EXPECT_EQ(RtlStateGeneration(), generation) << "a rollback is not a new state";
  EXPECT_EQ(g_titleCounter, 41u);
  // A rollback keeps the output ring the audio thread is playing from; all else is as saved.
  EXPECT_TRUE(withoutRing(state()) == withoutRing(before));
  EXPECT_EQ(frame(), next) << "the rolled-back machine runs the same frame again";

  std::vector<uint8_t> plain = save();
  ASSERT_EQ(RtlLoadSnapshotFromMemory(plain.data(), plain.size()), 1);
  EXPECT_EQ(RtlStateGeneration(), generation + 1);
}

// A title that refuses its rollback data leaves the machine, the CPU state and every clock as
// they were before the load.
TEST_F(Snapshots, ARefusedTitleRollbackLoadChangesNothing) {
  frames(15);
  std::vector<uint8_t> rb((size_t)RtlRollbackSnapshotBound());
  rb.resize(RtlRollbackSaveToMemory(rb.data(), rb.size()));
  ASSERT_FALSE(rb.empty());
  frames(5);
  CpuState cpu = g_cpu;
  uint64_t beam = g_snes->masterClock;
  uint32_t counter = snes_frame_counter;
  std::vector<uint8_t> before = state();
  g_refuseRollbackLoad = true;
  EXPECT_EQ(RtlRollbackLoadFromMemory(rb.data(), rb.size()), 0);
  EXPECT_EQ(memcmp(&cpu, &g_cpu, sizeof cpu), 0);
  EXPECT_EQ(g_snes->masterClock, beam);
  EXPECT_EQ(snes_frame_counter, counter);
  EXPECT_TRUE(state() == before);
}

TEST_F(Snapshots, NetplaySnapshotsBlankTheOutputRing) {
  frames(8);
  RtlRunFrame(0);  // leaves this frame's samples in the ring
  Dsp *dsp = g_snes->apu->dsp;
  ASSERT_GT(dsp_available(dsp), 0u);
  std::vector<DspOutputRing> rings(2);
  dsp_output_ring_save(dsp, &rings[0]);
  std::vector<uint8_t> blob((size_t)RtlRollbackSnapshotBound());
  size_t n = RtlNetplaySnapshotToMemory(blob.data(), blob.size());
  ASSERT_GT(n, kRbResidueBytes);
  // Peers compare blobs: the ring, which their audio threads drain at their own pace, is zero.
  size_t dspAt = 8 + sizeof(Cpu) + kApuSaveBlockSize - offsetof(Dsp, regs);
  for (size_t i = dspAt + offsetof(Dsp, ring); i < dspAt + offsetof(Dsp, ringRead) + 4; i++)
    ASSERT_EQ(blob[i], 0) << "byte " << i;
  dsp_output_ring_save(dsp, &rings[1]);
  EXPECT_EQ(memcmp(&rings[0], &rings[1], sizeof(DspOutputRing)), 0) << "the ring was put back";
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18000), 0u);
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(n), n - kRbResidueBytes);
}

// Random corruption of an unguarded blob: every load either fails cleanly or gives a machine that
// runs on; none may crash or hang.
TEST_F(Snapshots, RandomCorruptionNeverCrashes) {
  frames(10);
  std::vector<uint8_t> blob = save();
  std::mt19937 rng(12345);
  int loaded = 0;
  for (int iteration = 0; iteration < 160; iteration++) {
    std::vector<uint8_t> bad = blob;
    switch (iteration % 4) {
      case 0:  // a few flipped bytes anywhere past the header
        for (int k = 0; k < 8; k++)
          bad[8 + rng() % (bad.size() - 8)] ^= (uint8_t)rng();
        break;
      case 1: {  // a run of random bytes
        size_t at = 8 + rng() % (bad.size() - 8);
        size_t n = std::min<size_t>(1 + rng() % 256, bad.size() - at);
        for (size_t k = 0; k < n; k++)
          bad[at + k] = (uint8_t)rng();
        break;
      }
      case 2:  // random bytes over the APU, S-DSP and SPC700 blocks
        for (int k = 0; k < 64; k++)
          bad[32 + kApuSaveBlockSize - 64 + rng() % (kDspSaveBlockSize + 128)] = (uint8_t)rng();
        break;
      default:  // a random length
        bad.resize(rng() % bad.size());
        break;
    }
    if (RtlLoadSnapshotFromMemory(bad.data(), bad.size())) {
      loaded++;
      frames(2);
      ASSERT_LE(dsp_available(g_snes->apu->dsp), kDspRingFrames);
    }
  }
  // Blobs whose corruption hit plain data (work RAM, VRAM, registers) load; the rest are refused.
  EXPECT_GT(loaded, 0);
  EXPECT_LT(loaded, 160);
}

TEST_F(Snapshots, LoadedRingCountersAreChecked) {
  frames(5);
  std::vector<uint8_t> blob = save();
  std::vector<uint8_t> before = state();
  // The S-DSP block follows the header, the Cpu record and the APU block.
  size_t ringWriteAt = 8 + sizeof(Cpu) + kApuSaveBlockSize + offsetof(Dsp, ringWrite) - offsetof(Dsp, regs);
  std::vector<uint8_t> bad = blob;
  uint32_t huge = 0x80000000u;
  memcpy(bad.data() + ringWriteAt, &huge, 4);
  EXPECT_EQ(RtlLoadSnapshotFromMemory(bad.data(), bad.size()), 0);
  EXPECT_TRUE(state() == before);
  EXPECT_LE(dsp_available(g_snes->apu->dsp), kDspRingFrames);
}

// Damage to the rollback residue, alone or as the execution-state record of a snapshot's title
// data, that would send the next frame through billions of queued port writes or a far catch-up.
struct ResidueCase {
  const char *name;
  void (*damage)(RtlRbResidue &r);
};
constexpr uint64_t kFrameMaster = 357368, kFrameApu = 17088;
const ResidueCase kResidueCases[] = {
    {"the queue's read index with one byte changed", [](RtlRbResidue &r) { r.portSchedule.queueRead ^= 0x01000000u; }},
    {"the write index more than a queue ahead",
     [](RtlRbResidue &r) { r.portSchedule.queueWrite = r.portSchedule.queueRead + kApuPortQueueSize + 1; }},
    {"queued writes due out of order",
     [](RtlRbResidue &r) {
       ApuPortSchedule &q = r.portSchedule;
       q.portQueue[q.queueWrite % kApuPortQueueSize] = {q.apuClock + 20, 0, 1, {}};
       q.portQueue[(q.queueWrite + 1) % kApuPortQueueSize] = {q.apuClock + 10, 1, 2, {}};
       q.queueWrite += 2;
       q.lastDue = q.apuClock + 20;
     }},
    {"a queued write to a fifth port",
     [](RtlRbResidue &r) {
       ApuPortSchedule &q = r.portSchedule;
       q.portQueue[q.queueWrite % kApuPortQueueSize] = {q.apuClock + 10, 4, 1, {}};
       q.queueWrite += 1;
       q.lastDue = q.apuClock + 10;
     }},
    {"the last write due seventeen frames ahead of the APU",
     [](RtlRbResidue &r) { r.portSchedule.lastDue = r.portSchedule.apuClock + 17 * kFrameApu; }},
    {"the APU clock ten cycles before the 64-bit count runs out",
     [](RtlRbResidue &r) { r.portSchedule.apuClock = UINT64_MAX - 10; }},
    {"the frame's guest start a hundred cycles before the 64-bit count runs out",
     [](RtlRbResidue &r) { r.frameClock.baseCycle = r.frameClock.targetCycle = UINT64_MAX - 100; }},
    {"the frame's guest time seventeen frames ahead of the APU",
     [](RtlRbResidue &r) {
       r.frameClock.baseCycle += 17 * kFrameApu;
       r.frameClock.targetCycle += 17 * kFrameApu;
     }},
    {"a record from before the first frame whose next frame starts seventeen frames ahead of the APU",
     [](RtlRbResidue &r) {
       r.apuFrameTimeValid = 0;
       r.frameClock.baseCycle += 17 * kFrameApu;
       r.frameClock.targetCycle += 17 * kFrameApu;
     }},
    {"the CPU clock seventeen frames past the frame's start",
     [](RtlRbResidue &r) { r.cpu.master_clock = r.cpu.block_master_clock = r.apuFrameStartMaster + 17 * kFrameMaster; }},
    {"the frame's start after the CPU clock",
     [](RtlRbResidue &r) { r.apuFrameStartMaster = r.frameClock.startMaster = r.cpu.master_clock + 1; }},
    {"the beam seventeen frames behind the CPU", [](RtlRbResidue &r) { r.masterClock -= 17 * kFrameMaster; }},
    {"the block's start after the CPU clock", [](RtlRbResidue &r) { r.cpu.block_master_clock = r.cpu.master_clock + 1; }},
    {"the frame clock's start not the frame's", [](RtlRbResidue &r) { r.frameClock.startMaster -= 1; }},
    {"a frame clock whose target is neither base nor base + period",
     [](RtlRbResidue &r) { r.frameClock.targetCycle = r.frameClock.baseCycle + r.frameClock.periodCycles + 1; }},
    {"seventeen frames of APU time owed by the bridge",
     [](RtlRbResidue &r) {
       uint64_t owed = 17 * kFrameMaster;
       memcpy(r.bridge + 8, &owed, 8);
     }},
    {"a flag byte of 2", [](RtlRbResidue &r) { r.cpu.m = 2; }},
    {"a return frame of 5 bytes", [](RtlRbResidue &r) { r.cpu.host_return_valid = 5; }},
    {"the clock of a Cx4 on a board without one", [](RtlRbResidue &r) { r.coprocClockChip = kCartCx4; }},
};

TEST_F(Snapshots, DamagedResidueIsRefusedAndChangesNothing) {
  frames(12);
  std::vector<uint8_t> rb((size_t)RtlRollbackSnapshotBound());
  rb.resize(RtlRollbackSaveToMemory(rb.data(), rb.size()));
  ASSERT_GT(rb.size(), kRbResidueBytes);
  std::vector<uint8_t> plain = save();
  const size_t execAt = RtlSnapshotGuestSize(nullptr);  // the title data: length, then the record
  ASSERT_LT(execAt + 4 + kRbResidueBytes, plain.size());
  ASSERT_EQ(memcmp(plain.data() + execAt + 4, "RBRS", 4), 0);
  RtlRbResidue saved;
  memcpy(&saved, rb.data() + rb.size() - kRbResidueBytes, kRbResidueBytes);
  ASSERT_EQ(saved.apuFrameTimeValid, 1);
  ASSERT_EQ(saved.portSchedule.clockMapped, 1);
  ASSERT_EQ(saved.portSchedule.queueWrite - saved.portSchedule.queueRead, 0u) << "between frames the queue is drained";
  frames(3);

  for (const ResidueCase &c : kResidueCases) {
    SCOPED_TRACE(c.name);
    RtlRbResidue bad = saved;
    c.damage(bad);
    std::vector<uint8_t> badRb = rb, badPlain = plain;
    memcpy(badRb.data() + badRb.size() - kRbResidueBytes, &bad, kRbResidueBytes);
    memcpy(badPlain.data() + execAt + 4, &bad, kRbResidueBytes);
    CpuState cpu = g_cpu;
    uint64_t beam = g_snes->masterClock;
    std::vector<uint8_t> before = state();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlRollbackLoadFromMemory(badRb.data(), badRb.size()), 0);
    EXPECT_EQ(RtlLoadSnapshotFromMemory(badPlain.data(), badPlain.size()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[snapshot] the rollback residue "), std::string::npos) << err;
    EXPECT_EQ(memcmp(&cpu, &g_cpu, sizeof cpu), 0);
    EXPECT_EQ(g_snes->masterClock, beam);
    EXPECT_TRUE(state() == before);
  }
  // The undamaged forms load.
  EXPECT_EQ(RtlRollbackLoadFromMemory(rb.data(), rb.size()), 1);
  EXPECT_EQ(RtlLoadSnapshotFromMemory(plain.data(), plain.size()), 1);
}

TEST_F(Snapshots, GuestLayoutFindsWorkRam) {
  frames(3);
  uint32_t version = 0;
  size_t wram = 0;
  size_t size = RtlSnapshotGuestLayout(&version, &wram);
  EXPECT_EQ(version, kSnapshotVersion);
  std::vector<uint8_t> blob = save();
  EXPECT_EQ(size, blob.size() - 4 - kRbResidueBytes - 8) << "the title data is not counted";
  ASSERT_LT(wram + 0x20000, blob.size());
  EXPECT_EQ(memcmp(blob.data() + wram, g_ram, 0x20000), 0);
  EXPECT_EQ(RtlSnapshotGuestSize(nullptr), size);
}

// The execution-state record: the current form and the older one without the frame clock load;
// anything else does not, and only a valid record is applied, once.
TEST_F(Snapshots, ExecutionStateRecordForms) {
  frames(4);
  MemoryStateStream ms;
  std::vector<uint8_t> rec(4 + kRbResidueBytes);
  state_stream_memory_init(&ms, rec.data(), rec.size(), true);
  RtlSaveExecutionState(&ms.base);
  ASSERT_FALSE(ms.failed);
  ASSERT_EQ(ms.position, rec.size());
  CpuState saved = g_cpu;
  RtlRbResidue savedRecord;
  memcpy(&savedRecord, rec.data() + 4, kRbResidueBytes);
  frames(2);
  ASSERT_NE(g_cpu.master_clock, saved.master_clock);

  struct Case { const char *name; size_t length; uint32_t version; const char *magic; int valid; } cases[] = {
      {"current form", kRbResidueBytes, 7, "RBRS", 1},
      {"older form without the frame clock", kRbResidueShortBytes, 6, "RBRS", 1},
      {"older length with the current version", kRbResidueShortBytes, 7, "RBRS", 0},
      {"another magic", kRbResidueBytes, 7, "RBRX", 0},
      {"another length", kRbResidueBytes - 8, 7, "RBRS", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    frame();  // the running frame clock is not the record's
    std::vector<uint8_t> r(rec.begin(), rec.begin() + 4 + (long)c.length);
    uint32_t n = (uint32_t)c.length;
    memcpy(r.data(), &n, 4);
    memcpy(r.data() + 4, c.magic, 4);
    memcpy(r.data() + 8, &c.version, 4);
    state_stream_memory_init(&ms, r.data(), r.size(), false);
    EXPECT_EQ(RtlLoadExecutionState(&ms.base), c.valid);
    uint64_t now = g_cpu.master_clock;
    RtlApplyExecutionState();
    EXPECT_EQ(g_cpu.master_clock, c.valid ? saved.master_clock : now);
    if (c.valid) {
      // Saved between frames: the frame clock, the record's own or the one its clocks give, starts at
      // the record's frame start and ends where the frame it closed ended.
      EXPECT_EQ(g_apu_frame_clock.startMaster, savedRecord.apuFrameStartMaster);
      EXPECT_EQ(g_apu_frame_clock.targetCycle, savedRecord.frameClock.targetCycle);
    }
    g_cpu.master_clock = now + 1;
    RtlApplyExecutionState();
    EXPECT_EQ(g_cpu.master_clock, now + 1) << "applied once only";
    g_cpu.master_clock = now;
  }
}

// The snapshot with its execution-state record in the older form: version 6, without the frame
// clock at its end.
std::vector<uint8_t> olderForm(const std::vector<uint8_t> &plain) {
  const size_t at = RtlSnapshotGuestSize(nullptr);  // the title data: length, then the record
  std::vector<uint8_t> older = plain;
  const uint32_t length = (uint32_t)kRbResidueShortBytes, version = 6;
  memcpy(older.data() + at, &length, 4);
  memcpy(older.data() + at + 8, &version, 4);
  older.erase(older.begin() + (long)(at + 4 + kRbResidueShortBytes), older.begin() + (long)(at + 4 + kRbResidueBytes));
  return older;
}

// How far the APU must run for the CPU's present, in APU cycles (0 when it is there already).
uint64_t apuCatchUpOwed() {
  const Apu *apu = g_snes->apu;
  const uint64_t target = apu_guest_target(apu, rtl_apu_guest_time(g_cpu.master_clock));
  return target > apu->apuClock ? target - apu->apuClock : 0;
}

// An older record loaded long after it was saved: its clocks, not the running frame's, place the
// CPU on the APU's timeline, so the APU runs the frames that follow and no more.
TEST_F(Snapshots, OlderRecordLoadedLaterCatchesUpOnlyItsOwnFrame) {
  frames(30);
  std::vector<uint8_t> plain = save();
  std::vector<uint8_t> older = olderForm(plain);
  frames(100);
  std::vector<FrameHashes> full;
  ASSERT_EQ(RtlLoadSnapshotFromMemory(plain.data(), plain.size()), 1);
  for (int f = 0; f < 4; f++)
    full.push_back(frame());
  frames(100);

  testing::internal::CaptureStderr();
  ASSERT_EQ(RtlLoadSnapshotFromMemory(older.data(), older.size()), 1);
  EXPECT_LE(apuCatchUpOwed(), kFrameApu);
  const uint64_t clock = g_snes->apu->apuClock;
  std::vector<FrameHashes> run;
  for (int f = 0; f < 4; f++)
    run.push_back(frame());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
  const uint64_t ran = g_snes->apu->apuClock - clock;
  EXPECT_GE(ran, 3 * kFrameApu) << "the APU keeps running";
  EXPECT_LE(ran, 5 * kFrameApu) << "four frames and no catch-up across the gap";
  // Saved between frames, the older form loses nothing the next frames need: they run as the
  // frames after the full record do.
  EXPECT_TRUE(run == full);
}

// The Cx4's clock travels after the execution-state record. A load that refuses the record, or fails
// in the title data after it, leaves the chip's clock as it was; a load that succeeds sets it.
struct Cx4Snapshots : ::testing::Test {
  TempDir dir;
  RtlGameInfo info;
  Cx4 *cx4 = nullptr;
  void SetUp() override {
    std::vector<uint8_t> image = coproc_make_image(kCartCx4, 0x80000);
    std::string path = dir.path() + "/cx4.sfc";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(image.data(), 1, image.size(), f), image.size());
    ASSERT_EQ(fclose(f), 0);
    std::string error;
    ASSERT_TRUE(frame_title_boot(path.c_str(), "cx4 snapshot test", &info, &error)) << error;
    RtlRegisterGame(&info);
    ASSERT_EQ(g_snes->cart->type, kCartCx4);
    cx4 = g_snes->cart->cx4;
    ASSERT_NE(cx4, nullptr);
  }
  void TearDown() override { RtlRegisterGame(nullptr); }
};

TEST_F(Cx4Snapshots, RefusedRecordLeavesTheChipClock) {
  constexpr uint64_t kSavedTime = 123456789, kLaterTime = 987654321;
  cx4->lastTime = kSavedTime;
  std::vector<uint8_t> blob = Snapshots::save();
  ASSERT_GT(blob.size(), 0u);
  const size_t record = RtlSnapshotGuestSize(nullptr) + 4;
  ASSERT_EQ(memcmp(blob.data() + record, "RBRS", 4), 0);
  ASSERT_EQ(memcmp(blob.data() + record + kRbResidueBytes, &kSavedTime, 8), 0) << "the clock follows the record";
  struct Case {
    const char *name;
    void (*damage)(std::vector<uint8_t> &blob, size_t record);
  };
  const Case kCases[] = {
      {"the record's magic changed", [](std::vector<uint8_t> &b, size_t at) { b[at + 3] = 'X'; }},
      {"a CPU flag byte of 2 in the record",
       [](std::vector<uint8_t> &b, size_t at) { b[at + offsetof(RtlRbResidue, cpu) + offsetof(CpuState, m)] = 2; }},
      {"the title data cut short after the clock", [](std::vector<uint8_t> &b, size_t) { b.resize(b.size() - 4); }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    cx4->lastTime = kLaterTime;
    std::vector<uint8_t> bad = blob;
    c.damage(bad, record);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlLoadSnapshotFromMemory(bad.data(), bad.size()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cx4->lastTime, kLaterTime);
  }
  EXPECT_EQ(RtlLoadSnapshotFromMemory(blob.data(), blob.size()), 1);
  EXPECT_EQ(cx4->lastTime, kSavedTime);
}

// ---- guest scope ----

uint8_t mutateEverything(void *) {
  for (int i = 0; i < 0x20000; i += 3)
    g_ram[i] ^= 0x5A;
  g_cpu.A = 0xBEEF;
  g_cpu.master_clock += 12345;
  snes_write(g_snes, 0x2100, 0x0F);
  snes_write(g_snes, 0x4200, 0x00);
  g_snes->apu->ram[0x1234] ^= 0xFF;
  return 77;
}

uint8_t nested(void *) { return RtlGuestScopeRun(mutateEverything, nullptr, 10) == 0 ? 9 : 1; }

uint8_t spinForever(void *) {
  for (;;)
    RtlGuestScopeCheckpoint();
}

TEST_F(Snapshots, GuestScopePutsTheMachineBack) {
  frames(6);
  std::vector<uint8_t> before = state();
  CpuState cpu = g_cpu;
  EXPECT_EQ(RtlGuestScopeRun(mutateEverything, nullptr, 1000), 77);
  EXPECT_FALSE(RtlGuestScopeActive());
  EXPECT_EQ(memcmp(&cpu, &g_cpu, sizeof cpu), 0);
  EXPECT_TRUE(state() == before);
  EXPECT_EQ(RtlGuestScopeRun(spinForever, nullptr, 50), 0) << "the budget ends the callback";
  EXPECT_TRUE(state() == before);
  EXPECT_EQ(RtlGuestScopeRun(nested, nullptr, 1000), 9) << "a scope inside a scope is refused";
  EXPECT_TRUE(state() == before);
  EXPECT_EQ(RtlGuestScopeRun(nullptr, nullptr, 10), 0);
  EXPECT_EQ(RtlGuestScopeRun(mutateEverything, nullptr, 0), 0);
  EXPECT_TRUE(state() == before);
}

}  // namespace
