// coproc/dsp1.h: the DSP-1 of DSP-1 boards (an NEC uPD77C25), reached through the cartridge. The
// chip runs the user's 8,192-byte firmware image (2,048 instructions, 1,024 constants) at
// instruction level and talks to the S-CPU through a data and a status register. A high-level mode
// that answers the commands without firmware exists for hosts and tests; nothing switches it on.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

struct Dsp1Flags {
  uint8_t ov0, ov1, z, c, s0, s1;
};

// The high-level mode's block, saved raw, 104 bytes in one transfer.
struct Dsp1HleBlock {
  int16_t proj[18];      // sin/cos Aas, sin/cos Azs, Nx Ny Nz, Gx Gy Gz, Les mantissa/exponent, Les,
                         // centre Z mantissa/exponent, vertical offset, secant mantissa/exponent
  uint8_t projValid, unused37;
  int16_t param[7];
  int16_t result[4];
  uint8_t phase;         // 0 command, 1 parameters, 2 results, 3 stopped
  uint8_t command;
  uint8_t paramCount, resultCount;
  uint8_t paramIndex, resultIndex;
  uint8_t wroteDuringOutput;
  uint8_t stoppedCommand;
  uint32_t busy;         // countdown in chip cycles
  int16_t last02[7];
  uint8_t unused86[2];
  uint64_t lastAccess;   // master clock of the last host access
  uint8_t lastAccessValid;
  uint8_t unused97[7];
};
static_assert(sizeof(Dsp1HleBlock) == 104, "saved raw in one transfer");
static_assert(offsetof(Dsp1HleBlock, param) == 38 && offsetof(Dsp1HleBlock, result) == 52 &&
                  offsetof(Dsp1HleBlock, phase) == 60 && offsetof(Dsp1HleBlock, busy) == 68 &&
                  offsetof(Dsp1HleBlock, last02) == 72 && offsetof(Dsp1HleBlock, lastAccess) == 88 &&
                  offsetof(Dsp1HleBlock, lastAccessValid) == 96,
              "high-level block layout of the save blob");

struct Dsp1HostLog {
  uint64_t time;
  uint8_t value, write, status, phase, command, paramIndex, resultIndex, unused;
};

struct Dsp1 {
  uint32_t programRom[2048];
  uint16_t dataRom[1024];
  uint16_t dataRam[256];
  uint16_t stack[16];
  uint16_t pc, rp, dp;
  uint8_t sp;
  uint16_t si, so, k, l, m, n, a, b, tr, trb, dr;
  uint8_t p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm;
  uint8_t siAck, soAck;
  Dsp1Flags fa, fb;
  uint32_t firmwareLoaded, hleMode;
  uint32_t missingReports, inSync;
  uint64_t lastTime;
  uint32_t remainder;
  int64_t owed;
  uint8_t anchorPending;  // reset leaves the time to be set by the next sync; saved in the registers
  uint64_t instructions, hostReads, hostWrites;
  uint64_t commandCount[256];
  // Timing trace.
  uint64_t traceLastInstructions;
  uint8_t traceCommand;
  uint16_t traceStage;
  uint16_t traceWords[7];
  uint8_t traceWordCount;
  // High-level mode.
  Dsp1HostLog hostLog[32];
  uint64_t hostLogCount;
  Dsp1HleBlock hle;
};

constexpr size_t kDsp1StateSize = 716;
constexpr uint32_t kDsp1Hz = 7600000;

Dsp1 *dsp1_create(void);
// Loads the 8192-byte firmware image; a null path takes the default places. 1 when loaded.
int dsp1_load_firmware(Dsp1 *dsp, const char *path);
void dsp1_destroy(Dsp1 *dsp);
void dsp1_reset(Dsp1 *dsp);
void dsp1_saveload(Dsp1 *dsp, StateStream *ss);
// The chip's 8-byte clock position (the master clock of its last sync), kept apart from its blob.
void dsp1_saveload_clock(Dsp1 *dsp, StateStream *ss);
void dsp1_sync(Dsp1 *dsp, uint64_t masterClock);
// Register select: 0 data, 1 status.
uint8_t dsp1_read(Dsp1 *dsp, int reg);
void dsp1_write(Dsp1 *dsp, int reg, uint8_t value);

uint8_t dsp1_read_data_ram(const Dsp1 *dsp, uint16_t address);
void dsp1_write_data_ram(Dsp1 *dsp, uint16_t address, uint8_t value);
const char *dsp1_build_implementation(void);
int dsp1_firmware_loaded(const Dsp1 *dsp);
uint64_t dsp1_instructions_executed(const Dsp1 *dsp);
uint64_t dsp1_host_reads(const Dsp1 *dsp);
uint64_t dsp1_host_writes(const Dsp1 *dsp);
uint64_t dsp1_command_count(const Dsp1 *dsp, uint8_t command);

// High-level mode. Switching it on resets the chip into the mode's waiting state.
void dsp1_set_hle_mode(Dsp1 *dsp, int on);
int dsp1_hle_active(const Dsp1 *dsp);
int dsp1_hle_failed(const Dsp1 *dsp);
int dsp1_hle_failed_command(const Dsp1 *dsp);
bool dsp1_hle_command_shape(uint8_t command, int *params, int *results);
// One command without projection state; 1 with the results, 0 when it fails or is unknown.
int dsp1_hle_execute(uint8_t command, const int16_t *params, int paramCount, int16_t *results, int capacity,
                     int *resultCount);
