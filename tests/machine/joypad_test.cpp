// Controller ports: serial protocol, multitap seats, the automatic read and the pad filter.
#include "machine/joypad.h"
#include "machine_fixture.h"

using JoypadTest = MachineFixture;

// Bit i of the pad word comes out as bit 15 - i of the automatic-read word.
static uint16_t reference_reverse(uint16_t w) {
  // For example, 0x0001 becomes 0x8000 and 0x0003 becomes 0xC000.
  uint16_t r = 0;
  for (int i = 0; i < 16; i++)
    r |= (uint16_t)(((w >> i) & 1) << (15 - i));
  return r;
}

// A write of 1 and then 0 to $4016; the falling edge latches the pads into the shift registers.
static void strobe(Snes *snes) {
  snes_write(snes, 0x004016, 1);
  snes_write(snes, 0x004016, 0);
}

TEST_F(JoypadTest, SerialReadsSixteenBitsThenOnes) {
  const uint16_t word = kPadB | kPadStart | kPadRight | kPadA | kPadR;
  snes->input1 = word;
  strobe(snes);
  snes->input1 = 0;  // the shift register holds what was latched
  for (int k = 0; k < 16; k++)
    EXPECT_EQ(snes_read(snes, 0x004016) & 1, (word >> k) & 1) << "read " << k;
  // After the sixteenth read, every later read returns 1, checked out to 400 reads.
  for (int k = 16; k < 400; k++)
    ASSERT_EQ(snes_read(snes, 0x004016) & 1, 1) << "read " << k;
  // The shift count stops at 255 instead of wrapping, while serialCount1 stays at 16.
  EXPECT_EQ(g_jp.shiftCount[0], 255);
  EXPECT_EQ(snes->serialCount1, 16);
}

// While the latch is high, reads do not shift and return the pad's live B bit, so changing input2
// shows at once.
TEST_F(JoypadTest, LatchHighReturnsCurrentB) {
  snes->input2 = kPadB;
  snes_write(snes, 0x004016, 1);
  for (int k = 0; k < 5; k++)
    EXPECT_EQ(snes_read(snes, 0x004017) & 1, 1);
  snes->input2 = kPadY;
  EXPECT_EQ(snes_read(snes, 0x004017) & 1, 0);
  snes_write(snes, 0x004016, 0);  // the falling edge latches Y
  EXPECT_EQ(snes_read(snes, 0x004017) & 1, 0);
  // After the falling edge, read 0 is B (now 0) and read 1 is Y (now 1).
  EXPECT_EQ(snes_read(snes, 0x004017) & 1, 1);
}

struct TapCase {
  const char *name;
  bool tap1, tap2;
  int port;
  bool ioHigh;
  int seat0, seat1;
};
// For example, with taps on both ports, port 2 gives seats 4 and 5 when its line is high and seats
// 6 and 7 when it is low.
static const TapCase kTapCases[] = {
  {"tap on port 1, line high", true, false, 0, true, 0, 1},
  {"tap on port 1, line low", true, false, 0, false, 2, 3},
  {"tap on port 2 only, line high", false, true, 1, true, 1, 2},
  {"tap on port 2 only, line low", false, true, 1, false, 3, 4},
  {"both taps, port 2 high", true, true, 1, true, 4, 5},
  {"both taps, port 2 low", true, true, 1, false, 6, 7},
};

TEST_F(JoypadTest, MultitapSeatsTable) {
  for (const TapCase &c : kTapCases) {
    SCOPED_TRACE(c.name);
    joypad_set_multitap(0, c.tap1);
    joypad_set_multitap(1, c.tap2);
    // The state is reset after the taps change, so the seat layout starts fresh for each case.
    joypad_reset_state();
    for (int s = 0; s < 8; s++)
      joypad_set_pad(s, (uint16_t)(0x111 * (s + 1)) & 0xFFF);
    joypad_set_connected(c.seat1, false);
    // $4201 bit 6 drives port 1's I/O line and bit 7 drives port 2's.
    uint8_t io = c.ioHigh ? (c.port == 0 ? 0x40 : 0x80) : 0;
    snes_write(snes, 0x004201, io);
    strobe(snes);
    uint16_t w0 = joypad_get_pad(c.seat0), w1 = joypad_get_pad(c.seat1);
    for (int k = 0; k < 16; k++) {
      uint8_t v = snes_read(snes, 0x004016 + c.port);
      EXPECT_EQ(v & 1, (w0 >> k) & 1) << k;
      EXPECT_EQ((v >> 1) & 1, (w1 >> k) & 1) << k;
    }
    EXPECT_EQ(snes_read(snes, 0x004016 + c.port) & 3, 1);  // connected flags: seat0 yes, seat1 no
    // From the eighteenth read on, both lines read 1.
    EXPECT_EQ(snes_read(snes, 0x004016 + c.port) & 3, 3);
    snes_write(snes, 0x004016, 1);
    EXPECT_EQ(snes_read(snes, 0x004016 + c.port), 2);
    snes_write(snes, 0x004016, 0);
  }
  // The tap settings are global, so they are turned off again for later tests.
  joypad_set_multitap(0, false);
  joypad_set_multitap(1, false);
}

