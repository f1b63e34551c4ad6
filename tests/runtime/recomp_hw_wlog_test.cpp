// The developer write logs read their settings once per process and the address watch can end the
// process, so each case runs in a forked child and reports through its exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "runtime/recomp_hw.h"

namespace {

std::string temp_path(const char *name) {
  return std::string(testing::TempDir()) + "kx_wlog_" + std::to_string(getpid()) + "_" + name;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void build_machine() {
  static uint8_t rom[0x8000];
  Snes *snes = snes_init(g_ram);
  g_snes = snes;
  snes_reset(snes, 1);
  cart_load(snes->cart, kCartLoRom, rom, sizeof rom, 0);
  g_rom = snes->cart->rom;
  cpu_state_init(&g_cpu, g_ram);
}

void watch_env(const std::string &path, const char *window, const char *halt) {
  setenv("KESTRIX_WLOG_ADDR", (std::string(window) + ":" + path).c_str(), 1);
  if (halt)
    setenv("KESTRIX_WLOG_ADDR_HALT", halt, 1);
  else
    unsetenv("KESTRIX_WLOG_ADDR_HALT");
  unsetenv("KESTRIX_WLOG_STATE");
  unsetenv("KESTRIX_WLOG_ADDR_CAP");
}

int count_lines(const std::string &text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

struct WriteLogDeathTest : testing::Test {
  // Forked at the statement, so the child sees the path the parent made; the parent itself never
  // touches the write logs, whose settings are read once per process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// Window $1000-$1001, halt at $1000 from $80: $7F is noted and the run goes on; $80 ends it.
TEST_F(WriteLogDeathTest, HaltOnAByteAtOrAboveTheMinimum) {
  std::string path = temp_path("halt_byte");
  EXPECT_EXIT(
      {
        watch_env(path, "1000:1001", "1000:80");
        build_machine();
        cpu_write8(&g_cpu, 0x7E, 0x1000, 0x7F);
        std::string log = read_file(path);
        if (log.find("7E:1000=7F w1") == std::string::npos || count_lines(log) != 1) std::exit(3);
        cpu_write8(&g_cpu, 0x7E, 0x1000, 0x80);
        std::exit(4);
      },
      testing::ExitedWithCode(42),
      "\\[wlog_addr\\] HALT: write of 80 to g_ram\\[1000\\] at frame=[0-9]+ func=.* IPC=[0-9A-F]{6} "
      "-- exiting for post-mortem");
  std::string log = read_file(path);
  EXPECT_EQ(count_lines(log), 2);
  EXPECT_NE(log.find("7E:1000=80 w1"), std::string::npos);
  std::remove(path.c_str());
}

// The high byte of a word lands one offset up: a word at $1000 halts on $1001; a word at $0FFF
// puts $80 into $1000 but lies outside the window, so it is neither noted nor halts.
TEST_F(WriteLogDeathTest, WordHighByteAndWindowEdge) {
  std::string path = temp_path("halt_word");
  EXPECT_EXIT(
      {
        watch_env(path, "1000:1001", "1001:80");
        build_machine();
        cpu_write16(&g_cpu, 0x7E, 0x1000, 0x8000);
        std::exit(3);
      },
      testing::ExitedWithCode(42), "HALT: write of 80 to g_ram\\[1001\\]");
  EXPECT_NE(read_file(path).find("7E:1000=8000 w2"), std::string::npos);

  EXPECT_EXIT(
      {
        watch_env(path, "1000:1001", "1000:80");
        build_machine();
        cpu_write16(&g_cpu, 0x7E, 0x0FFF, 0x8000);
        std::exit(read_file(path).empty() && g_ram[0x1000] == 0x80 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
  std::remove(path.c_str());
}

// A word written at the end of bank $7E wraps to $7E:0000, not into bank $7F: the high byte must
// not halt a watch armed on $1:0000.
TEST_F(WriteLogDeathTest, HaltFollowsTheBankWrapOfAWord) {
  std::string path = temp_path("halt_wrap");
  EXPECT_EXIT(
      {
        watch_env(path, "FFFF:FFFF", "10000:01");
        build_machine();
        cpu_write16(&g_cpu, 0x7E, 0xFFFF, 0x8000);
        if (g_ram[0x0000] != 0x80) std::exit(3);
        std::exit(read_file(path).find("7E:FFFF=8000 w2") == std::string::npos ? 4 : 0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        watch_env(path, "FFFF:FFFF", "0:01");
        build_machine();
        cpu_write16(&g_cpu, 0x7E, 0xFFFF, 0x8000);
        std::exit(3);
      },
      testing::ExitedWithCode(42), "HALT: write of 80 to g_ram\\[0000\\]");
  std::remove(path.c_str());
}

TEST_F(WriteLogDeathTest, CapCountsEveryWriteInTheWindow) {
  std::string path = temp_path("cap");
  EXPECT_EXIT(
      {
        watch_env(path, "0200:02FF", nullptr);
        setenv("KESTRIX_WLOG_ADDR_CAP", "0x2", 1);
        build_machine();
        cpu_write8(&g_cpu, 0x7E, 0x0100, 1);  // outside: not counted
        cpu_write8(&g_cpu, 0x00, 0x0200, 2);  // the bank is not compared
        cpu_write8(&g_cpu, 0x7F, 0x02FF, 3);
        cpu_write8(&g_cpu, 0x7E, 0x0250, 4);  // third in the window: over the cap
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string log = read_file(path);
  EXPECT_EQ(count_lines(log), 2);
  EXPECT_EQ(log.find("f0      00:0200=02 w1 "), 0u) << log;
  EXPECT_NE(log.find("7F:02FF=03 w1"), std::string::npos);
  EXPECT_EQ(log.find("=04"), std::string::npos);
  std::remove(path.c_str());
}

TEST_F(WriteLogDeathTest, MachineWritesArriveThroughTheDirectHook) {
  std::string path = temp_path("direct");
  EXPECT_EXIT(
      {
        watch_env(path, "1000:1000", "11000:05");
        build_machine();
        wlog_addr_note_direct(0x01000, 0x04, "snes_write");  // before the settings: ignored
        wlog_addr_lazy();
        wlog_addr_note_direct(0x01000, 0x04, "snes_write_mirror");
        wlog_addr_note_direct(0x11000, 0x05, "wmdata");
        std::exit(3);
      },
      testing::ExitedWithCode(42), "HALT: write of 05 to g_ram\\[11000\\]");
  std::string log = read_file(path);
  EXPECT_EQ(count_lines(log), 2) << log;
  EXPECT_NE(log.find("7E:1000=04 w1 "), std::string::npos);
  EXPECT_NE(log.find(" via=snes_write_mirror\n"), std::string::npos);
  EXPECT_NE(log.find("7F:1000=05 w1 "), std::string::npos);
  EXPECT_NE(log.find(" via=wmdata\n"), std::string::npos);
  EXPECT_EQ(log.find("via=snes_write\n"), std::string::npos);
  std::remove(path.c_str());
}

// With the state columns on, the direct-page cells are peeked: a direct page over the PPU's read
// ports must neither move the VRAM read address nor change the open-bus byte.
TEST_F(WriteLogDeathTest, StateColumnsPeekWithoutBusEffects) {
  std::string path = temp_path("state");
  EXPECT_EXIT(
      {
        watch_env(path, "0010:0010", nullptr);
        setenv("KESTRIX_WLOG_STATE", "1", 1);
        build_machine();
        // VRAM word $0000 = $1234 and $0001 = $5678, read address back at $0000, increment after
        // the low byte ($2139), so each $2139 read would advance it.
        cpu_write8(&g_cpu, 0, 0x2115, 0x80);
        cpu_write16(&g_cpu, 0, 0x2116, 0x0000);
        cpu_write16(&g_cpu, 0, 0x2118, 0x1234);
        cpu_write16(&g_cpu, 0, 0x2118, 0x5678);
        cpu_write8(&g_cpu, 0, 0x2115, 0x00);
        cpu_write16(&g_cpu, 0, 0x2116, 0x0000);
        g_cpu.D = 0x2100;  // D + $38 and D + $39 are $2138/$2139
        g_cpu.A = 0xBEEF;
        cpu_write8(&g_cpu, 0x7E, 0x0010, 0x42);
        if (g_cpu.open_bus != 0x42) std::exit(3);
        if (cpu_read8(&g_cpu, 0, 0x2139) != 0x34) std::exit(4);  // still at word $0000
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string log = read_file(path);
  EXPECT_NE(log.find(" A=BEEF "), std::string::npos) << log;
  EXPECT_NE(log.find(" D=2100 "), std::string::npos);

  // Over work RAM the cells show the bytes there: p34 is the byte at D + $36 then the word at
  // D + $34, p38 the word at D + $38.
  static const uint8_t kCells[][2] = {{0x34, 0x11}, {0x35, 0x22}, {0x36, 0x33},
                                      {0x38, 0x44}, {0x39, 0x55}, {0x57, 0x66}};
  EXPECT_EXIT(
      {
        watch_env(path, "0010:0010", nullptr);
        setenv("KESTRIX_WLOG_STATE", "1", 1);
        build_machine();
        g_cpu.D = 0x0300;
        for (const auto &cell : kCells) g_ram[0x300 + cell[0]] = cell[1];
        cpu_write8(&g_cpu, 0x7E, 0x0010, 0x01);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  log = read_file(path);
  EXPECT_NE(log.find(" p34=332211 p38=5544 "), std::string::npos) << log;
  EXPECT_NE(log.find(" p57=66\n"), std::string::npos) << log;
  std::remove(path.c_str());
}

TEST_F(WriteLogDeathTest, ScopeLogWritesHeaderLinesAndExit) {
  std::string path = temp_path("scope");
  EXPECT_EXIT(
      {
        setenv("KESTRIX_WLOG", path.c_str(), 1);
        setenv("KESTRIX_WLOG_MAXCALLS", "1", 1);
        unsetenv("KESTRIX_WLOG_ADDR");
        build_machine();
        if (!wlog_scope_available()) std::exit(3);
        g_cpu.A = 0x1234;
        g_cpu.X = 0x0056;
        g_cpu.Y = 0x0078;
        g_cpu.DB = 0x7E;
        g_cpu.PB = 0x01;
        wlog_scope_enter("quiet");  // writes nothing: does not count
        wlog_scope_exit();
        if (!wlog_scope_available()) std::exit(4);
        wlog_scope_enter("bank_01_8000_M1X1");
        cpu_write8(&g_cpu, 0x7E, 0x0100, 0xAB);
        g_cpu.A = 0x4321;
        cpu_write16(&g_cpu, 0x00, 0x2116, 0x0040);
        wlog_scope_exit();
        if (wlog_scope_available()) std::exit(5);  // the maximum of one scope is used up
        wlog_scope_enter("later");
        cpu_write8(&g_cpu, 0x7E, 0x0100, 0xCD);
        wlog_scope_exit();
        cpu_write8(&g_cpu, 0x7E, 0x0101, 0xEF);  // outside any scope
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(path),
            "# CALL 0 bank_01_8000_M1X1 A=1234 X=0056 Y=0078 M=1 Xf=1 DB=7E PB=01\n"
            "7E:0100=AB w1\n"
            "00:2116=0040 w2\n"
            "# EXIT 0 A=4321 X=0056 Y=0078 M=1 Xf=1 DB=7E\n");
  std::remove(path.c_str());
}
