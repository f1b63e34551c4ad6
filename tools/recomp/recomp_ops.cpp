// tools/recomp/recomp_ops.cpp: the opcode grid of the 65816 and its documented timing.
#include "tools/recomp/recomp_ops.h"

#include <cstring>
#include <initializer_list>

namespace {

// Short aliases keep each row of the opcode grid readable. They are defined only in this file.
#define IMP kModeImplied
#define ACC kModeAccumulator
#define IMM kModeImmediateM
#define IMX kModeImmediateX
#define IM8 kModeImmediate8
#define ABS kModeAbs
#define ABX kModeAbsX
#define ABY kModeAbsY
#define LNG kModeLong
#define LNX kModeLongX
#define DP kModeDp
#define DPX kModeDpX
#define DPY kModeDpY
#define IND kModeDpInd
#define INL kModeDpIndLong
#define IDX kModeDpXInd
#define IDY kModeDpIndY
#define ILY kModeDpIndLongY
#define SR kModeStack
#define SRY kModeStackIndY
#define R8 kModeRel8
#define R16 kModeRel16
#define AIN kModeAbsInd
#define AXI kModeAbsXInd
#define AIL kModeAbsIndLong
#define BLK kModeBlockMove
#define PEA_ kModePea
#define PEI_ kModePei
#define PER_ kModePer

// Indexed directly by the opcode byte, sixteen entries per row, each row's comment giving its
// first opcode. An entry out of place would shift every lookup after it.
const RecompOpInfo kOps[256] = {
    // $00
    {"BRK", IM8}, {"ORA", IDX}, {"COP", IM8}, {"ORA", SR}, {"TSB", DP}, {"ORA", DP}, {"ASL", DP},
    {"ORA", INL}, {"PHP", IMP}, {"ORA", IMM}, {"ASL", ACC}, {"PHD", IMP}, {"TSB", ABS},
    {"ORA", ABS}, {"ASL", ABS}, {"ORA", LNG},
    // $10
    {"BPL", R8}, {"ORA", IDY}, {"ORA", IND}, {"ORA", SRY}, {"TRB", DP}, {"ORA", DPX},
    {"ASL", DPX}, {"ORA", ILY}, {"CLC", IMP}, {"ORA", ABY}, {"INC", ACC}, {"TCS", IMP},
    {"TRB", ABS}, {"ORA", ABX}, {"ASL", ABX}, {"ORA", LNX},
    // $20
    {"JSR", ABS}, {"AND", IDX}, {"JSL", LNG}, {"AND", SR}, {"BIT", DP}, {"AND", DP}, {"ROL", DP},
    {"AND", INL}, {"PLP", IMP}, {"AND", IMM}, {"ROL", ACC}, {"PLD", IMP}, {"BIT", ABS},
    {"AND", ABS}, {"ROL", ABS}, {"AND", LNG},
    // $30
    {"BMI", R8}, {"AND", IDY}, {"AND", IND}, {"AND", SRY}, {"BIT", DPX}, {"AND", DPX},
    {"ROL", DPX}, {"AND", ILY}, {"SEC", IMP}, {"AND", ABY}, {"DEC", ACC}, {"TSC", IMP},
    {"BIT", ABX}, {"AND", ABX}, {"ROL", ABX}, {"AND", LNX},
    // $40
    {"RTI", IMP}, {"EOR", IDX}, {"WDM", IM8}, {"EOR", SR}, {"MVP", BLK}, {"EOR", DP},
    {"LSR", DP}, {"EOR", INL}, {"PHA", IMP}, {"EOR", IMM}, {"LSR", ACC}, {"PHK", IMP},
    {"JMP", ABS}, {"EOR", ABS}, {"LSR", ABS}, {"EOR", LNG},
    // $50
    {"BVC", R8}, {"EOR", IDY}, {"EOR", IND}, {"EOR", SRY}, {"MVN", BLK}, {"EOR", DPX},
    {"LSR", DPX}, {"EOR", ILY}, {"CLI", IMP}, {"EOR", ABY}, {"PHY", IMP}, {"TCD", IMP},
    {"JML", LNG}, {"EOR", ABX}, {"LSR", ABX}, {"EOR", LNX},
    // $60
    {"RTS", IMP}, {"ADC", IDX}, {"PER", PER_}, {"ADC", SR}, {"STZ", DP}, {"ADC", DP},
    {"ROR", DP}, {"ADC", INL}, {"PLA", IMP}, {"ADC", IMM}, {"ROR", ACC}, {"RTL", IMP},
    {"JMP", AIN}, {"ADC", ABS}, {"ROR", ABS}, {"ADC", LNG},
    // $70
    {"BVS", R8}, {"ADC", IDY}, {"ADC", IND}, {"ADC", SRY}, {"STZ", DPX}, {"ADC", DPX},
    {"ROR", DPX}, {"ADC", ILY}, {"SEI", IMP}, {"ADC", ABY}, {"PLY", IMP}, {"TDC", IMP},
    {"JMP", AXI}, {"ADC", ABX}, {"ROR", ABX}, {"ADC", LNX},
    // $80
    {"BRA", R8}, {"STA", IDX}, {"BRL", R16}, {"STA", SR}, {"STY", DP}, {"STA", DP}, {"STX", DP},
    {"STA", INL}, {"DEY", IMP}, {"BIT", IMM}, {"TXA", IMP}, {"PHB", IMP}, {"STY", ABS},
    {"STA", ABS}, {"STX", ABS}, {"STA", LNG},
    // $90
    {"BCC", R8}, {"STA", IDY}, {"STA", IND}, {"STA", SRY}, {"STY", DPX}, {"STA", DPX},
    {"STX", DPY}, {"STA", ILY}, {"TYA", IMP}, {"STA", ABY}, {"TXS", IMP}, {"TXY", IMP},
    {"STZ", ABS}, {"STA", ABX}, {"STZ", ABX}, {"STA", LNX},
    // $A0
    {"LDY", IMX}, {"LDA", IDX}, {"LDX", IMX}, {"LDA", SR}, {"LDY", DP}, {"LDA", DP}, {"LDX", DP},
    {"LDA", INL}, {"TAY", IMP}, {"LDA", IMM}, {"TAX", IMP}, {"PLB", IMP}, {"LDY", ABS},
    {"LDA", ABS}, {"LDX", ABS}, {"LDA", LNG},
    // $B0
    {"BCS", R8}, {"LDA", IDY}, {"LDA", IND}, {"LDA", SRY}, {"LDY", DPX}, {"LDA", DPX},
    {"LDX", DPY}, {"LDA", ILY}, {"CLV", IMP}, {"LDA", ABY}, {"TSX", IMP}, {"TYX", IMP},
    {"LDY", ABX}, {"LDA", ABX}, {"LDX", ABY}, {"LDA", LNX},
    // $C0
    {"CPY", IMX}, {"CMP", IDX}, {"REP", IM8}, {"CMP", SR}, {"CPY", DP}, {"CMP", DP}, {"DEC", DP},
    {"CMP", INL}, {"INY", IMP}, {"CMP", IMM}, {"DEX", IMP}, {"WAI", IMP}, {"CPY", ABS},
    {"CMP", ABS}, {"DEC", ABS}, {"CMP", LNG},
    // $D0
    {"BNE", R8}, {"CMP", IDY}, {"CMP", IND}, {"CMP", SRY}, {"PEI", PEI_}, {"CMP", DPX},
    {"DEC", DPX}, {"CMP", ILY}, {"CLD", IMP}, {"CMP", ABY}, {"PHX", IMP}, {"STP", IMP},
    {"JML", AIL}, {"CMP", ABX}, {"DEC", ABX}, {"CMP", LNX},
    // $E0
    {"CPX", IMX}, {"SBC", IDX}, {"SEP", IM8}, {"SBC", SR}, {"CPX", DP}, {"SBC", DP}, {"INC", DP},
    {"SBC", INL}, {"INX", IMP}, {"SBC", IMM}, {"NOP", IMP}, {"XBA", IMP}, {"CPX", ABS},
    {"SBC", ABS}, {"INC", ABS}, {"SBC", LNG},
    // $F0
    {"BEQ", R8}, {"SBC", IDY}, {"SBC", IND}, {"SBC", SRY}, {"PEA", PEA_}, {"SBC", DPX},
    {"INC", DPX}, {"SBC", ILY}, {"SED", IMP}, {"SBC", ABY}, {"PLX", IMP}, {"XCE", IMP},
    {"JSR", AXI}, {"SBC", ABX}, {"INC", ABX}, {"SBC", LNX},
};

// Compares the mnemonic text rather than the pointers, so equal names match wherever the strings
// live.
bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }
// Linear scan of a short list that returns true on the first match.
bool any(const char *m, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (is(m, n)) return true;
  return false;
}

