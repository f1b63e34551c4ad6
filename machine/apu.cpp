// machine/apu.cpp: the APU shell around the SPC700: audio RAM and the $F0-$FF registers, the three
// timers, the S-DSP clock, and the queue that delivers CPU port writes at the APU cycle the CPU
// made them, however late the APU is run.
#include "machine/apu.h"

#include <cstdlib>
#include <cstring>

#include "machine/dsp.h"
#include "machine/machine_hooks.h"
#include "machine/spc.h"
#include "machine/state_stream.h"

// The sound CPU's 64-byte IPL ROM at $FFC0-$FFFF: clears the direct page, signals $AA/$BB on
// ports 0/1, then receives blocks through the port handshake and jumps to the entry point. The
// last two bytes are the reset vector, $FFC0.
const uint8_t kApuBootRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

uint64_t g_apu_timer0_total_ticks;

// Stage-1 periods: timers 0 and 1 run at 8 kHz, timer 2 at 64 kHz.
static const uint8_t kTimerPeriod[3] = {128, 128, 16};
// APU cycle (mod 128) of the 8 kHz tick: chip cycle 0 of the sample after a key-latching one.
enum : uint8_t { kTimerPhase128 = kDspApuOffset + 32 };

Apu *apu_init(void) {
  Apu *apu = static_cast<Apu *>(calloc(1, sizeof(Apu)));
  if (!apu) return nullptr;
  apu->spc = spc_init(apu);
  apu->dsp = dsp_init(apu->ram);
  if (!apu->spc || !apu->dsp) {
    apu_free(apu);
    return nullptr;
  }
  return apu;
}

void apu_free(Apu *apu) {
  if (!apu) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  free(apu);
}

void apu_reset(Apu *apu) {
  // The IPL ROM must be mapped before the SPC700 fetches its reset vector.
  apu->iplRomEnabled = 1;
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  memset(apu->ram, 0, sizeof(apu->ram));
  apu->dspAddress = 0;
  memset(apu->pad0, 0, sizeof(apu->pad0));
  apu->cycles = 0;
  memset(apu->inputPorts, 0, sizeof(apu->inputPorts));
  memset(apu->outputPorts, 0, sizeof(apu->outputPorts));
  memset(apu->timers, 0, sizeof(apu->timers));
  // The timers' stage-1 clocks come from the S-DSP's divider: 8 kHz ticks at chip cycle 0 of every
  // fourth sample, 64 kHz ticks every half sample from the same point.
  apu->timers[0].countdown = apu->timers[1].countdown = kTimerPhase128;
  apu->timers[2].countdown = kTimerPhase128 & 15;
  apu->cyclesLeft = 7;  // the first instruction runs on the eighth cycle
  apu->timerStepped = 0;
  memset(apu->pad1, 0, sizeof(apu->pad1));
  apu->queueRead = apu->queueWrite = 0;
  apu->apuClock = apu->guestBase = apu->apuBase = apu->lastGuestTime = apu->lastDue = 0;
  apu->clockMapped = 0;
}

// A loaded step bit stands only with a countdown its timer can hold (below the stage-1 period). A
// machine sets or clears the bit at each tick and keeps it to the next, and a counter read consults it
// only while the countdown shows that tick within the read's lead (period - 1 and period - 2). With a
// countdown past the period, from bytes no machine saved, the bit would outlast its tick: the reads
// before the next one would take back a step that was never made. Bits 3-7 name no timer.
static void timersTakeLoaded(Apu *apu) {
  uint8_t keep = 0;
  for (int i = 0; i < 3; i++)
    if (apu->timers[i].countdown < kTimerPeriod[i]) keep |= static_cast<uint8_t>(1u << i);
  apu->timerStepped &= keep;
}

void apu_saveload(Apu *apu, StateStream *ss) {
  state_stream_transfer(ss, apu->ram, kApuSaveBlockSize);
  if (state_stream_loaded(ss)) timersTakeLoaded(apu);
  dsp_saveload(apu->dsp, ss);
  spc_saveload(apu->spc, ss);
}

const char *apu_time_implementation(void) { return "NATIVE"; }

