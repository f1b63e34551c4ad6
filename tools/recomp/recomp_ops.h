// tools/recomp/recomp_ops.h: the translator's own table of 65816 opcodes: mnemonic, addressing
// mode, instruction length and the documented native-mode cycle count for given register widths.
// It is written apart from the interpreter's tables on purpose, so that one mistake cannot hide
// on both sides; a test holds the two against each other.
#pragma once
#include <cstdint>

enum RecompMode : uint8_t {
  kModeImplied, kModeAccumulator,
  kModeImmediateM,  // #imm sized by m
  kModeImmediateX,  // #imm sized by x
  kModeImmediate8,  // REP, SEP, BRK, COP, WDM
  kModeAbs, kModeAbsX, kModeAbsY, kModeLong, kModeLongX,
  kModeDp, kModeDpX, kModeDpY,
  kModeDpInd,      // (dp)
  kModeDpIndLong,  // [dp]
  kModeDpXInd,     // (dp,X)
  kModeDpIndY,     // (dp),Y
  kModeDpIndLongY, // [dp],Y
  kModeStack,      // sr,S
  kModeStackIndY,  // (sr,S),Y
  kModeRel8, kModeRel16,
  kModeAbsInd,     // JMP (a)
  kModeAbsXInd,    // JMP (a,X), JSR (a,X)
  kModeAbsIndLong, // JML [a]
  kModeBlockMove,  // MVN, MVP
  kModePea,        // PEA #imm16
  kModePei,        // PEI (dp)
  kModePer,        // PER rel16
};

struct RecompOpInfo {
  const char *mnemonic;
  RecompMode mode;
};

const RecompOpInfo &recomp_op_info(uint8_t opcode);

// Bytes of the instruction, operand included, for the widths in force (m, x: 1 = 8-bit).
int recomp_op_length(uint8_t opcode, int m, int x);

// Cycles of the instruction in native mode with the direct page's low byte 0, no page crossing
// and a branch not taken: the fixed part of its cost.
int recomp_op_cycles(uint8_t opcode, int m, int x);

// True for reads whose cost grows by one when base + index crosses a page while x = 1.
bool recomp_op_page_cross_extra(uint8_t opcode);

// True when the operand names a direct-page address (one more cycle while D's low byte is not 0).
bool recomp_op_direct_page(uint8_t opcode);