// Operations on the accumulator or memory whose data width follows m.
bool usesM(const char *m) {
  // INC and DEC are here for their memory and accumulator forms; INX, INY, DEX and DEY are other
  // mnemonics and fall outside.
  return any(m, {"ORA", "AND", "EOR", "ADC", "SBC", "CMP", "LDA", "STA", "BIT", "STZ", "ASL",
                 "LSR", "ROL", "ROR", "INC", "DEC", "TSB", "TRB", "PHA", "PLA"});
}
// Operations on X or Y whose data width follows x.
bool usesX(const char *m) {
  return any(m, {"LDX", "LDY", "STX", "STY", "CPX", "CPY", "PHX", "PHY", "PLX", "PLY"});
}
// These mnemonics read memory, change it and write it back, so recomp_op_cycles costs them apart
// from plain reads.
bool readModifyWrite(const char *m) {
  return any(m, {"ASL", "LSR", "ROL", "ROR", "INC", "DEC", "TSB", "TRB"});
}
bool store(const char *m) { return any(m, {"STA", "STZ", "STX", "STY"}); }

// Memory-operand cost of a reading instruction by mode (8-bit data, D low byte 0).
int readCost(RecompMode mode) {
  // Every mode that the read and store mnemonics use in the table is listed here; -1 comes back
  // only for other modes.
  switch (mode) {
    case kModeImmediateM: case kModeImmediateX: return 2;
    case kModeDp: return 3;
    case kModeDpX: case kModeDpY: case kModeAbs: case kModeAbsX: case kModeAbsY: case kModeStack:
      return 4;
    case kModeLong: case kModeLongX: case kModeDpInd: case kModeDpIndY: return 5;
    case kModeDpXInd: case kModeDpIndLong: case kModeDpIndLongY: return 6;
    case kModeStackIndY: return 7;
    default: return -1;
  }
}

}  // namespace

