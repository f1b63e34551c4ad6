/*
 * Keeps every seat's pad word and plug in `g_jp`, and shifts latched copies out through the two
 * ports. A strobe or an automatic read copies the seats into `latched` and zeroes the shift
 * counters; port reads then shift bits out of those copies. Without multitaps, seats 0 and 1 come
 * from the machine's input1/input2, which RtlSetPadState keeps in step with `pads`. The whole
 * record is saved raw.
 */
#include "machine/joypad.h"

#include <cstring>

#include "machine/snes.h"
#include "machine/state_stream.h"

JoypadState g_jp;

static bool anyMultitap(void) {
  return g_jp.multitap[0] || g_jp.multitap[1];
}

// No tap gives 2 seats, one tap gives 5 (four on the tapped port, one on the other), and two taps
// give 8.
static int seatsByConfiguration(void) {
  int taps = (g_jp.multitap[0] ? 1 : 0) + (g_jp.multitap[1] ? 1 : 0);
  return taps == 2 ? 8 : taps == 1 ? 5 : 2;
}

// Which seats a port's two data lines deliver and which shift counter they use.
struct PortLines {
  int seat0, seat1;  // seat1 is -1 without a multitap on the port
  int counter;
};

// Port 0 with a tap: I/O high gives seats 0 and 1 on counter 0, I/O low seats 2 and 3 on counter
// 1. Port 1 with a tap and none on port 0: base 1, so I/O low gives seats 3 and 4 on counter 3.
static PortLines portLines(int port) {
  PortLines l;
  bool tap = g_jp.multitap[port] != 0;
  bool ioHigh = g_jp.iobit[port] != 0;
  l.counter = 2 * port + ((tap && !ioHigh) ? 1 : 0);
  l.seat1 = -1;
  if (port == 0) {
    if (tap) {
      l.seat0 = ioHigh ? 0 : 2;
      l.seat1 = ioHigh ? 1 : 3;
    } else {
      l.seat0 = 0;
    }
  } else {
    int base = g_jp.multitap[0] ? 4 : 1;  // seats after those of port 1
    if (tap) {
      l.seat0 = ioHigh ? base : base + 2;
      l.seat1 = ioHigh ? base + 1 : base + 3;
    } else {
      l.seat0 = base;
    }
  }
  return l;
}

// Bit 0 moves to bit 15; e.g. kPadB (0x0001) becomes 0x8000.
static uint16_t reverse16(uint16_t w) {
  uint16_t r = 0;
  for (int i = 0; i < 16; i++)
    if (w & (1u << i))
      r |= (uint16_t)(0x8000u >> i);
  return r;
}

void joypad_reset_state(void) {
  // Multitap plugs outlast the reset; every other field is cleared, then the seats of the current
  // configuration are marked connected.
  uint8_t taps[2] = {g_jp.multitap[0], g_jp.multitap[1]};
  memset(&g_jp, 0, sizeof(g_jp));
  g_jp.multitap[0] = taps[0];
  g_jp.multitap[1] = taps[1];
  int n = seatsByConfiguration();
  for (int i = 0; i < n; i++)
    g_jp.connected[i] = 1;
}

int joypad_player_count(void) {
  return seatsByConfiguration();
}

void joypad_set_pad(int seat, uint16_t word) {
  // Only the 12 button bits are kept; seats outside 0-7 are ignored.
  if (seat >= 0 && seat < 8)
    g_jp.pads[seat] = word & 0xFFF;
}

uint16_t joypad_get_pad(int seat) {
  return (seat >= 0 && seat < 8) ? g_jp.pads[seat] : 0;
}

void joypad_set_connected(int seat, bool on) {
  if (seat >= 0 && seat < 8)
    g_jp.connected[seat] = on ? 1 : 0;
}

bool joypad_get_connected(int seat) {
  return seat >= 0 && seat < 8 && g_jp.connected[seat];
}

