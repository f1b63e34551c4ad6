// tests/support/frame_title.h: a title record for tests on the real machine running the machine
// tests' frame program. The beam frame driver runs, draws and resets the frames; the snapshot gate
// answers g_frameTitleGate; snapshot data carries the execution state and the frame driver's own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/rtl_game_info.h"

// What the record's snapshot gate answers: 1 lets snapshots through, 0 refuses them.
extern int g_frameTitleGate;

// Builds the headless machine around the frame program image at romPath and fills *info with the
// record above under title, every other field zero, and the gate open. The caller adds what its test
// needs and registers the record. False with a reason when the image does not load.
bool frame_title_boot(const char *romPath, const char *title, RtlGameInfo *info, std::string *error);
// The same around an image in memory.
bool frame_title_boot_image(const uint8_t *data, size_t size, const char *title, RtlGameInfo *info,
                            std::string *error);

// Starts the APU on an SPC700 program at $0300 in which voice 0 plays noise at full volume and the
// main loop copies port 0 into the voice's left volume, so what the CPU writes to APUIO0 shapes
// the output.
void frame_title_start_noise_apu(void);
