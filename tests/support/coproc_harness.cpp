// tests/support/coproc_harness.cpp: coprocessor boards without a machine
#include "support/coproc_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"

#include "machine/cart.h"
#include "machine/state_stream.h"
#include "support/rom_builder.h"

// Mixes the 64 KiB bank, the byte within the page and the page number into one byte, truncated to
// 8 bits. For example, offset $012345 gives $01*$35 + $45 + $23*7 = $35 + $45 + $F5 = $16F, so the
// byte is $6F.
uint8_t coproc_rom_byte(uint32_t offset) {
  return (uint8_t)((offset >> 16) * 0x35 + (offset & 0xFF) + ((offset >> 8) & 0xFF) * 7);
}

std::vector<uint8_t> coproc_make_image(uint8_t cartType, size_t size, uint8_t ramSizeCode) {
  RomSpec spec;
  spec.size = size;
  spec.ramSizeCode = ramSizeCode;
  switch (cartType) {
    case kCartSa1:
      spec.mapMode = 0x23;
      spec.cartType = 0x35;  // SA-1, ROM + RAM + battery
      break;
    case kCartSdd1:
      spec.mapMode = 0x32;
      spec.cartType = 0x43;  // S-DD1, ROM + RAM
      spec.maker = 0x33;
      break;
    case kCartSuperFx:
      spec.mapMode = 0x20;
      spec.cartType = 0x15;  // Super FX, ROM + RAM + battery
      break;
    case kCartCx4:
      spec.mapMode = 0x20;
      spec.cartType = 0xF3;
      break;
    default:
      break;
  }
  std::vector<uint8_t> rom = rom_builder_make(spec);
  size_t header = rom_builder_header_offset(RomLayout::LoRom);
  // Fills every byte except the 0x40 bytes that start at the LoROM header offset, so the header
  // that rom_builder_make wrote for the spec stays intact.
  for (size_t i = 0; i < rom.size(); i++)
    if (i < header || i >= header + 0x40)
      rom[i] = coproc_rom_byte((uint32_t)i);
  // Written after the fill, which would otherwise have replaced this byte just below the header.
  if (cartType == kCartCx4)
    rom[header - 1] = 0x10;  // $FFBF: the custom chip's sub-type
  // Runs last so that the checksum covers the fill and the Cx4 byte.
  rom_builder_fix_checksum(rom.data(), rom.size(), header);
  return rom;
}

// Frees any cartridge the board already holds, so a board can be loaded again without first
// calling coproc_board_free. When cart_init fails, it returns false and leaves board->cart null.
bool coproc_board_load(CoprocBoard *board, uint8_t cartType, const std::vector<uint8_t> &rom, uint32_t sramSize) {
  coproc_board_free(board);
  board->cart = cart_init(nullptr);
  if (!board->cart)
    return false;
  // The cartridge gets the address of board->masterClock, the field that coproc_board_run_to sets,
  // so the board must stay at the same place while it is loaded.
  cart_set_master_clock_source(board->cart, &board->masterClock);
  cart_load(board->cart, cartType, rom.data(), (uint32_t)rom.size(), sramSize);
  cart_reset(board->cart);
  return true;
}

void coproc_board_free(CoprocBoard *board) {
  if (board->cart)
    cart_free(board->cart);
  // Nulling the field makes a second free, or a free of a board that was never loaded, do nothing.
  board->cart = nullptr;
}

void coproc_board_run_to(CoprocBoard *board, uint64_t masterClock) {
  // The clock is stored before the sync so that the coprocessors catch up to the new time rather
  // than the old one.
  board->masterClock = masterClock;
  cart_sync_coprocessors(board->cart, masterClock);
}

std::vector<uint8_t> coproc_board_save(CoprocBoard *board) {
  // Two passes: the first runs with no buffer and serves only to measure, because its final
  // position sizes the blob; the second saves into that blob, which is then trimmed to the
  // position it reached.
  MemoryStateStream count;
  state_stream_memory_init(&count, nullptr, 0, true);
  cart_saveload(board->cart, &count.base);
  std::vector<uint8_t> blob(count.position);
  MemoryStateStream ms;
  state_stream_memory_init(&ms, blob.data(), blob.size(), true);
  cart_saveload(board->cart, &ms.base);
  blob.resize(ms.position);
  return blob;
}

// Loads `bytes` into the board's cartridge through `transfer`; true when all of them loaded.
static bool loadThrough(CoprocBoard *board, const std::vector<uint8_t> &bytes,
                        void (*transfer)(Cart *, StateStream *)) {
  std::vector<uint8_t> copy = bytes;
  MemoryStateStream ms;
  state_stream_memory_init(&ms, copy.data(), copy.size(), false);
  transfer(board->cart, &ms.base);
  // The load must succeed and consume exactly the whole blob; a blob with trailing bytes the chip
  // never read counts as a failure.
  return !ms.failed && ms.position == copy.size();
}

bool coproc_board_load_state(CoprocBoard *board, const std::vector<uint8_t> &blob) {
  return loadThrough(board, blob, cart_saveload);
}