void joypad_set_multitap(int port, bool on) {
  if (port < 0 || port > 1)
    return;
  uint8_t v = on ? 1 : 0;
  // No change leaves the plugs alone. A change marks every seat of the new configuration connected
  // but never disconnects any seat.
  if (g_jp.multitap[port] == v)
    return;
  g_jp.multitap[port] = v;
  int n = seatsByConfiguration();
  for (int i = 0; i < n; i++)
    g_jp.connected[i] = 1;
}

bool joypad_get_multitap(int port) {
  return port >= 0 && port < 2 && g_jp.multitap[port];
}

// Both the strobe and the automatic read take a fresh copy of every seat.
static void latchAll(Snes *snes) {
  // Without multitaps, seats 0 and 1 are first refreshed from the machine's inputs.
  if (!anyMultitap()) {
    g_jp.pads[0] = snes->input1 & 0xFFF;
    g_jp.pads[1] = snes->input2 & 0xFFF;
  }
  memcpy(g_jp.latched, g_jp.pads, sizeof(g_jp.latched));
  memset(g_jp.shiftCount, 0, sizeof(g_jp.shiftCount));
  snes->latched1 = g_jp.latched[0];
  snes->latched2 = g_jp.latched[1];
}

void joypad_write_strobe(Snes *snes, uint8_t value) {
  if (!snes)
    return;
  // The pads reload their shift registers for as long as the line is high and at its fall.
  if ((value & 1) || snes->latchLine) {
    latchAll(snes);
    // The machine's own serial counters restart with the latch.
    snes->serialCount1 = snes->serialCount2 = 0;
  }
  snes->latchLine = value & 1;
}

void joypad_write_iobit(Snes *, uint8_t value) {
  // $4201 bit 7 drives port 2's line and bit 6 port 1's.
  g_jp.iobit[1] = (value >> 7) & 1;
  g_jp.iobit[0] = (value >> 6) & 1;
}

uint8_t joypad_read_iobit(void) {
  return (uint8_t)((g_jp.iobit[1] ? 0x80 : 0) | (g_jp.iobit[0] ? 0x40 : 0));
}

// Stops at 255 so that repeated reads cannot wrap back into the button bits.
static void advance(uint8_t *k) {
  if (*k < 255)
    (*k)++;
}

uint8_t joypad_read_port(Snes *snes, int port, uint16_t) {
  // A missing machine or a bad port reads as 1.
  if (!snes || port < 0 || port > 1)
    return 1;
  PortLines l = portLines(port);
  uint8_t *k = &g_jp.shiftCount[l.counter];
  if (!g_jp.multitap[port]) {
    uint8_t *serial = port == 0 ? &snes->serialCount1 : &snes->serialCount2;
    // While the latch is high, a plain port reads the live B bit each time without shifting.
    if (snes->latchLine) {
      uint16_t cur = anyMultitap() ? g_jp.pads[l.seat0] : (port == 0 ? snes->input1 : snes->input2);
      return cur & 1;
    }
    // After 16 reads, a plain port reads 1.
    uint8_t bit = *k < 16 ? (g_jp.latched[l.seat0] >> *k) & 1 : 1;
    advance(k);
    if (*serial < 16)
      (*serial)++;
    return bit;
  }
  // A multitap port reads 2 while the latch is high.
  if (snes->latchLine)
    return 2;
  uint8_t d0, d1;
  // Reads 1-16 give the buttons of both seats; read 17 gives their connection flags; every later
  // read gives 1 on both lines.
  if (*k < 16) {
    d0 = (g_jp.latched[l.seat0] >> *k) & 1;
    d1 = (g_jp.latched[l.seat1] >> *k) & 1;
  } else if (*k == 16) {
    d0 = g_jp.connected[l.seat0] ? 1 : 0;
    d1 = g_jp.connected[l.seat1] ? 1 : 0;
  } else {
    d0 = d1 = 1;
  }
  advance(k);
  return (uint8_t)(d0 | d1 << 1);
}