// ---- timers ----
// Stage-1 ticks until the divider next matches the target (256 when it stands on it).
static inline uint32_t timerTicksToMatch(const ApuTimer *t) {
  const uint32_t toMatch = static_cast<uint8_t>(t->target - t->divider);
  return toMatch ? toMatch : 256;
}

// Stage 2 of a timer takes `ticks` stage-1 ticks at once: the same counter, divider and total as
// that many single ticks. The divider is 8 bits and matches `target` (0 after 256 ticks). Returns
// whether the last of the ticks stepped the counter.
static inline bool timerStageTwoMany(ApuTimer *t, int index, uint32_t ticks) {
  const uint32_t toMatch = timerTicksToMatch(t);
  if (ticks < toMatch) {
    t->divider = static_cast<uint8_t>(t->divider + ticks);
    return false;
  }
  ticks -= toMatch;
  const uint32_t full = t->target ? t->target : 256;
  const uint32_t matches = 1 + ticks / full;
  t->divider = static_cast<uint8_t>(ticks % full);
  t->counter = static_cast<uint8_t>((t->counter + matches) & 15);
  if (index == 0) g_apu_timer0_total_ticks += matches;
  return t->divider == 0;
}

// Records in `timerStepped` whether timer `index`'s latest stage-1 tick stepped its counter.
static inline void noteTimerStep(uint8_t *stepped, int index, bool step) {
  *stepped = static_cast<uint8_t>((*stepped & ~(1u << index)) | (uint32_t{step} << index));
}

// Lets `cycles` APU cycles elapse on one timer. Stage 1 counts whether or not the timer is on.
template <uint32_t kPeriod>
static inline void timerElapse(ApuTimer *t, int index, uint32_t cycles, uint8_t *stepped) {
  const uint32_t c = t->countdown;
  if (cycles <= c) {
    t->countdown = static_cast<uint8_t>(c - cycles);
    return;
  }
  const uint32_t rest = cycles - 1 - c;  // cycles after the first stage-1 tick
  t->countdown = static_cast<uint8_t>(kPeriod - 1 - rest % kPeriod);
  noteTimerStep(stepped, index, t->enabled && timerStageTwoMany(t, index, 1 + rest / kPeriod));
}

// Whether timer `index` stepped its counter in the last `cycles` APU cycles (fewer than its
// stage-1 period): its last stage-1 tick stepped it and fell in them.
static inline bool timerSteppedWithin(const Apu *apu, int index, uint32_t cycles) {
  return (apu->timerStepped >> index & 1) && apu->timers[index].countdown >= kTimerPeriod[index] - cycles;
}

// Brings the timers up to the APU clock inside a run.
static inline void timersCatchUp(Apu *apu) {
  const uint32_t lag = apu->timerLag;
  if (!lag) return;
  apu->timerLag = 0;
  timerElapse<128>(&apu->timers[0], 0, lag, &apu->timerStepped);
  timerElapse<128>(&apu->timers[1], 1, lag, &apu->timerStepped);
  timerElapse<16>(&apu->timers[2], 2, lag, &apu->timerStepped);
}

// ---- the SPC700's bus ----
uint8_t apu_cpuRead(Apu *apu, uint16_t adr) {
  if (adr >= 0xF0 && adr <= 0xFF) {
    switch (adr) {
      case 0xF0: case 0xF1: case 0xFA: case 0xFB: case 0xFC: return 0;
      case 0xF2: return apu->dspAddress;
      case 0xF3: return dsp_read(apu->dsp, apu->dspAddress & 0x7F);
      case 0xF4: case 0xF5: case 0xF6: case 0xF7: return apu_spc_port_read(apu, adr - 0xF4);
      case 0xF8: return apu->inputPorts[4];
      case 0xF9: return apu->inputPorts[5];
      default: {  // $FD-$FF: the 4-bit counter, cleared by the read
        // The read lands kApuTimerReadLead cycles before the instruction, which acts at its first
        // cycle: a counter step in those cycles comes after the read, so the read sees the count
        // before it and the step leaves 1 behind.
        timersCatchUp(apu);
        const int i = adr - 0xFD;
        ApuTimer *t = &apu->timers[i];
        const uint8_t after = timerSteppedWithin(apu, i, kApuTimerReadLead);
        const uint8_t v = static_cast<uint8_t>((t->counter - after) & 15);
        t->counter = after;
        return v;
      }
    }
  }
  return apu_plain_read(apu, adr);
}

