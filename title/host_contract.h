// title/host_contract.h: the debug hooks that the interpreter and the machine bus call on every
// interpreted instruction and every work-RAM store. This title watches nothing, so all three are
// empty; they stay in the runtime's hook record so that a debugging build of the title can fill
// them in.
#pragma once
#include <cstdint>

// Before every interpreted instruction; a hook may change the CPU state, which the caller reloads.
void debug_on_block_enter(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
// After a work-RAM byte store (offset 0..0x1FFFF).
void debug_on_wram_write_byte(uint32_t offset, uint8_t oldValue, uint8_t newValue);
// After a 16-bit work-RAM store that stays within one bank; offset of the low byte.
void debug_on_wram_write_word(uint32_t offset, uint16_t oldValue, uint16_t newValue);

// Fills the runtime's hook record (runtime/runtime_hooks.h) with these hooks, the title's veto on
// compiled routines, its tiles beyond the picture and the host's SHA-256. The entry point calls it
// before anything else runs.
void quirn_install_runtime_hooks(void);