// The chip's clock record through one stream.
static void transferClock(Cart *cart, StateStream *ss) {
  // A Cx4 is tried before a DSP-1. With neither chip, nothing moves through the stream, so the
  // record saves as empty and loads only from an empty vector.
  if (cart->cx4)
    cx4_saveload_clock(cart->cx4, ss);
  else if (cart->dsp1)
    dsp1_saveload_clock(cart->dsp1, ss);
}

std::vector<uint8_t> coproc_board_save_clock(CoprocBoard *board) {
  std::vector<uint8_t> clock(8);
  MemoryStateStream ms;
  state_stream_memory_init(&ms, clock.data(), clock.size(), true);
  transferClock(board->cart, &ms.base);
  // A failed stream gives an empty vector; otherwise the 8-byte buffer shrinks to what the chip
  // wrote, which is 0 for the other chips.
  clock.resize(ms.failed ? 0 : ms.position);
  return clock;
}

bool coproc_board_load_clock(CoprocBoard *board, const std::vector<uint8_t> &clock) {
  return loadThrough(board, clock, transferClock);
}

bool coproc_board_check_state(CoprocBoard *board, const std::vector<uint8_t> &blob,
                              const std::vector<uint8_t> &clock) {
  MemoryStateStream ms;
  state_stream_check_init(&ms, blob.data(), blob.size());
  cart_saveload(board->cart, &ms.base);
  // The same stream is reinitialized for the clock record, so the result of the first walk is kept
  // in whole before that happens.
  bool whole = !ms.failed && ms.position == blob.size();
  state_stream_check_init(&ms, clock.data(), clock.size());
  transferClock(board->cart, &ms.base);
  return whole && !ms.failed && ms.position == clock.size();
}

bool coproc_board_roundtrip(CoprocBoard *board, size_t expectedSize, std::string *why) {
  std::vector<uint8_t> first = coproc_board_save(board);
  // The size is checked first, so a blob of the wrong size is never loaded.
  if (first.size() != expectedSize) {
    *why = "saved " + std::to_string(first.size()) + " bytes, expected " + std::to_string(expectedSize);
    return false;
  }
  if (!coproc_board_load_state(board, first)) {
    *why = "the load did not take exactly the saved bytes";
    return false;
  }
  std::vector<uint8_t> second = coproc_board_save(board);
  if (second != first) {
    *why = "the second save differs from the first";
    return false;
  }
  return true;
}

// Always returns false, so callers can write return fail(...). For example, what "read", got 3 and
// want $AB give "read: got $03, want $AB".
static bool fail(std::string *why, const char *what, unsigned got, unsigned want) {
  char line[160];
  snprintf(line, sizeof line, "%s: got $%02X, want $%02X", what, got, want);
  *why = line;
  return false;
}

// An SA-1 is checked first; a board with neither an SA-1 nor a Cx4 has no chip RAM and gets null.
static uint8_t *iramOf(Cart *cart) {
  if (cart->sa1)
    return cart->sa1->iram;
  return cart->cx4 ? cart->cx4->ram : nullptr;
}

// The chip's own view of one of its registers.
static int chipRegister(Cart *cart, uint32_t reg) {
  // Returns -1 when the board has no view of the register. An S-DD1 answers any register; an SA-1
  // answers only $2224 (from its stored field) and $2300; a DSP-1 answers only $7000.
  if (cart->sdd1)
    return sdd1_read(cart->sdd1, (uint16_t)reg);
  if (cart->sa1 && reg == 0x2224)
    return cart->sa1->reg.sbm;
  if (cart->sa1 && reg == 0x2300)
    return sa1_cpu_read(cart->sa1, 0x00, 0x2300, 0);
  if (cart->superfx)
    return superfx_cpu_read_io(cart->superfx, (uint16_t)reg);
  if (cart->cx4)
    return cx4_read(cart->cx4, (uint16_t)reg);
  if (cart->dsp1 && reg == 0x7000)
    return dsp1_read(cart->dsp1, 1);  // the status register reads without side effects
  return -1;
}