void apu_cpuWrite(Apu *apu, uint16_t adr, uint8_t val) {
  if (adr >= 0xF0 && adr <= 0xFF) {
    switch (adr) {
      case 0xF1:
        timersCatchUp(apu);
        for (int i = 0; i < 3; i++) {
          uint8_t on = (val >> i) & 1;
          if (on && !apu->timers[i].enabled) {
            apu->timers[i].divider = 0;
            apu->timers[i].counter = 0;
          }
          apu->timers[i].enabled = on;
        }
        if (val & 0x10) apu->inputPorts[0] = apu->inputPorts[1] = 0;
        if (val & 0x20) apu->inputPorts[2] = apu->inputPorts[3] = 0;
        apu->iplRomEnabled = val >> 7;
        break;
      case 0xF2: apu->dspAddress = val; break;
      case 0xF3:
        if (apu->dspAddress < 0x80) dsp_write(apu->dsp, apu->dspAddress, val);
        break;
      case 0xF4: case 0xF5: case 0xF6: case 0xF7:
        machine_hook_audio_spc_port_write(adr - 0xF4, val);
        apu->outputPorts[adr - 0xF4] = val;
        break;
      case 0xF8: apu->inputPorts[4] = val; break;
      case 0xF9: apu->inputPorts[5] = val; break;
      case 0xFA: case 0xFB: case 0xFC:
        timersCatchUp(apu);
        apu->timers[adr - 0xFA].target = val;
        break;
      default: break;  // $F0 test register and the read-only counters
    }
  }
  apu->ram[adr] = val;
}

// ---- stepping ----
static inline void applyDueWrites(Apu *apu) {
  while (apu->queueWrite != apu->queueRead) {
    const ApuPortWrite &w = apu->portQueue[apu->queueRead % kApuPortQueueSize];
    if (w.due > apu->apuClock) break;
    apu->inputPorts[w.port & 3] = w.value;
    machine_hook_audio_cpu_port_apply(w.port & 3, w.value);
    apu->queueRead++;
  }
}

// One stage-1 tick at stage 2; returns whether it stepped the counter.
static inline bool timerStageTwo(ApuTimer *t, int index) {
  if (!t->enabled) return false;
  t->divider++;
  if (t->divider != t->target) return false;
  t->divider = 0;
  t->counter = (t->counter + 1) & 15;
  if (index == 0) g_apu_timer0_total_ticks++;
  return true;
}

void apu_cycle(Apu *apu) {
  applyDueWrites(apu);
  if (apu->cyclesLeft == 0) apu->cyclesLeft = static_cast<uint8_t>(spc_runOpcode(apu->spc));
  apu->cyclesLeft--;
  dsp_clock(apu->dsp, apu->cycles & 31);
  for (int i = 0; i < 3; i++) {
    ApuTimer *t = &apu->timers[i];
    if (t->countdown == 0) {
      t->countdown = kTimerPeriod[i];
      noteTimerStep(&apu->timerStepped, i, timerStageTwo(t, i));
    }
    t->countdown--;
  }
  apu->apuClock++;
  apu->cycles++;
}

void apu_runCycles(Apu *apu, int32_t n) { apu_runCycles_native(apu, n); }

// Whether the S-DSP's echo writes, as its registers stand, can land on any of `length` bytes at
// `adr`. Positions run from echoPosition to the wrap, then from 0 to echoLength - 1.
static bool echoMayWrite(const Dsp *dsp, uint16_t adr, uint32_t length) {
  // The latched start and length, and the ones the registers will latch next.
  uint32_t positions = dsp->echoLength;
  const uint32_t next = (dsp->regs[0x7D] & 15) * 512u;
  if (next > positions) positions = next;
  if (dsp->echoPosition + 1u > positions) positions = dsp->echoPosition + 1u;
  if (4 * positions > 0xFFFF) return true;
  const uint16_t starts[2] = {dsp->echoStart, static_cast<uint16_t>(dsp->regs[0x6D] << 8)};
  for (uint16_t start : starts)
    for (uint32_t k = 0; k < length; k++) {
      const uint16_t offset = static_cast<uint16_t>(adr + k - start);
      if (offset / 4u < positions) return true;
    }
  return false;
}

