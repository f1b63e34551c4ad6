// coproc/superfx.h: the Super FX (GSU) of Super FX boards, reached through the cartridge: sixteen
// 16-bit registers, a one-byte pipeline with a 512-byte instruction cache, ROM and RAM buffers
// with their delays, the plot unit with its two pixel caches, the IRQ line and the S-CPU's register
// window $3000-$32FF. Beside the core: PC hooks with a redirect, replays of a job from a snapshot,
// and two enhancement modes (a widescreen re-render and a presentation replay) that stay off
// unless a host switches them on.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;
struct SuperFx;

struct SuperFxPixelCache {
  uint16_t key;       // y << 5 | x >> 3; $FFFF when empty
  uint8_t pending;    // bit s: slot s holds a pixel to write
  uint8_t px[8];      // pixel x of the 8-pixel row at slot 7 - x
  uint8_t unused;
};
static_assert(sizeof(SuperFxPixelCache) == 12, "part of the saved register block");

// The register block, saved raw, 696 bytes in one transfer.
struct SuperFxRegs {
  struct {
    uint16_t value;
    uint8_t written;
    uint8_t unused;
  } r[16];
  uint16_t sfr;
  uint8_t pbr, rombr, rambr, unused69;
  uint16_t cbr;
  uint8_t scbr, scmr, colr, por, bramr, vcr, cfgr, clsr;
  uint8_t pipeline, unused81;
  uint16_t ramAddress;   // last RAM address of a load or store, for SBK
  uint8_t sreg, dreg;
  uint8_t unused86[2];
  uint32_t romDelay;     // clocks until the pending ROM buffer fetch completes
  uint8_t romBuffer;
  uint8_t unused93[3];
  uint32_t ramDelay;     // clocks until the pending RAM buffer write completes
  uint16_t ramBufferAddress;
  uint8_t ramBuffer;
  uint8_t cache[512];
  uint8_t cacheValid[32];
  uint8_t unused647;
  SuperFxPixelCache primary, secondary;
  uint64_t clock;        // master clock of the last sync
  int64_t budget;        // master clocks owed to the GSU
  uint8_t irq;
  // 1 from a reset until the first sync, which then takes the master clock as the GSU's time
  // (coproc_clock.h). States from before it was kept hold 0 here.
  uint8_t anchorPending;
  uint8_t unused690[2];
  // The saved form of SuperFxCore::pc24, the address of the opcode in the pipeline, which the
  // registers do not always tell (in a delay slot, or when the S-CPU started or stopped the GSU):
  // pc24 + 2, so 1 for none. States from before it was kept hold 0, and their loads derive it.
  // Only a save's copy of the block holds it; the live block keeps 0.
  uint32_t savedPc;
};
static_assert(sizeof(SuperFxRegs) == 696, "saved raw in one transfer");
static_assert(offsetof(SuperFxRegs, sfr) == 64 && offsetof(SuperFxRegs, cbr) == 70 &&
                  offsetof(SuperFxRegs, pipeline) == 80 && offsetof(SuperFxRegs, ramAddress) == 82 &&
                  offsetof(SuperFxRegs, romDelay) == 88 && offsetof(SuperFxRegs, ramDelay) == 96 &&
                  offsetof(SuperFxRegs, ramBuffer) == 102 && offsetof(SuperFxRegs, cache) == 103 &&
                  offsetof(SuperFxRegs, cacheValid) == 615 && offsetof(SuperFxRegs, primary) == 648 &&
                  offsetof(SuperFxRegs, secondary) == 660 && offsetof(SuperFxRegs, clock) == 672 &&
                  offsetof(SuperFxRegs, budget) == 680 && offsetof(SuperFxRegs, irq) == 688 &&
                  offsetof(SuperFxRegs, anchorPending) == 689 && offsetof(SuperFxRegs, savedPc) == 692,
              "register block layout of the save blob");

// SFR bits.
enum : uint16_t {
  kGsuZ = 1 << 1, kGsuCy = 1 << 2, kGsuS = 1 << 3, kGsuOv = 1 << 4, kGsuGo = 1 << 5, kGsuR = 1 << 6,
  kGsuAlt1 = 1 << 8, kGsuAlt2 = 1 << 9, kGsuB = 1 << 12, kGsuIrq = 1 << 15,
};

struct SuperFxJob {
  uint64_t start;  // master clock
  uint64_t stop;   // 0 while running
  uint32_t pc24;
};

struct SuperFxTrace {
  uint64_t step;
  uint32_t sfrPc;  // SFR << 16 | R15
  uint8_t pbr;
  uint8_t opcode;
};

struct SuperFxHook;
typedef void SuperFxHookFn(SuperFx *gsu, uint32_t pc24, void *user, const SuperFxHook *hook);
struct SuperFxHook {
  uint32_t pc24;
  SuperFxHookFn *callback;
  void *user;
};

// Presentation replay callbacks: start gets the companion's RAM buffer and answers whether the
// replay stays armed; finish gets the companion, or null when the replay hit its guard.
typedef bool SuperFxReplayStartFn(void *user, SuperFx *gsu, uint8_t *companionRam);
typedef void SuperFxReplayFinishFn(void *user, SuperFx *companion);

