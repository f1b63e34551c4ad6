// machine/apu.h: the console's sound unit as the machine sees it: 64 KiB of audio RAM, the SPC700,
// three timers, the CPU<->APU ports with a time-stamped queue of CPU writes, and the S-DSP, which
// it clocks once every 32 APU cycles.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/machine_hooks.h"

struct Spc;
struct Dsp;
struct StateStream;

// Two-stage timer: stage 1 divides the APU clock (128 or 16), stage 2 counts to `target`.
struct ApuTimer {
  uint8_t countdown;  // cycles to the next stage-1 tick
  uint8_t divider;    // stage-2 count
  uint8_t target;     // $FA-$FC; 0 counts as 256
  uint8_t counter;    // 4-bit output read at $FD-$FF
  uint8_t enabled;    // $F1 bits 0-2
};
static_assert(sizeof(ApuTimer) == 5, "saved raw in the APU block");

// One queued CPU-to-APU port write; visible to the SPC700 from APU cycle `due` on.
struct ApuPortWrite {
  uint64_t due;
  uint8_t port;  // 0..3
  uint8_t value;
  uint8_t pad[6];
};
static_assert(sizeof(ApuPortWrite) == 16, "saved raw in the port schedule");

enum : uint32_t { kApuPortQueueSize = 1024 };
// Cycles before the start of an instruction (as the model places its accesses) at which its read
// of a timer counter ($FD-$FF) lands: it sees the stage-1 ticks up to the cycle before that.
enum : uint32_t { kApuTimerReadLead = 2 };

struct Apu {
  Spc *spc;
  Dsp *dsp;
  // From here to `pad1` the record is the 65,576-byte APU save block, byte for byte.
  uint8_t ram[0x10000];
  uint8_t iplRomEnabled;  // $F1 bit 7: $FFC0-$FFFF read the IPL ROM
  uint8_t dspAddress;     // $F2
  uint8_t pad0[2];
  uint32_t cycles;         // cycles % 32 places the S-DSP's schedule (dsp_clock)
  uint8_t inputPorts[6];   // $F4-$F7 from the CPU, then the plain registers $F8, $F9
  uint8_t outputPorts[4];  // $F4-$F7 as written by the SPC700; the CPU reads them at $2140-$2143
  ApuTimer timers[3];
  uint8_t cyclesLeft;  // cycles still to elapse of the instruction already executed
  // Bit i: timer i's last stage-1 tick stepped its counter (kept to the next tick). A counter read
  // lands before the ticks of its instruction's lead, so it must take back a step made there. (Older
  // states hold 0.)
  uint8_t timerStepped;
  uint8_t pad1[5];
  // Port schedule (not in the save state; travels in ApuPortSchedule).
  ApuPortWrite portQueue[kApuPortQueueSize];
  uint32_t queueRead, queueWrite;  // free-running; slot = counter % 1024
  uint64_t apuClock;               // APU cycles run since creation or reset
  uint64_t guestBase;              // guest time (APU cycles) of the mapping anchor
  uint64_t apuBase;                // apuClock at the anchor
  uint64_t lastGuestTime;          // guest time of the last scheduled write
  uint64_t lastDue;                // due cycle of the last scheduled write
  uint8_t clockMapped;
  // Cycles the timers still owe while apu_runCycles_native runs: they are brought up to date
  // before the SPC700 touches a timer register and when the run returns, so it is 0 outside a run.
  uint32_t timerLag;
};
enum : size_t { kApuSaveBlockSize = 65576 };
static_assert(offsetof(Apu, ram) == 16, "save block starts at ram");
static_assert(offsetof(Apu, iplRomEnabled) - offsetof(Apu, ram) == 65536, "APU block layout");
static_assert(offsetof(Apu, cycles) - offsetof(Apu, ram) == 65540, "APU block layout");
static_assert(offsetof(Apu, inputPorts) - offsetof(Apu, ram) == 65544, "APU block layout");
static_assert(offsetof(Apu, outputPorts) - offsetof(Apu, ram) == 65550, "APU block layout");
static_assert(offsetof(Apu, timers) - offsetof(Apu, ram) == 65554, "APU block layout");
static_assert(offsetof(Apu, cyclesLeft) - offsetof(Apu, ram) == 65569, "APU block layout");
static_assert(offsetof(Apu, timerStepped) - offsetof(Apu, ram) == 65570, "APU block layout");
static_assert(offsetof(Apu, portQueue) - offsetof(Apu, ram) == kApuSaveBlockSize, "APU block size");