// Runs with fewer cycles than this do not look for a polling loop. The longest pass takes 9
// cycles, so such a run holds at least one whole pass; the CPU's batched catch-ups (~49 cycles)
// take their passes at once. Shorter runs (the ~4-cycle catch-ups at port reads) would end inside
// the pass and pay for the loop finder without saving an instruction.
enum : uint32_t { kSpinMinRun = 16 };

// At an instruction boundary with `left` cycles to run: when the SPC700 spins in a polling loop on
// a CPU port or a timer counter that cannot change for whole passes, takes those passes at once
// and returns their cycles (0 when it does not). Each pass reads the register at its first cycle
// (`readAt` cycles in when the passes start on the loop's branch); a port keeps its value until
// the next queued write is due, a timer counter stays 0 until its next stage-2 match. The loop's
// code must be out of reach of the echo writes. When the run ends less than a pass after them, a
// port loop also takes that part of one more pass.
// The port reads of passes taken whole, reported at their own cycles (between the same S-DSP
// samples as single steps would report them).
struct SpinReads {
  uint32_t count;   // reads still to report
  uint32_t period;  // cycles between them
  uint64_t next;    // APU clock of the next one
  uint8_t port, value;
};

static inline void reportSpinReads(SpinReads *r, uint64_t before) {
  while (r->count && r->next < before) {
    machine_hook_audio_spc_port_read(r->port, r->value);
    r->next += r->period;
    r->count--;
  }
}

// The first `rem` cycles (less than a pass) of one more pass of a port loop `spin`, idle for the
// port's value: the instructions single steps would begin in them, with PC after the last one and
// its cost in cyclesUsed. Returns the cycles from the pass's start to that instruction's end (past
// `rem`), and counts the pass's read in *readCount if it begins in them; 0 (nothing done) when the
// registers after the last one are not those at a pass's ends (after the MOV of MOV + CMP|AND +
// Bcc) or the read would come after a queued write lands (`readsBeforeWrite` passes read first).
static uint32_t partialPass(Apu *apu, const SpcSpin &s, uint32_t rem, uint32_t *readCount,
                            uint32_t readsBeforeWrite) {
  const bool reads = rem > s.readAt;
  if (reads && *readCount + 1 > readsBeforeWrite) return 0;
  // The instructions of one pass in order: cycles from the pass's start, cost, PC after.
  struct Step {
    uint32_t at, cost;
    uint16_t pcAfter;
    bool between;  // registers not as at the pass's ends
  } steps[3];
  uint32_t n = 0;
  const uint16_t start = s.start;
  if (s.kind == kSpcSpinBit) {
    steps[n++] = {0, s.cycles, start, false};
  } else {
    const uint32_t c1 = kSpcCyclesPerOpcode[apu_plain_read(apu, start)];
    const uint32_t c2 = s.length == 6 ? kSpcCyclesPerOpcode[apu_plain_read(apu, static_cast<uint16_t>(start + 2))] : 0;
    const uint32_t branch = s.cycles - c1 - c2;
    const uint16_t afterRead = static_cast<uint16_t>(start + (s.length == 5 ? 3 : 2));
    uint32_t at = 0;
    if (s.readAt) steps[n++] = {at, branch, start, false}, at += branch;  // passes start on the branch
    steps[n++] = {at, c1, afterRead, c2 != 0}, at += c1;
    if (c2) steps[n++] = {at, c2, static_cast<uint16_t>(start + 4), false}, at += c2;
    if (!s.readAt) steps[n++] = {at, branch, start, false};
  }
  const Step *last = &steps[0];
  for (uint32_t k = 1; k < n && steps[k].at < rem; k++) last = &steps[k];
  if (last->between) return 0;
  Spc *spc = apu->spc;
  spc->pc = last->pcAfter;
  spc->cyclesUsed = static_cast<uint8_t>(last->cost);
  if (reads) (*readCount)++;
  return last->at + last->cost;
}

