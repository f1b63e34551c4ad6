// tests/support/coproc_harness.h: coprocessor boards without a machine. Builds a synthetic
// cartridge image for a board type, loads it into a cartridge record whose master clock the test
// sets, and checks that a chip's save blob has its exact size and survives save, load and save
// byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Cart;

struct CoprocBoard {
  Cart *cart = nullptr;
  uint64_t masterClock = 0;  // the cartridge's clock source
};

// A ROM image of `size` bytes for the board: a recognisable fill (see coproc_rom_byte), and an
// internal header that the machine's board detection takes for that board, with `ramSizeCode`
// announcing the battery RAM (1 KiB << code; 0 none).
std::vector<uint8_t> coproc_make_image(uint8_t cartType, size_t size, uint8_t ramSizeCode = 0);
// The fill byte at a ROM offset outside the header: distinct for every 64 KiB and every byte.
uint8_t coproc_rom_byte(uint32_t offset);

// Loads the image into a fresh cartridge record with battery RAM of sramSize bytes, points its
// clock source at board->masterClock and resets the chip.
bool coproc_board_load(CoprocBoard *board, uint8_t cartType, const std::vector<uint8_t> &rom, uint32_t sramSize);
void coproc_board_free(CoprocBoard *board);
// Moves the master clock and catches the coprocessors up to it.
void coproc_board_run_to(CoprocBoard *board, uint64_t masterClock);

// The cartridge's section of a snapshot (battery RAM, then the chip).
std::vector<uint8_t> coproc_board_save(CoprocBoard *board);
bool coproc_board_load_state(CoprocBoard *board, const std::vector<uint8_t> &blob);
// Loads `bad` into a board that holds `good`. A blob the chip takes (`loads`) is what it saves from
// then on; one it refuses is said on standard error as "<chip> state refused" (chip as "[sa1]") and
// leaves the chip as it was. The checks are non-fatal, so a caller's loop goes on to its next case;
// the caller names each case with SCOPED_TRACE.
void coproc_expect_state_load(CoprocBoard *board, const std::vector<uint8_t> &good, const std::vector<uint8_t> &bad,
                              bool loads, const char *chip);
// The 8-byte clock record that a Cx4 or DSP-1 keeps beside its blob (the machine carries it with
// its execution state); empty for the other chips, whose blobs hold their time.
std::vector<uint8_t> coproc_board_save_clock(CoprocBoard *board);
bool coproc_board_load_clock(CoprocBoard *board, const std::vector<uint8_t> &clock);
// Walks the cartridge's section, then the clock record, with the check stream of a snapshot load,
// which advances over the bytes and copies none: true when the walk took exactly both.
bool coproc_board_check_state(CoprocBoard *board, const std::vector<uint8_t> &blob,
                              const std::vector<uint8_t> &clock);
// Save, load, save: true when both saves have expectedSize bytes and are equal; else the reason.
bool coproc_board_roundtrip(CoprocBoard *board, size_t expectedSize, std::string *why);

// Where an S-CPU access of cartridge space lands on a board.
enum class BusTarget {
  Rom,       // the ROM byte at `offset`
  Sram,      // battery RAM (BW-RAM on SA-1 boards) at `offset`
  Iram,      // the chip's own RAM at `offset` (SA-1 I-RAM, Cx4 data RAM)
  Register,  // the chip's register `offset`: a write of $02 shows there, a read answers it
  Nothing,   // reads give the board's open-bus answer `offset`, writes change no memory
};

struct BusRoute {
  const char *name;
  uint8_t bank;
  uint16_t address;
  bool write;
  BusTarget target;
  uint32_t offset;
};

// Checks one route of the loaded board; false with the reason. Opens the board's write enables
// (SA-1 $2226 and $2229) first, and gives a DSP-1 a status other than 0.
bool coproc_check_route(CoprocBoard *board, const BusRoute &route, std::string *why);