TEST_F(JoypadTest, PlayerCount) {
  EXPECT_EQ(joypad_player_count(), 2);
  // Each tap adds three players: a tap on port 2 gives 5, taps on both ports give 8. With the one
  // tap, seat 4 exists and seat 5 does not.
  joypad_set_multitap(1, true);
  EXPECT_EQ(joypad_player_count(), 5);
  EXPECT_TRUE(joypad_get_connected(4));
  EXPECT_FALSE(joypad_get_connected(5));
  joypad_set_multitap(0, true);
  EXPECT_EQ(joypad_player_count(), 8);
  joypad_set_multitap(1, false);
  EXPECT_EQ(joypad_player_count(), 5);
  joypad_set_multitap(0, false);
  EXPECT_EQ(joypad_player_count(), 2);
}

TEST_F(JoypadTest, IoLinesReadBackAt4213) {
  snes_write(snes, 0x004201, 0xC0);
  EXPECT_EQ(snes_read(snes, 0x004213), 0xC0);
  snes_write(snes, 0x004201, 0x40);
  EXPECT_EQ(snes_read(snes, 0x004213), 0x40);
}

TEST_F(JoypadTest, AutoReadAtLine225WithoutMultitap) {
  const uint16_t p1 = kPadB | kPadUp | kPadL, p2 = kPadX | kPadSelect;
  snes->input1 = p1;
  snes->input2 = p2;
  snes_write(snes, 0x004200, 0x01);
  place(1300, 224);
  snes_advance_master_cycles(snes, 200);
  EXPECT_EQ(g_jp.autoReadValid, 1);
  EXPECT_EQ(snes->serialCount1, 16);
  EXPECT_NE(snes_read(snes, 0x004212) & 1, 0);  // still busy
  uint16_t joy1 = (uint16_t)(snes_read(snes, 0x004218) | snes_read(snes, 0x004219) << 8);
  uint16_t joy2 = (uint16_t)(snes_read(snes, 0x00421A) | snes_read(snes, 0x00421B) << 8);
  EXPECT_EQ(joy1, reference_reverse(p1));
  EXPECT_EQ(joy2, reference_reverse(p2));
  // JOY3 reads 0 when port 1 has no tap.
  EXPECT_EQ(snes_read(snes, 0x00421C), 0);
  // Without multitaps the registers follow the pad as it is now.
  snes->input1 = kPadR;
  EXPECT_EQ(snes_read(snes, 0x004218) | snes_read(snes, 0x004219) << 8, reference_reverse(kPadR));
  // The serial port after the automatic read has shifted out all sixteen bits.
  EXPECT_EQ(snes_read(snes, 0x004016) & 1, 1);
}

TEST_F(JoypadTest, AutoReadWithMultitapIsLatched) {
  joypad_set_multitap(0, true);
  joypad_reset_state();
  EXPECT_EQ(snes_read(snes, 0x004218), 0);  // nothing read yet
  for (int s = 0; s < 8; s++)
    joypad_set_pad(s, (uint16_t)(0x0F0 + s));
  // The line is high, so port 1 gives seats 0 and 1. JOY1 is seat 0, JOY3 is seat 1, JOY2 is port
  // 2's pad (seat 4), and JOY4 is 0.
  joypad_write_iobit(snes, 0x40);
  joypad_auto_read(snes);
  uint16_t want[4] = {reference_reverse(0x0F0), reference_reverse(0x0F4), reference_reverse(0x0F1), 0};
  for (int i = 0; i < 4; i++) {
    uint16_t got = (uint16_t)(snes_read(snes, 0x4218 + 2 * i) | snes_read(snes, 0x4219 + 2 * i) << 8);
    EXPECT_EQ(got, want[i]) << "JOY" << i + 1;
  }
  // With a tap, the registers keep what the automatic read latched, so clearing seat 0 afterwards
  // does not change JOY1.
  joypad_set_pad(0, 0);
  EXPECT_EQ(snes_read(snes, 0x004218) | snes_read(snes, 0x004219) << 8, want[0]);
  joypad_set_multitap(0, false);
}

TEST_F(JoypadTest, PadFilterDropsOppositeDirections) {
  struct Row { uint16_t in, want; };
  const Row rows[] = {{kPadUp | kPadDown | kPadA, kPadA},
                      {kPadLeft | kPadRight | kPadUp, kPadUp},
                      {kPadUp | kPadLeft, kPadUp | kPadLeft},
                      {0xFFFF, 0xFFF & ~(kPadUp | kPadDown | kPadLeft | kPadRight)}};
  for (const Row &r : rows) {
    // Setting a pad also updates the Snes record's input word for that port, as the checks on
    // input1 and input2 show.
    RtlSetPadState(0, r.in);
    EXPECT_EQ(RtlGetPadState(0), r.want);
    EXPECT_EQ(snes->input1, r.want);
  }
  RtlSetPadState(1, kPadB);
  EXPECT_EQ(snes->input2, kPadB);
}