// No range check is needed, since any uint8_t indexes the 256-entry table.
const RecompOpInfo &recomp_op_info(uint8_t opcode) { return kOps[opcode]; }

// m and x are 1 for 8-bit. LDA # ($A9) is 2 bytes with m = 1 and 3 with m = 0, while LDY # ($A0)
// follows x instead.
int recomp_op_length(uint8_t opcode, int m, int x) {
  switch (kOps[opcode].mode) {
    case kModeImplied: case kModeAccumulator: return 1;
    case kModeImmediateM: return m ? 2 : 3;
    case kModeImmediateX: return x ? 2 : 3;
    case kModeImmediate8: case kModeDp: case kModeDpX: case kModeDpY: case kModeDpInd:
    case kModeDpIndLong: case kModeDpXInd: case kModeDpIndY: case kModeDpIndLongY: case kModeStack:
    case kModeStackIndY: case kModeRel8: case kModePei:
      return 2;
    case kModeAbs: case kModeAbsX: case kModeAbsY: case kModeRel16: case kModeAbsInd:
    case kModeAbsXInd: case kModeAbsIndLong: case kModeBlockMove: case kModePea: case kModePer:
      return 3;
    case kModeLong: case kModeLongX: return 4;
  }
  // Reached only for a mode value that none of the cases above lists.
  return 1;
}