uint8_t joypad_read_serial(Snes *snes, int port, uint16_t addr) {
  // Keeps only the first data line.
  return joypad_read_port(snes, port, addr) & 1;
}

void joypad_auto_read(Snes *snes) {
  if (!snes)
    return;
  latchAll(snes);
  for (int port = 0; port < 2; port++) {
    PortLines l = portLines(port);
    g_jp.autoRead[port] = reverse16(g_jp.latched[l.seat0]);
    if (g_jp.multitap[port]) {
      // The multitap port's counter for the current I/O level goes to 16, and its second seat
      // fills JOY3 or JOY4.
      g_jp.shiftCount[l.counter] = 16;
      g_jp.autoRead[port + 2] = reverse16(g_jp.latched[l.seat1]);
    } else {
      g_jp.shiftCount[2 * port] = 16;
      g_jp.autoRead[port + 2] = 0;
    }
  }
  // Serial reads after an automatic read start past the buttons.
  snes->serialCount1 = snes->serialCount2 = 16;
  g_jp.autoReadValid = 1;
}

uint8_t joypad_auto_read_reg_addr(Snes *snes, uint16_t addr) {
  if (addr < 0x4218 || addr > 0x421F)
    return 0;
  // Pairs of bytes per word: e.g. $421B gives index 1, high byte.
  int idx = (addr - 0x4218) >> 1;
  bool high = (addr & 1) != 0;
  uint16_t word;
  if (anyMultitap()) {
    if (!g_jp.autoReadValid)
      return 0;
    word = g_jp.autoRead[idx];
  } else {
    // Without multitaps the guest sees the live pads, not the latched copy.
    if (idx > 1 || !snes)
      return 0;
    word = reverse16(idx == 0 ? snes->input1 : snes->input2);
  }
  return high ? (uint8_t)(word >> 8) : (uint8_t)word;
}

uint32_t joypad_auto_read_word(uint32_t word) {
  // Only the low 16 bits are reversed; the upper half passes through.
  return (word & 0xFFFF0000u) | reverse16((uint16_t)word);
}

uint8_t joypad_auto_read_reg(uint32_t word, int high) {
  uint32_t r = joypad_auto_read_word(word);
  return high ? (uint8_t)(r >> 8) : (uint8_t)r;
}

void joypad_saveload(StateStream *ss) {
  // Saves the whole 58-byte record in its in-memory layout.
  state_stream_transfer(ss, &g_jp, sizeof(g_jp));
}

void *joypad_state_blob(size_t *size) {
  if (size)
    *size = sizeof(g_jp);
  return &g_jp;
}

void RtlSetPadState(int seat, uint16_t word) {
  // The d-pad cannot report both opposite directions; games misbehave when it does.
  if ((word & (kPadUp | kPadDown)) == (kPadUp | kPadDown))
    word &= (uint16_t)~(kPadUp | kPadDown);
  if ((word & (kPadLeft | kPadRight)) == (kPadLeft | kPadRight))
    word &= (uint16_t)~(kPadLeft | kPadRight);
  word &= 0xFFF;
  joypad_set_pad(seat, word);
  // Seats 0 and 1 are copied into the machine's input words, which plain-port reads and the
  // non-multitap latch use.
  if (g_snes) {
    if (seat == 0)
      g_snes->input1 = word;
    else if (seat == 1)
      g_snes->input2 = word;
  }
}

uint16_t RtlGetPadState(int seat) {
  return joypad_get_pad(seat);
}

void RtlSetPadConnected(int seat, bool on) {
  joypad_set_connected(seat, on);
}

bool RtlGetPadConnected(int seat) {
  return joypad_get_connected(seat);
}

void RtlSetMultitap(int port, bool on) {
  joypad_set_multitap(port, on);
}

bool RtlGetMultitap(int port) {
  return joypad_get_multitap(port);
}

int RtlPlayerCount(void) {
  return joypad_player_count();
}
