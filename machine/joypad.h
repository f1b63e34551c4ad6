// machine/joypad.h: the two controller ports, multitaps with up to eight seats, the programmable
// I/O lines and the automatic read into $4218-$421F.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;
struct Snes;

// Pad word bits: B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R from bit 0.
enum : uint16_t {
  kPadB = 1 << 0, kPadY = 1 << 1, kPadSelect = 1 << 2, kPadStart = 1 << 3,
  kPadUp = 1 << 4, kPadDown = 1 << 5, kPadLeft = 1 << 6, kPadRight = 1 << 7,
  kPadA = 1 << 8, kPadX = 1 << 9, kPadL = 1 << 10, kPadR = 1 << 11,
};

// The first 58 bytes are saved raw.
struct JoypadState {
  uint16_t pads[8];
  uint8_t connected[8];
  uint8_t multitap[2];
  uint8_t iobit[2];         // port 1 ($4201 bit 6), port 2 ($4201 bit 7)
  uint16_t latched[8];
  uint8_t shiftCount[4];    // 2*port, or 2*port+1 for a multitap port with its I/O line low
  uint16_t autoRead[4];     // JOY1..JOY4
  uint8_t autoReadValid;
  uint8_t pad;
};
static_assert(sizeof(JoypadState) == 58, "controller state is saved raw");
static_assert(offsetof(JoypadState, connected) == 16 && offsetof(JoypadState, latched) == 28 &&
                  offsetof(JoypadState, shiftCount) == 44 && offsetof(JoypadState, autoRead) == 48 &&
                  offsetof(JoypadState, autoReadValid) == 56,
              "controller state offsets are part of the stored form");

extern JoypadState g_jp;

void joypad_reset_state(void);
int joypad_player_count(void);
void joypad_set_pad(int seat, uint16_t word);
uint16_t joypad_get_pad(int seat);
void joypad_set_connected(int seat, bool on);
bool joypad_get_connected(int seat);
void joypad_set_multitap(int port, bool on);
bool joypad_get_multitap(int port);
void joypad_write_strobe(Snes *snes, uint8_t value);
void joypad_write_iobit(Snes *snes, uint8_t value);
uint8_t joypad_read_iobit(void);
uint8_t joypad_read_port(Snes *snes, int port, uint16_t addr);
uint8_t joypad_read_serial(Snes *snes, int port, uint16_t addr);
void joypad_auto_read(Snes *snes);
uint8_t joypad_auto_read_reg_addr(Snes *snes, uint16_t addr);
uint32_t joypad_auto_read_word(uint32_t word);
uint8_t joypad_auto_read_reg(uint32_t word, int high);
void joypad_saveload(StateStream *ss);
void *joypad_state_blob(size_t *size);

// The host's entry: seat words and plugs.
void RtlSetPadState(int seat, uint16_t word);
uint16_t RtlGetPadState(int seat);
void RtlSetPadConnected(int seat, bool on);
bool RtlGetPadConnected(int seat);
void RtlSetMultitap(int port, bool on);
bool RtlGetMultitap(int port);
int RtlPlayerCount(void);