int recomp_op_cycles(uint8_t opcode, int m, int x) {
  const RecompOpInfo &op = kOps[opcode];
  const char *n = op.mnemonic;
  const RecompMode mode = op.mode;
  // Because 1 means 8-bit, wide is 1 only when the register the mnemonic uses is 16-bit. Mnemonics
  // using neither register get 0.
  int wide = usesM(n) ? !m : usesX(n) ? !x : 0;  // one more cycle for the second data byte

  // Checked before the read list, so the accumulator forms of INC and DEC (also in usesM) cost 2.
  // Otherwise the base is 5 for dp, 6 for dp,X and abs, and 7 for the rest (abs,X). A 16-bit
  // operand adds two cycles, one for each extra byte read and written: ASL abs,X ($1E) with m = 0
  // is 7 + 2 = 9.
  if (readModifyWrite(n)) {
    if (mode == kModeAccumulator) return 2;
    int base = mode == kModeDp ? 5 : mode == kModeDpX || mode == kModeAbs ? 6 : 7;
    return base + 2 * wide;
  }
  // LDA abs,Y ($B9) with m = 0 and x = 0 costs 4, plus 1 for indexing, plus 1 for width, which is
  // 6. With m = 1 and x = 1 it costs 4, and any page-crossing cycle is left to
  // recomp_op_page_cross_extra.
  if (any(n, {"ORA", "AND", "EOR", "ADC", "SBC", "CMP", "LDA", "BIT", "LDX", "LDY", "CPX", "CPY"})) {
    int c = readCost(mode);
    // Indexed reads: with 16-bit index registers the extra indexing cycle is always taken.
    if ((mode == kModeAbsX || mode == kModeAbsY || mode == kModeDpIndY) && !x) c++;
    return c + wide;
  }
  // Stores pay the index cycle whatever x is, so STA abs,X ($9D) with m = 0 costs 4 + 1 + 1 = 6,
  // and recomp_op_page_cross_extra leaves stores out.
  if (store(n)) {
    int c = readCost(mode);
    if (mode == kModeAbsX || mode == kModeAbsY || mode == kModeDpIndY) c++;  // always for stores
    return c + wide;
  }
  // Conditional branches are counted as not taken (2). BRA is always taken, so its 3 is fixed.
  if (mode == kModeRel8) return is(n, "BRA") ? 3 : 2;
  if (is(n, "BRL")) return 4;
  // JMP costs 3 for abs, 5 for (a) and 6 for (a,X). JML costs 4 for long and 6 for [a].
  if (is(n, "JMP")) return mode == kModeAbs ? 3 : mode == kModeAbsInd ? 5 : 6;
  if (is(n, "JML")) return mode == kModeLong ? 4 : 6;
  if (is(n, "JSR")) return mode == kModeAbs ? 6 : 8;
  if (is(n, "JSL")) return 8;
  if (any(n, {"RTS", "RTL"})) return 6;
  if (is(n, "RTI")) return 7;
  if (any(n, {"BRK", "COP"})) return 8;
  // Pushes and pulls of A, X and Y take their width from wide: PHA with m = 0 costs 4, and PLX
  // with x = 0 costs 5.
  if (any(n, {"PHA", "PHX", "PHY"})) return 3 + wide;
  if (any(n, {"PLA", "PLX", "PLY"})) return 4 + wide;
  if (any(n, {"PHB", "PHK", "PHP"})) return 3;
  if (is(n, "PHD")) return 4;
  if (any(n, {"PLB", "PLP"})) return 4;
  if (is(n, "PLD")) return 5;
  if (is(n, "PEA")) return 5;
  if (any(n, {"PEI", "PER"})) return 6;
  if (any(n, {"MVN", "MVP"})) return 7;
  if (any(n, {"REP", "SEP", "XBA", "WAI", "STP"})) return 3;
  // Every mnemonic not matched above falls through to 2.
  return 2;  // transfers, flag changes, register increments, NOP, WDM, XCE
}

// Only reading mnemonics in indexed modes qualify. Stores and read-modify-writes already carry
// their index cycle in the fixed cost from recomp_op_cycles.
bool recomp_op_page_cross_extra(uint8_t opcode) {
  const RecompOpInfo &op = kOps[opcode];
  if (!(op.mode == kModeAbsX || op.mode == kModeAbsY || op.mode == kModeDpIndY)) return false;
  return any(op.mnemonic, {"ORA", "AND", "EOR", "ADC", "SBC", "CMP", "LDA", "BIT", "LDX", "LDY"});
}

// PEI counts because its operand is a direct-page pointer. The sr,S modes do not, since they
// address relative to S.
bool recomp_op_direct_page(uint8_t opcode) {
  switch (kOps[opcode].mode) {
    case kModeDp: case kModeDpX: case kModeDpY: case kModeDpInd: case kModeDpIndLong:
    case kModeDpXInd: case kModeDpIndY: case kModeDpIndLongY: case kModePei:
      return true;
    default:
      return false;
  }
}
