// tests/support/gsu_asm.h: a small assembler for GSU test programs. Each call appends one
// instruction's bytes; branches take the absolute target address and encode the displacement
// from the byte after their operand.
#pragma once
#include <cstdint>
#include <vector>

struct GsuAsm {
  uint16_t origin;
  std::vector<uint8_t> code;
  explicit GsuAsm(uint16_t org = 0x8000) : origin(org) {}

  uint16_t here() const { return (uint16_t)(origin + code.size()); }
  GsuAsm &op(uint8_t b) { code.push_back(b); return *this; }

  GsuAsm &stop() { return op(0x00); }
  GsuAsm &nop() { return op(0x01); }
  GsuAsm &cache() { return op(0x02); }
  GsuAsm &to(int r) { return op((uint8_t)(0x10 | r)); }
  GsuAsm &with(int r) { return op((uint8_t)(0x20 | r)); }
  GsuAsm &from(int r) { return op((uint8_t)(0xB0 | r)); }
  GsuAsm &alt1() { return op(0x3D); }
  GsuAsm &alt2() { return op(0x3E); }
  GsuAsm &alt3() { return op(0x3F); }
  GsuAsm &loop() { return op(0x3C); }
  GsuAsm &plot() { return op(0x4C); }
  GsuAsm &rpix() { return alt1().op(0x4C); }
  GsuAsm &color() { return op(0x4E); }
  GsuAsm &cmode() { return alt1().op(0x4E); }
  GsuAsm &inc(int r) { return op((uint8_t)(0xD0 | r)); }
  GsuAsm &dec(int r) { return op((uint8_t)(0xE0 | r)); }
  GsuAsm &getb() { return op(0xEF); }
  GsuAsm &romb() { return alt3().op(0xDF); }
  GsuAsm &ibt(int r, int8_t v) { return op((uint8_t)(0xA0 | r)).op((uint8_t)v); }
  GsuAsm &iwt(int r, uint16_t v) { return op((uint8_t)(0xF0 | r)).op(v & 0xFF).op(v >> 8); }
  GsuAsm &stw(int r) { return op((uint8_t)(0x30 | r)); }
  GsuAsm &ldw(int r) { return op((uint8_t)(0x40 | r)); }
  // A branch opcode ($05 BRA ... $0F BVS) to an absolute address; the next byte is its delay slot.
  GsuAsm &branch(uint8_t opcode, uint16_t target) {
    op(opcode);
    int disp = (int)target - (int)(here() + 1);
    return op((uint8_t)(int8_t)disp);
  }
  GsuAsm &bra(uint16_t target) { return branch(0x05, target); }
};