// The port schedule as a piece of the rollback residue (16,440 bytes, little-endian).
struct ApuPortSchedule {
  ApuPortWrite portQueue[kApuPortQueueSize];
  uint32_t queueRead, queueWrite;
  uint64_t apuClock, guestBase, apuBase, lastGuestTime, lastDue;
  uint8_t clockMapped;
  uint8_t pad[7];
};
static_assert(sizeof(ApuPortSchedule) == 16440, "port schedule record size");
static_assert(offsetof(ApuPortSchedule, queueRead) == 16384, "port schedule layout");
static_assert(offsetof(ApuPortSchedule, apuClock) == 16392, "port schedule layout");
static_assert(offsetof(ApuPortSchedule, lastDue) == 16424, "port schedule layout");
static_assert(offsetof(ApuPortSchedule, clockMapped) == 16432, "port schedule layout");

// Counts every output tick of timer 0 since start-up; nothing reads it.
extern uint64_t g_apu_timer0_total_ticks;

Apu *apu_init(void);
void apu_free(Apu *apu);
void apu_reset(Apu *apu);
void apu_saveload(Apu *apu, StateStream *ss);

void apu_cycle(Apu *apu);
void apu_runCycles(Apu *apu, int32_t n);
void apu_runCycles_native(Apu *apu, int32_t n);
const char *apu_time_implementation(void);

bool apu_schedulePortWrite(Apu *apu, uint8_t port, uint8_t value, uint64_t guestTime);
void apu_writePortNow(Apu *apu, uint8_t port, uint8_t value);
void apu_clearPortQueue(Apu *apu);
uint32_t apu_portQueueDepth(Apu *apu);
bool apu_runToGuestCycle(Apu *apu, uint64_t guestTime, int32_t budget);
// The APU cycle a guest time maps to (the mapping exists and guestTime is not before its base): no
// earlier than the last scheduled port write's due cycle.
inline uint64_t apu_guest_target(const Apu *apu, uint64_t guestTime) {
  uint64_t target = guestTime - apu->guestBase + apu->apuBase;
  return target < apu->lastDue ? apu->lastDue : target;
}
// True when apu_runToGuestCycle(apu, guestTime, ...) would run nothing: the mapping exists and the
// APU already stands at the target with no queued port write due by then.
inline bool apu_at_guest_cycle(const Apu *apu, uint64_t guestTime) {
  if (!apu->clockMapped) return false;
  if (guestTime < apu->guestBase) return true;
  const uint64_t target = apu_guest_target(apu, guestTime);
  if (apu->apuClock < target) return false;
  return apu->queueWrite == apu->queueRead || apu->portQueue[apu->queueRead % kApuPortQueueSize].due > target;
}
bool apu_runUntilPortQueueEmpty(Apu *apu, int32_t budget);
void apu_port_sched_save(Apu *apu, ApuPortSchedule *out);
void apu_port_sched_restore(Apu *apu, const ApuPortSchedule *in);

// IPL upload handshake steps; false when the budget (APU cycles) runs out.
bool apu_waitForTransferReady(Apu *apu, uint8_t port, uint8_t value, int32_t budget);
bool apu_finishHleTransfer(Apu *apu, uint16_t entry, int32_t budget);

// The SPC700's bus, with the registers at $F0-$FF.
uint8_t apu_cpuRead(Apu *apu, uint16_t adr);
void apu_cpuWrite(Apu *apu, uint16_t adr, uint8_t val);

// The 64-byte IPL ROM mapped at $FFC0-$FFFF (exposed for tests and tools).
extern const uint8_t kApuBootRom[64];
// An audio RAM byte as the SPC700 reads it outside the register page $F0-$FF: the IPL ROM
// answers for $FFC0-$FFFF while it is mapped.
inline uint8_t apu_plain_read(const Apu *apu, uint16_t adr) {
  return adr >= 0xFFC0 && apu->iplRomEnabled ? kApuBootRom[adr - 0xFFC0] : apu->ram[adr];
}
// The SPC700's read of a CPU port ($F4-$F7, `port` 0-3): the byte the CPU left there, noted in
// the audio trace.
inline uint8_t apu_spc_port_read(const Apu *apu, uint32_t port) {
  const uint8_t v = apu->inputPorts[port];
  machine_hook_audio_spc_port_read(static_cast<int>(port), v);
  return v;
}