// The copyable part of a record: copying it never copies an owned pointer. The memories are
// borrowed; the widescreen targets point into buffers that the owning record keeps.
struct SuperFxCore {
  const uint8_t *rom;
  uint32_t romSize, romMask;
  uint8_t *ram;          // Game Pak RAM; absent when ramSize is 0
  uint32_t ramSize, ramMask;
  SuperFxRegs reg;
  uint64_t steps;
  SuperFxTrace trace[256];
  int32_t pc24;          // the opcode to execute next, -1 none
  uint8_t redirect;
  uint16_t redirectTarget;
  uint32_t mode;         // 0 off, 1 widescreen re-render, 2 presentation replay
  // Widescreen settings and state.
  uint16_t wsWidth, wsMargin;
  uint8_t wsHeight, wsArmed, wsRenderRequested, wsPlot, wsFrameReady, wsRenderResult;
  uint8_t wsZeroCount;
  uint16_t wsZero[8];
  uint16_t wsValueA, wsValueB;
  uint16_t wsTriggerPc, wsAddressA, wsAddressB;
  uint8_t wsTriggerBank;
  uint8_t *wsColourTarget, *wsCoverageTarget;  // where a replay record plots
};

struct SuperFxCompanion;

struct SuperFx {
  SuperFxCore c;
  // Owned.
  SuperFxHook *hooks;
  uint16_t hookCount, hookCapacity;
  uint8_t *wsColour, *wsCoverage, *wsPresentedColour, *wsPresentedCoverage;
  SuperFxCore *wsSnapshot;
  uint8_t *wsRamSnapshot;
  SuperFxCompanion *companion;
};

struct SuperFxCompanion {
  SuperFx rec;  // owns nothing
  uint8_t *ram;
  uint8_t triggerBank;
  uint16_t triggerPc;
  uint8_t valid, pending;
  SuperFxReplayStartFn *start;
  SuperFxReplayFinishFn *finish;
  void *user;
};

constexpr size_t kSuperFxStateSize = sizeof(SuperFxRegs);
constexpr int kSuperFxWideMaxWidth = 800;
constexpr int kSuperFxWideMaxHeight = 192;
constexpr uint32_t kSuperFxMaxStepsPerSync = 2000000;
constexpr uint32_t kSuperFxReplayGuard = 20000000;

// Binds the cartridge's ROM and Game Pak RAM; null when the chip cannot be made.
SuperFx *superfx_create(const uint8_t *rom, uint32_t romSize, uint8_t *ram, uint32_t ramSize);
void superfx_destroy(SuperFx *gsu);
void superfx_reset(SuperFx *gsu);
void superfx_saveload(SuperFx *gsu, StateStream *ss);
// Runs the GSU up to the given master clock.
void superfx_sync(SuperFx *gsu, uint64_t masterClock);
// The register window $3000-$32FF.
uint8_t superfx_cpu_read_io(SuperFx *gsu, uint16_t address);
void superfx_cpu_write_io(SuperFx *gsu, uint16_t address, uint8_t value);
uint8_t superfx_cpu_read_ram(SuperFx *gsu, uint32_t offset, uint8_t openBus);
void superfx_cpu_write_ram(SuperFx *gsu, uint32_t offset, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx *gsu, uint32_t offset, uint8_t openBus);
// The GSU's IRQ output towards the S-CPU; 0 for a null record.
uint8_t superfx_irq_line(const SuperFx *gsu);
int superfx_is_running(const SuperFx *gsu);
// The latest jobs of every GSU of the process, oldest first; returns the count copied.
int superfx_job_log(SuperFxJob *out, int maximum);

// PC hooks and register access for hosts.
bool superfx_set_pc_hook(SuperFx *gsu, uint32_t pc24, SuperFxHookFn *callback, void *user);
void superfx_clear_pc_hooks(SuperFx *gsu);
void superfx_hook_redirect(SuperFx *gsu, uint16_t r15);
uint16_t superfx_reg(const SuperFx *gsu, int n);
void superfx_set_reg(SuperFx *gsu, int n, uint16_t value);
uint8_t superfx_ram_peek(const SuperFx *gsu, uint16_t address);

// Enhancement modes.
void superfx_set_enhancement_mode(SuperFx *gsu, uint32_t mode);
uint32_t superfx_get_enhancement_mode(const SuperFx *gsu);
void superfx_set_widescreen(SuperFx *gsu, uint16_t margin, uint8_t triggerBank, uint16_t triggerPc,
                            uint16_t addressA, uint16_t addressB, uint8_t height);
void superfx_set_widescreen_replay_zero_words(SuperFx *gsu, const uint16_t *addresses, int count);
bool superfx_get_widescreen_frame(SuperFx *gsu, const uint8_t **colour, const uint8_t **coverage,
                                  uint16_t *width, uint8_t *height);
void superfx_latch_widescreen_frame(SuperFx *gsu);
bool superfx_replay_snapshot(SuperFx *gsu, uint8_t *ram, SuperFx *dest);
bool superfx_replay_snapshot_with_hooks(SuperFx *gsu, uint8_t *ram, SuperFx *dest, const SuperFxHook *hooks,
                                        int count);
bool superfx_set_presentation_replay(SuperFx *gsu, uint8_t triggerBank, uint16_t triggerPc,
                                     SuperFxReplayStartFn *start, SuperFxReplayFinishFn *finish, void *user);