static uint32_t spinPasses(Apu *apu, uint32_t left, SpinReads *reads) {
  Spc *spc = apu->spc;
  SpcSpin spin;
  if (!spc_spinLoop(spc, &spin) || left < spin.cycles) return 0;
  if ((apu->dsp->echoWrites || !(apu->dsp->regs[0x6C] & 0x20)) && echoMayWrite(apu->dsp, spin.start, spin.length))
    return 0;
  uint32_t passes = left / spin.cycles;
  uint32_t readsBeforeWrite = UINT32_MAX;  // of a port loop
  uint8_t value;
  const bool port = spin.adr >= 0xF4 && spin.adr <= 0xF7;
  if (port) {
    value = apu->inputPorts[spin.adr - 0xF4];
    if (apu->queueWrite != apu->queueRead) {
      const uint64_t wait = apu->portQueue[apu->queueRead % kApuPortQueueSize].due - apu->apuClock;
      // Passes reading before it (pass k reads at readAt + k * cycles).
      const uint64_t reads = wait > spin.readAt ? (wait - spin.readAt + spin.cycles - 1) / spin.cycles : 0;
      if (reads < readsBeforeWrite) readsBeforeWrite = static_cast<uint32_t>(reads);
      if (reads < passes) passes = static_cast<uint32_t>(reads);
    }
  } else if (spin.adr >= 0xFD) {
    timersCatchUp(apu);
    const int index = spin.adr - 0xFD;
    const ApuTimer *t = &apu->timers[index];
    // The read clears the counter, or takes back a step just made: the next pass reads something
    // else.
    if (t->counter || timerSteppedWithin(apu, index, kApuTimerReadLead)) return 0;
    value = 0;
    if (t->enabled) {
      const uint32_t toMatch = timerTicksToMatch(t);
      // The counter steps during the cycle of the match's stage-1 tick.
      const uint32_t period = kTimerPeriod[index];
      const uint32_t stepAt = t->countdown + (toMatch - 1) * period;
      // A read sees a step made more than kApuTimerReadLead cycles before its instruction; one
      // made within them it reads as 0 and leaves in place, as if it came after.
      const uint32_t reads = stepAt + kApuTimerReadLead >= spin.readAt
                                 ? (stepAt + kApuTimerReadLead - spin.readAt) / spin.cycles + 1
                                 : 0;
      if (reads < passes) passes = reads;
    }
  } else {
    return 0;
  }
  if (!passes || !spc_spinIdle(spc, &spin, value)) return 0;
  spc->cyclesUsed = spin.lastCost;
  uint32_t busy = passes * spin.cycles;
  if (port) {
    uint32_t readCount = passes;
    // The run ends less than a pass after them: a port loop also takes the part of one more pass
    // that single steps would run, when its read (if it gets that far) still sees the value.
    if (busy == left - left % spin.cycles && left % spin.cycles)
      busy += partialPass(apu, spin, left % spin.cycles, &readCount, readsBeforeWrite);
    *reads = SpinReads{readCount, spin.cycles, apu->apuClock + spin.readAt, static_cast<uint8_t>(spin.adr - 0xF4), value};
  }
  return busy;
}

// The S-DSP's groups of one sample from the FIR (chip cycle 22) to the voices (30) run at once
// when no SPC700 instruction begins and no port write lands before the voices' cycle, so that
// nothing could see the cycles between them. The output group's sample goes out after the polling
// reads made up to its cycle, as single steps report them. Returns the cycles to the next FIR.
enum : uint32_t { kDspSampleTail = kDspChipVoices - kDspChipFir };
static inline uint32_t runSampleGroups(Dsp *dsp, SpinReads *reads, uint64_t clock) {
  dsp_runFir(dsp);
  if (reads->count) reportSpinReads(reads, clock + (kDspChipOutput - kDspChipFir) + 1);
  dsp_runOutput(dsp);
  dsp_runEchoWrite(dsp);
  dsp_runVoices(dsp);
  return 32;
}

