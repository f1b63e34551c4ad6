// tests/support/shell_frames.h: whole frames of the collection shell on the synthetic cartridge,
// for the comparison of compiled routines on and off and its benchmark. The image is the synthetic
// cartridge with the frame fixture (tests/generated/shell_frames.s) at $00:F000 and the reset
// vector on it; the machine is the headless one (beam frame driver).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Builds the image from the assembled cartridge and fixture. False with a reason when a file is
// missing or the fixture's place is not free (filled with STP and read by no compiled variant).
bool shell_frames_image(const char *cartridgePath, const char *fixturePath, std::vector<uint8_t> *image,
                        std::string *error);

// Loads the image on the headless machine; with `compiled` the program's own variants are
// selected (and checked against the image's bytes), otherwise everything runs interpreted.
// Returns the number of variants that match the image (0 when not compiled), or -1 with *error.
int shell_frames_load(const std::vector<uint8_t> &image, bool compiled, std::string *error);

// The pad input of the next frame: buttons that change with the fixture's frame count, so that
// both sides see the same input in the same fixture frame however long their start-up took.
uint32_t shell_frames_input(int frame, void *user);

// The memories compared at the end of each frame.
struct ShellFrameMemories {
  std::vector<uint8_t> wram, vram, cgram, oam, sram;
};
void shell_frames_capture(ShellFrameMemories *out);

// The fixture's state in work RAM: whether its start-up has ended, and since then the count of
// frames whose work began and the number of the last one whose work ended.
bool shell_frames_ready(void);
uint16_t shell_frames_started(void);
uint16_t shell_frames_done(void);
