// Where the S-CPU's cartridge accesses land on each coprocessor board.
#include <gtest/gtest.h>

#include "machine/cart.h"
#include "support/coproc_harness.h"

namespace {

// One board kind: the cartridge type, the ROM size and battery RAM size it is loaded with, and the
// routes its S-CPU accesses are checked against.
struct BoardRoutes {
  const char *board;
  uint8_t type;
  size_t romSize;
  uint32_t sramSize;
  std::vector<BusRoute> routes;
};

// Short aliases keep each route of the table on one line.
const BusTarget kRom = BusTarget::Rom, kSram = BusTarget::Sram, kIram = BusTarget::Iram,
                kReg = BusTarget::Register, kNone = BusTarget::Nothing;

// Each route gives a name, a bank and address, whether the access is a write, the target it should
// land on and the offset there. Worked offsets: SA-1 LoROM $3F:FFFF gives $3F*$8000 +
// ($FFFF-$8000) = $1FFFFF; the BW-RAM window at $6000-$7FFF gives $7FFF-$6000 = $1FFF in any bank
// that maps it; Super FX $41:2345 is linear from bank $40, so $10000 + $2345 = $12345; the Cx4
// register mirror at $6F4D is expected as $7F4D.
const BoardRoutes kBoards[] = {
    {"SA-1", kCartSa1, 0x200000, 0x10000,
     {
         {"registers, S-CPU status", 0x00, 0x2300, false, kReg, 0x2300},
         {"registers in bank $80", 0x80, 0x2224, true, kReg, 0x2224},
         {"other registers read open bus", 0x00, 0x2301, false, kNone, 0xFF},
         {"I-RAM", 0x00, 0x3456, false, kIram, 0x456},
         {"I-RAM written", 0x3F, 0x37FF, true, kIram, 0x7FF},
         {"I-RAM is not at $0000 for the S-CPU", 0x00, 0x3800, false, kNone, 0xFF},
         {"BW-RAM window block 0", 0x00, 0x6123, false, kSram, 0x123},
         {"BW-RAM window written", 0xBF, 0x7FFF, true, kSram, 0x1FFF},
         {"BW-RAM bank $40", 0x40, 0xABCD, false, kSram, 0xABCD},
         {"BW-RAM bank $4F mirrors", 0x4F, 0x0001, true, kSram, 0x0001},
         {"banks $50-$5F are not mapped", 0x50, 0x0000, false, kNone, 0xFF},
         {"LoROM $00:8000", 0x00, 0x8000, false, kRom, 0x000000},
         {"LoROM $3F:FFFF", 0x3F, 0xFFFF, false, kRom, 0x1FFFFF},
         {"LoROM $80-$BF from 2 MiB on", 0x81, 0x8000, false, kRom, 0x008000},
         {"HiROM $C0", 0xC0, 0x0000, false, kRom, 0x000000},
         {"HiROM $F0 through bank register 3", 0xF0, 0x1234, false, kRom, 0x101234},
         {"ROM ignores writes", 0x00, 0x9000, true, kRom, 0x001000},
         {"below $2200 nothing", 0x00, 0x2000, false, kNone, 0xFF},
     }},
    {"S-DD1", kCartSdd1, 0x200000, 0x2000,
     {
         {"bank register read in bank $80", 0x80, 0x4806, false, kReg, 0x4806},
         {"LoROM $00:8000", 0x00, 0x8000, false, kRom, 0x000000},
         {"LoROM $3F:8000 unfolded", 0x3F, 0x8000, false, kRom, 0x1F8000},
         {"HiROM $C0 through $4804", 0xC0, 0x4321, false, kRom, 0x004321},
         {"HiROM $D1 through $4805", 0xD1, 0x8000, false, kRom, 0x118000},
         {"battery RAM $70", 0x70, 0x1234, false, kSram, 0x1234},
         {"battery RAM written", 0x70, 0x0042, true, kSram, 0x0042},
         {"ROM ignores writes", 0xC0, 0x1000, true, kRom, 0x001000},
         {"bank register written", 0x00, 0x4805, true, kReg, 0x4805},
     }},
    {"Super FX", kCartSuperFx, 0x100000, 0x20000,
     {
         {"register window", 0x00, 0x3034, true, kReg, 0x3034},
         {"register window in bank $80", 0x80, 0x3034, false, kReg, 0x3034},
         {"Game Pak RAM window", 0x00, 0x6123, false, kSram, 0x0123},
         {"Game Pak RAM written in bank $70", 0x70, 0x4567, true, kSram, 0x4567},
         {"Game Pak RAM bank $71", 0x71, 0x0001, false, kSram, 0x10001},
         {"ROM $01:8000", 0x01, 0x8000, false, kRom, 0x8000},
         {"ROM linear $41:2345", 0x41, 0x2345, false, kRom, 0x12345},
         {"ROM ignores writes", 0x41, 0x2345, true, kRom, 0x12345},
     }},
    {"Cx4", kCartCx4, 0x80000, 0,
     {
         {"data RAM", 0x00, 0x6123, false, kIram, 0x123},
         {"data RAM at $7000", 0x80, 0x7456, true, kIram, 0x456},
         {"register window", 0x00, 0x7F4D, true, kReg, 0x7F4D},
         {"register window mirror at $6C00", 0x00, 0x6F4D, false, kReg, 0x7F4D},
         {"ROM $00:8000", 0x00, 0x8000, false, kRom, 0x0000},
         {"ROM $01:8000", 0x01, 0x8000, false, kRom, 0x8000},
     }},
    {"DSP-1", kCartDsp1, 0x80000, 0x800,
     {
         {"status register", 0x00, 0x7000, false, kReg, 0x7000},
         {"status register in bank $9F", 0x9F, 0x7FFF, false, kReg, 0x7000},
         {"battery RAM at $20:6000", 0x20, 0x6010, true, kSram, 0x0010},
         {"battery RAM bank $70", 0x70, 0x0123, false, kSram, 0x0123},
         {"ROM $00:8000", 0x00, 0x8000, false, kRom, 0x0000},
         {"ROM $01:8000", 0x01, 0x8000, false, kRom, 0x8000},
     }},
};

// A failure in one board's routes does not stop the others, since the routes use EXPECT and only
// the board's load uses ASSERT.
TEST(CoprocBusMap, EveryRouteLandsOnItsTarget) {
  for (const BoardRoutes &b : kBoards) {
    // The board's name is traced so that a failing route shows which board's table it came from.
    SCOPED_TRACE(b.board);
    CoprocBoard board;
    // The image is made for the board's type and ROM size, and the battery RAM size comes from the
    // table row, so the offsets above are checked against those sizes.
    ASSERT_TRUE(coproc_board_load(&board, b.type, coproc_make_image(b.type, b.romSize), b.sramSize));
    for (const BusRoute &r : b.routes) {
      // Nested under the board's trace, the route's name tells which row failed.
      SCOPED_TRACE(r.name);
      // Takes whatever explanation the check leaves, and it is printed with the failure.
      std::string why;
      EXPECT_TRUE(coproc_check_route(&board, r, &why)) << why;
    }
    // The board is freed before the next board kind is loaded into a new one.
    coproc_board_free(&board);
  }
}

}  // namespace