// Same result as n calls of apu_cycle, in spans that end at instruction, S-DSP and port-write
// boundaries. The timers are not stepped per span: they owe the elapsed cycles (timerLag) and
// catch up before the SPC700 touches a timer register and at the end of the run. Passes of a
// polling loop that read the same value count as one long instruction.
void apu_runCycles_native(Apu *apu, int32_t n) {
  if (n <= 0) return;
  uint32_t left = static_cast<uint32_t>(n);
  Spc *const spc = apu->spc;
  Dsp *const dsp = apu->dsp;
  uint32_t busy = apu->cyclesLeft;  // cycles until the next instruction
  SpinReads reads{};
  while (left) {
    // The reads of passes taken whole, up to this cycle: before a port write applied now, the next
    // instruction and this cycle's sample. (No pass reads at a cycle where a queued write lands.)
    if (reads.count) reportSpinReads(&reads, apu->apuClock + 1);
    const bool pending = apu->queueWrite != apu->queueRead;
    if (pending) applyDueWrites(apu);
    uint32_t span = left;
    if (busy == 0) {
      if (spc->stopped) {
        // A halted SPC700 takes one idle cycle per step and leaves cyclesLeft at 0 after each, so
        // its span need not end here.
        spc->cyclesUsed = 0;
      } else {
        if (left >= kSpinMinRun && spc_spinMayStart(apu_plain_read(apu, spc->pc))) {
          busy = spinPasses(apu, left, &reads);
          if (reads.count) reportSpinReads(&reads, apu->apuClock + 1);  // a read at once
        }
        if (!busy) busy = static_cast<uint8_t>(spc_runOpcode(spc));
      }
    }
    if (busy && busy < span) span = busy;
    uint64_t wait = UINT64_MAX;
    if (pending && apu->queueWrite != apu->queueRead)
      wait = apu->portQueue[apu->queueRead % kApuPortQueueSize].due - apu->apuClock;  // > 0: due writes were applied above
    const uint32_t phase = apu->cycles & 31;
    // A halted SPC700 (busy 0) begins no instruction.
    const bool quiet = busy > kDspSampleTail || (!busy && spc->stopped);
    const uint32_t toDsp = phase == kDspPhaseFir && quiet && left > kDspSampleTail && wait > kDspSampleTail
                               ? runSampleGroups(dsp, &reads, apu->apuClock)
                               : dsp_clock(dsp, phase);
    if (toDsp < span) span = toDsp;
    if (wait < span) span = static_cast<uint32_t>(wait);
    if (busy) busy -= span;
    apu->timerLag += span;
    apu->cycles += span;
    apu->apuClock += span;
    left -= span;
  }
  if (reads.count) reportSpinReads(&reads, apu->apuClock);
  // Whole passes end inside the run and the part of one more ends with an instruction begun in
  // it, so what is left belongs to one instruction.
  apu->cyclesLeft = static_cast<uint8_t>(busy);
  timersCatchUp(apu);
}

// ---- the CPU side of the ports ----
bool apu_schedulePortWrite(Apu *apu, uint8_t port, uint8_t value, uint64_t guestTime) {
  if (apu->queueWrite - apu->queueRead >= kApuPortQueueSize) return false;
  uint64_t due;
  if (apu->clockMapped && guestTime >= apu->lastGuestTime) {
    due = guestTime - apu->guestBase + apu->apuBase;
    if (guestTime < apu->guestBase || due < apu->apuClock) {
      apu->guestBase = guestTime;
      apu->apuBase = apu->apuClock;
      due = apu->apuClock;
    }
  } else {
    apu->clockMapped = 1;
    apu->guestBase = guestTime;
    apu->apuBase = apu->apuClock;
    due = apu->apuClock;
  }
  if (due < apu->lastDue) due = apu->lastDue;  // queued writes never overtake each other
  ApuPortWrite *w = &apu->portQueue[apu->queueWrite % kApuPortQueueSize];
  w->due = due;
  w->port = port & 3;
  w->value = value;
  memset(w->pad, 0, sizeof(w->pad));
  apu->queueWrite++;
  apu->lastGuestTime = guestTime;
  apu->lastDue = due;
  return true;
}

void apu_writePortNow(Apu *apu, uint8_t port, uint8_t value) {
  apu->inputPorts[port & 3] = value;
  machine_hook_audio_cpu_port_apply(port & 3, value);
}

void apu_clearPortQueue(Apu *apu) {
  apu->queueRead = apu->queueWrite = 0;
  apu->guestBase = apu->apuBase = apu->lastGuestTime = apu->lastDue = 0;
  apu->clockMapped = 0;
}

uint32_t apu_portQueueDepth(Apu *apu) { return apu->queueWrite - apu->queueRead; }

