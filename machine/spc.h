// machine/spc.h: the SPC700, the sound CPU. Whole instructions execute at their first cycle; the
// APU lets the remaining cycles of the instruction elapse.
#pragma once
#include <cstddef>
#include <cstdint>

struct Apu;
struct StateStream;

struct Spc {
  Apu *apu;  // every bus access goes through the owning APU
  // From `a` to `stopped` the record is the 15-byte SPC700 save block.
  uint8_t a, x, y, sp;
  uint16_t pc;
  uint8_t c, z, v, n, i, h, p, b;  // flag bytes, 0 or 1
  uint8_t stopped;                 // SLEEP or STOP executed
  uint8_t cyclesUsed;              // cost of the instruction being executed
};
enum : size_t { kSpcSaveBlockSize = 15 };
static_assert(offsetof(Spc, pc) - offsetof(Spc, a) == 4, "SPC block layout");
static_assert(offsetof(Spc, stopped) - offsetof(Spc, a) == 14, "SPC block layout");

Spc *spc_init(Apu *apu);
void spc_free(Spc *spc);
void spc_reset(Spc *spc);
void spc_saveload(Spc *spc, StateStream *ss);
int spc_runOpcode(Spc *spc);
void spc_doOpcode(Spc *spc, uint8_t opcode);
void spc_adcm(Spc *spc, uint16_t dst, uint16_t src);
void spc_sbcm(Spc *spc, uint16_t dst, uint16_t src);

// A polling loop at the SPC700's PC: one register read per pass, then a conditional branch back
// to the start. Forms: BBS/BBC dp.bit,self; MOV A|X|Y,dp + Bcc; CMP dp,#imm + Bcc;
// MOV A,dp + CMP A,#imm + Bcc; MOV A,dp + AND A,#imm + Bcc; CMP A,dp + Bcc.
// PC may also stand on the loop's closing Bcc: a pass then runs from the branch to the
// instruction before it, and reads `readAt` cycles in.
struct SpcSpin {
  uint16_t adr;       // the address the pass reads (direct page 0)
  uint8_t kind;       // kSpcSpin*
  uint8_t reg;        // MOV's target: 0 A, 1 X, 2 Y; the bit of BBS/BBC
  uint8_t imm;        // CMP's or AND's immediate
  uint8_t branch;     // the Bcc opcode, or the BBS/BBC opcode
  uint8_t length;     // bytes of code in the loop
  uint8_t cycles;     // cycles of one pass with the branch taken
  uint8_t lastCost;   // cycles of the pass's last instruction (the taken branch, or the one before it)
  uint8_t readAt;     // cycles from the start of a pass to the instruction that reads
  uint16_t start;     // address of the loop's first byte
};
enum : uint8_t {
  kSpcSpinBit, kSpcSpinMov, kSpcSpinCmpImm, kSpcSpinMovCmp, kSpcSpinMovAnd, kSpcSpinCmpA,
};
// Recognises a polling loop at PC whose code bytes read plainly (audio RAM or IPL ROM, never the
// register page). False while the instruction trace is on.
bool spc_spinLoop(const Spc *spc, SpcSpin *spin);
// The opcodes spc_spinLoop can find a loop at (BBS/BBC, MOV A|X|Y,dp, CMP A,dp, CMP dp,#imm, and
// a Bcc closing one): any other first byte makes it false, so callers may skip it.
inline bool spc_spinMayStart(uint8_t op) {
  return (op & 0x0F) == 0x03 || (op & 0x1F) == 0x10 || op == 0xE4 || op == 0xF8 || op == 0xEB ||
         op == 0x64 || op == 0x78;
}
// True when a pass that reads `value` branches back and leaves every register and flag as they
// are now, so that any number of such passes only lets time elapse.
bool spc_spinIdle(const Spc *spc, const SpcSpin *spin, uint8_t value);

// The PSW byte, N V P B H I Z C from bit 7 down.
uint8_t spc_getFlags(const Spc *spc);
void spc_setFlags(Spc *spc, uint8_t psw);

// Base cycle cost of each opcode (taken conditional branches add 2).
extern const uint8_t kSpcCyclesPerOpcode[256];
