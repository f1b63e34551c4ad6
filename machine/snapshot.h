// machine/snapshot.h: whole-machine snapshots in files and memory (wrapped in the identity envelope
// of machine/snapshot_guard.h when the title names an identity), rollback states that add the
// runtime's timing residue, execution-state records, and the title's gate in front of all of it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "machine/snapshot_guard.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"

struct StateStream;

enum : uint32_t {
  kSnapshotVersion = 10,        // the layout this build writes
  kSnapshotOldestVersion = 6,   // the oldest layout it reads
  kSnapshotMagicPlain = 0x52544C53u,  // "SLTR"
  kSnapshotMagicDsp1 = 0x31504C53u,   // "SLP1": the cartridge carries a DSP-1
};
inline constexpr size_t kSnapshotMaxBytes = 16u << 20;  // the largest blob a load accepts

// The runtime's timing residue that a rollback state carries beside the snapshot ("RBRS", version
// 7), saved raw, little-endian, zero-filled before capture.
struct RtlRbResidue {
  uint8_t magic[4];
  uint32_t version;
  CpuState cpu;  // its `ram` pointer is never applied
  ApuPortSchedule portSchedule;
  uint64_t masterClock;
  uint64_t apuPaceCyclesEstimate;
  uint64_t apuLastSyncCycles;
  uint64_t apuLastSyncMaster;
  uint64_t apuFrameStartMaster;
  uint64_t mainCpuCyclesEstimate;
  uint32_t frameCounter;
  uint8_t apuFrameTimeValid;
  uint8_t apuCycleFraction[3];  // 24 bits, little-endian; zero in records that predate it
  uint8_t bridge[1008];  // the interpreter bridge's record, the rest zero
  // The master clock of the cartridge chip's last sync, for the chips that keep it outside their
  // save block (Cx4, DSP-1): `coprocClockChip` is the board (kCartCx4, kCartDsp1 or
  // kCartDsp1HiRom) it was taken from, 0 in records without it (and on other boards).
  uint64_t coprocClock;
  uint8_t coprocClockChip;
  uint8_t pad0[7];
  uint8_t memsel;
  uint8_t lastHdmaen;
  uint8_t interpApuDriving;
  uint8_t pad1[5];
  uint64_t refreshPhase;
  uint64_t refreshChargedUpTo;
  uint8_t hdmaInitPending;
  uint8_t pad2[7];
  PpuRbResidue ppu;
  ApuFrameClock frameClock;
};
static_assert(sizeof(RtlRbResidue) == 18568, "rollback residue size");
static_assert(offsetof(RtlRbResidue, cpu) == 8 && offsetof(RtlRbResidue, portSchedule) == 64 &&
                  offsetof(RtlRbResidue, masterClock) == 16504 &&
                  offsetof(RtlRbResidue, mainCpuCyclesEstimate) == 16544 &&
                  offsetof(RtlRbResidue, frameCounter) == 16552 &&
                  offsetof(RtlRbResidue, apuFrameTimeValid) == 16556 &&
                  offsetof(RtlRbResidue, apuCycleFraction) == 16557 &&
                  offsetof(RtlRbResidue, bridge) == 16560 && offsetof(RtlRbResidue, coprocClock) == 17568 &&
                  offsetof(RtlRbResidue, coprocClockChip) == 17576 && offsetof(RtlRbResidue, memsel) == 17584 &&
                  offsetof(RtlRbResidue, refreshPhase) == 17592 &&
                  offsetof(RtlRbResidue, hdmaInitPending) == 17608 &&
                  offsetof(RtlRbResidue, ppu) == 17616 && offsetof(RtlRbResidue, frameClock) == 18536,
              "rollback residue layout");
static_assert(sizeof(RtlRbResidue::bridge) >= kInterpBridgeRbStateSize, "the bridge's record fits its slot");
inline constexpr size_t kRbResidueBytes = sizeof(RtlRbResidue);
inline constexpr size_t kRbResidueShortBytes = 18536;  // version 6: without the frame clock

// Snapshots. Every entry asks the title's gate first; 0 / false on refusal or failure, and a
// refused or failed load leaves the machine as it was.
// Whether the title's snapshot gate lets snapshots be taken now (true without a gate).
bool RtlSnapshotsAllowed(void);
size_t RtlSaveSnapshotToMemory(uint8_t *buffer, size_t capacity);  // null buffer: size needed
int RtlSaveSnapshot(const char *path);
int RtlLoadSnapshotFromMemory(const uint8_t *buffer, size_t length);
int RtlLoadSnapshot(const char *path);
// Size of a snapshot of the current machine (header included, title data excluded), 0 on failure;
// the version written and the offset at which work RAM lies in it.
size_t RtlSnapshotGuestLayout(uint32_t *version, size_t *wramOffset);
size_t RtlSnapshotGuestSize(uint32_t *version);

// Rollback states: snapshot, title rollback data, its length, residue.
size_t RtlRollbackSaveToMemory(uint8_t *buffer, size_t capacity);
int RtlRollbackLoadFromMemory(const uint8_t *buffer, size_t length);
uint64_t RtlRollbackSnapshotBound(void);
bool RtlIsRollbackLoad(void);
bool RtlIsRollbackSave(void);
typedef uint64_t RtlStateExtraBoundFn(void);
void RtlSetStateExtraBound(RtlStateExtraBoundFn *fn);

// The same with the S-DSP output ring blanked, so that peers compare what they simulate, not what
// their audio threads have drained.
size_t RtlNetplaySnapshotToMemory(uint8_t *buffer, size_t capacity);
size_t RtlNetplaySnapshotHashedBytes(size_t size);
int RtlSaveSnapshotRingBlanked(const char *path);

// The residue alone.
// What a load changes beyond the bytes it takes: values the parts forget or work out again when
// they load (the DMA's latched HDMA starts, the beam's free-running mark, the machine register
// record's mode, the PPU's change counters, the S-DSP's sums and flags ahead of its save block).
// Whoever puts a machine back by loading its own bytes (a refused load, a guest scope) puts these
// back after them, so that the machine is exactly as it was.
struct RtlLoadTransients {
  Snes snes;
  Cpu cpu;
  Dma dma;
  uint8_t dspHead[offsetof(Dsp, regs)];
  uint32_t ppuVramWriteCount, ppuOamWriteCount;
};
void rtl_load_transients_keep(RtlLoadTransients *kept);
void rtl_load_transients_put_back(const RtlLoadTransients *kept);

void rtl_rb_residue_capture(RtlRbResidue *residue);
void rtl_rb_residue_apply(const RtlRbResidue *residue);

// Execution-state records, for titles that carry the CPU state and clocks in their snapshot data:
// the load only stores it; the apply (once) puts it in force.
void RtlSaveExecutionState(StateStream *ss);
int RtlLoadExecutionState(StateStream *ss);
void RtlApplyExecutionState(void);