bool coproc_check_route(CoprocBoard *board, const BusRoute &r, std::string *why) {
  Cart *cart = board->cart;
  // These SA-1 writes go in before every route, so the result of a route does not depend on what
  // an earlier route left in those registers.
  if (cart->type == kCartSa1) {
    cart_write(cart, 0x00, 0x2226, 0x80);
    cart_write(cart, 0x00, 0x2229, 0xFF);
    cart_write(cart, 0x00, 0x2224, 0x00);
  }
  if (cart->dsp1) {
    // A chip without firmware keeps the status of its reset, 0, which is what a read that lands
    // nowhere may give too: RQM, USF1 and 8-bit transfers make it $C4.
    cart->dsp1->rqm = 1;
    cart->dsp1->usf1 = 1;
    cart->dsp1->drc = 1;
  }
  // The marker depends on bank and address, truncated to a byte. For example, bank $40 and address
  // $1234 give $5A ^ $34 ^ $40 = $2E.
  const uint8_t marker = (uint8_t)(0x5A ^ r.address ^ r.bank);
  uint8_t *cell = nullptr;
  switch (r.target) {
    case BusTarget::Rom: cell = cart->rom + r.offset; break;
    case BusTarget::Sram: cell = cart->sram ? cart->sram + r.offset : nullptr; break;
    case BusTarget::Iram: cell = iramOf(cart) ? iramOf(cart) + r.offset : nullptr; break;
    default: break;
  }
  switch (r.target) {
    case BusTarget::Rom:
    case BusTarget::Sram:
    case BusTarget::Iram:
      if (!cell) {
        *why = "the board has no such memory";
        return false;
      }
      if (r.write) {
        // The inverted byte always differs from the old one, so a write that lands shows as a
        // change. ROM must keep its byte, while SRAM and chip RAM must take the inverted value.
        uint8_t before = *cell;
        cart_write(cart, r.bank, r.address, (uint8_t)(before ^ 0xFF));
        if (r.target == BusTarget::Rom) {
          if (*cell != before)
            return fail(why, "a write changed ROM", *cell, before);
        } else if (*cell != (uint8_t)(before ^ 0xFF)) {
          return fail(why, "write", *cell, (uint8_t)(before ^ 0xFF));
        }
      } else {
        // ROM is read as it stands. Writable memory is seeded with the marker first, so the bus
        // read has to come from this very cell.
        if (r.target != BusTarget::Rom)
          *cell = marker;
        uint8_t got = cart_read(cart, r.bank, r.address);
        if (got != *cell)
          return fail(why, "read", got, *cell);
      }
      return true;
    case BusTarget::Register: {
      if (r.write) {
        // The value $02 is written through the bus and then read back through the chip's own view
        // of register offset, not through the bus.
        cart_write(cart, r.bank, r.address, 0x02);
        int got = chipRegister(cart, r.offset);
        if (got < 0) {
          *why = "no view of that register";
          return false;
        }
        if (got != 0x02)
          return fail(why, "register after write", (unsigned)got, 0x02);
      } else {
        int want = chipRegister(cart, r.offset);
        uint8_t got = cart_read(cart, r.bank, r.address);
        if (want < 0 || got != want)
          return fail(why, "register read", got, (unsigned)want);
      }
      return true;
    }
    case BusTarget::Nothing: {
      if (r.write) {
        // Copies ROM and battery RAM before the write and compares them after it, so a stray write
        // to any byte of either one is caught.
        std::vector<uint8_t> romBefore(cart->rom, cart->rom + cart->romBufferSize);
        std::vector<uint8_t> sramBefore(cart->sram, cart->sram + cart->sramSize);
        cart_write(cart, r.bank, r.address, marker);
        if (memcmp(romBefore.data(), cart->rom, romBefore.size()) ||
            (cart->sramSize && memcmp(sramBefore.data(), cart->sram, sramBefore.size()))) {
          *why = "a write that should land nowhere changed a memory";
          return false;
        }
      } else {
        uint8_t got = cart_read(cart, r.bank, r.address);
        // For reads that land nowhere, offset holds the expected open-bus byte, and only its low 8
        // bits are compared.
        if (got != (uint8_t)r.offset)
          return fail(why, "open-bus read", got, r.offset);
      }
      return true;
    }
  }
  // Reached only for a target outside the five listed ones.
  return false;
}

void coproc_expect_state_load(CoprocBoard *board, const std::vector<uint8_t> &good, const std::vector<uint8_t> &bad,
                              bool loads, const char *chip) {
  // Non-fatal checks only: a fatal one would end this helper but not the caller's loop over its
  // cases. The caller names its case (SCOPED_TRACE); the bytes that differ name it here too.
  std::string changed;
  int listed = 0;
  // Compares only the prefix both blobs share, so a difference in length is not listed. The first
  // 8 differing indices are listed; on a 9th difference, ", ..." is added and the loop stops.
  for (size_t i = 0; i < bad.size() && i < good.size(); i++) {
    if (bad[i] == good[i])
      continue;
    if (listed++ == 8) {
      changed += ", ...";
      break;
    }
    changed += (listed > 1 ? ", " : "") + std::to_string(i);
  }
  SCOPED_TRACE(std::string(chip) + " blob of " + std::to_string(bad.size()) + " bytes (" +
               std::to_string(good.size()) + " unchanged), changed at byte " + (changed.empty() ? "none" : changed));
  // The good blob is loaded first so that a refused bad blob can be checked against it: afterwards
  // the board must still save exactly good.
  if (!coproc_board_load_state(board, good)) {
    ADD_FAILURE() << "the unchanged blob did not load";
    return;
  }
  // Standard error is captured around the load only, because a refusal is reported there as
  // "<chip> state refused".
  testing::internal::CaptureStderr();
  bool loaded = coproc_board_load_state(board, bad);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(loaded, loads);
  if (loads) {
    // A blob the chip accepts must come back unchanged from the next save.
    EXPECT_EQ(coproc_board_save(board), bad) << "the chip took the blob";
  } else {
    EXPECT_NE(err.find(std::string(chip) + " state refused"), std::string::npos) << err;
    EXPECT_EQ(coproc_board_save(board), good) << "the chip is as it was";
  }
}
