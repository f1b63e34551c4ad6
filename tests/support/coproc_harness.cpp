// tests/support/coproc_harness.cpp: coprocessor boards without a machine
#include "support/coproc_harness.h"

#include <cstring>

#include "machine/cart.h"
#include "machine/state_stream.h"
#include "support/rom_builder.h"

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
  for (size_t i = 0; i < rom.size(); i++)
    if (i < header || i >= header + 0x40)
      rom[i] = coproc_rom_byte((uint32_t)i);
  if (cartType == kCartCx4)
    rom[header - 1] = 0x10;  // $FFBF: the custom chip's sub-type
  rom_builder_fix_checksum(rom.data(), rom.size(), header);
  return rom;
}

bool coproc_board_load(CoprocBoard *board, uint8_t cartType, const std::vector<uint8_t> &rom, uint32_t sramSize) {
  coproc_board_free(board);
  board->cart = cart_init(nullptr);
  if (!board->cart)
    return false;
  cart_set_master_clock_source(board->cart, &board->masterClock);
  cart_load(board->cart, cartType, rom.data(), (uint32_t)rom.size(), sramSize);
  cart_reset(board->cart);
  return true;
}

void coproc_board_free(CoprocBoard *board) {
  if (board->cart)
    cart_free(board->cart);
  board->cart = nullptr;
}

void coproc_board_run_to(CoprocBoard *board, uint64_t masterClock) {
  board->masterClock = masterClock;
  cart_sync_coprocessors(board->cart, masterClock);
}

std::vector<uint8_t> coproc_board_save(CoprocBoard *board) {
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

bool coproc_board_load_state(CoprocBoard *board, const std::vector<uint8_t> &blob) {
  std::vector<uint8_t> copy = blob;
  MemoryStateStream ms;
  state_stream_memory_init(&ms, copy.data(), copy.size(), false);
  cart_saveload(board->cart, &ms.base);
  return !ms.failed && ms.position == copy.size();
}

bool coproc_board_roundtrip(CoprocBoard *board, size_t expectedSize, std::string *why) {
  std::vector<uint8_t> first = coproc_board_save(board);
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
