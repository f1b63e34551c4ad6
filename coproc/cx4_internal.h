// coproc/cx4_internal.h: what the pieces of the Cx4 model share: the processor (cx4.cpp), its
// host interface and save state (cx4_host.cpp) and its data ROM (cx4_data_rom.cpp). Nothing
// outside these files includes it.
#pragma once
#include <cstdint>

#include "coproc/cx4.h"

constexpr uint32_t k24 = 0xFFFFFF;

// The register window (offset & $3FF, placed at $7C00), which the S-CPU and the chip's own bus
// both reach (cx4_host.cpp).
uint8_t windowRead(Cx4 *x, uint16_t offset);
void windowWrite(Cx4 *x, uint16_t offset, uint8_t v);