bool apu_runToGuestCycle(Apu *apu, uint64_t guestTime, int32_t budget) {
  if (!apu->clockMapped) {
    // The first sync anchors the mapping, as the first write would: a driver that only polls its
    // ports (the IPL waiting for $CC) must still see the APU advance with the CPU.
    apu->clockMapped = 1;
    apu->guestBase = guestTime;
    apu->apuBase = apu->apuClock;
    return true;
  }
  if (guestTime < apu->guestBase) return true;
  const uint64_t target = apu_guest_target(apu, guestTime);
  for (;;) {
    if (apu->apuClock < target) {
      // Usually (a catch-up at a port read, nothing queued) this one run is all.
      if (budget <= 0) return false;
      uint64_t need = target - apu->apuClock;
      int32_t run = need < static_cast<uint64_t>(budget) ? static_cast<int32_t>(need) : budget;
      apu_runCycles_native(apu, run);
      budget -= run;
      continue;
    }
    // At the target: done unless a queued write falls due by then.
    if (apu->queueWrite == apu->queueRead || apu->portQueue[apu->queueRead % kApuPortQueueSize].due > target)
      return true;
    if (budget <= 0) return false;
    apu_runCycles_native(apu, 1);
    budget--;
  }
}

bool apu_runUntilPortQueueEmpty(Apu *apu, int32_t budget) {
  while (apu->queueWrite != apu->queueRead) {
    if (budget <= 0) return false;
    uint64_t due = apu->portQueue[apu->queueRead % kApuPortQueueSize].due;
    if (due > apu->apuClock) {
      uint64_t need = due - apu->apuClock + 1;  // the write lands at the start of the last cycle
      if (need > static_cast<uint64_t>(budget)) {
        apu_runCycles_native(apu, budget);
        return apu->queueWrite == apu->queueRead;
      }
      apu_runCycles_native(apu, static_cast<int32_t>(need));
      budget -= static_cast<int32_t>(need);
    } else {
      apu_runCycles_native(apu, 1);
      budget--;
    }
  }
  return true;
}

void apu_port_sched_save(Apu *apu, ApuPortSchedule *out) {
  if (!apu || !out) return;
  memcpy(out->portQueue, apu->portQueue, sizeof(out->portQueue));
  out->queueRead = apu->queueRead;
  out->queueWrite = apu->queueWrite;
  out->apuClock = apu->apuClock;
  out->guestBase = apu->guestBase;
  out->apuBase = apu->apuBase;
  out->lastGuestTime = apu->lastGuestTime;
  out->lastDue = apu->lastDue;
  out->clockMapped = apu->clockMapped;
  memset(out->pad, 0, sizeof(out->pad));
}

void apu_port_sched_restore(Apu *apu, const ApuPortSchedule *in) {
  if (!apu || !in) return;
  memcpy(apu->portQueue, in->portQueue, sizeof(apu->portQueue));
  apu->queueRead = in->queueRead;
  apu->queueWrite = in->queueWrite;
  apu->apuClock = in->apuClock;
  apu->guestBase = in->guestBase;
  apu->apuBase = in->apuBase;
  apu->lastGuestTime = in->lastGuestTime;
  apu->lastDue = in->lastDue;
  apu->clockMapped = in->clockMapped;
}

// ---- IPL handshake steps ----
bool apu_waitForTransferReady(Apu *apu, uint8_t port, uint8_t value, int32_t budget) {
  for (int32_t i = 0;; i++) {
    if (apu->outputPorts[0] == 0xAA && apu->outputPorts[1] == 0xBB) return true;
    if (i >= budget) return false;
    if (apu->inputPorts[port & 3] != value) apu_writePortNow(apu, port, value);
    apu_cycle(apu);
  }
}

bool apu_finishHleTransfer(Apu *apu, uint16_t entry, int32_t budget) {
  apu_writePortNow(apu, 2, static_cast<uint8_t>(entry));
  apu_writePortNow(apu, 3, static_cast<uint8_t>(entry >> 8));
  apu_writePortNow(apu, 1, 0);
  apu_writePortNow(apu, 0, 0xCC);
  for (int32_t i = 0;; i++) {
    if (apu->outputPorts[0] == 0xCC) break;
    if (i >= budget) return false;
    apu_cycle(apu);
  }
  memset(apu->inputPorts, 0, 4);
  return true;
}
