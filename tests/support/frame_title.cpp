/*
 * Fills a runtime title record whose frame hooks are the beam frame driver's and whose snapshot
 * gate returns the global g_frameTitleGate. Extra snapshot data is the execution state followed by
 * the frame driver's state, written and read in that order by saveExtra and loadExtra; afterLoad
 * applies the execution state once a load is done. The two boot functions differ only in where the
 * image comes from, and both call fill_record only after the headless load succeeds.
 */
#include "support/frame_title.h"

#include <cstdint>
#include <cstring>

#include "machine/apu.h"
#include "machine/beam_frame_driver.h"
#include "machine/common_rtl.h"
#include "machine/snapshot.h"
#include "machine/snes.h"
#include "machine/spc.h"
#include "machine/state_stream.h"
#include "support/headless.h"

int g_frameTitleGate = 1;

static int gate(const void *, size_t) {
  return g_frameTitleGate;
}

static void saveExtra(StateStream *ss) {
  RtlSaveExecutionState(ss);
  snes_beam_frame_driver_saveload(ss);
}

// The frame driver's state is read only when the execution state loaded; otherwise the stream is
// marked failed. The order matches saveExtra.
static void loadExtra(StateStream *ss, int) {
  if (RtlLoadExecutionState(ss))
    snes_beam_frame_driver_saveload(ss);
  else
    RtlStateStreamFail(ss);
}

static void afterLoad(int) {
  RtlApplyExecutionState();
}

static void fill_record(const char *title, RtlGameInfo *info) {
  memset(info, 0, sizeof *info);
  info->title = title;
  info->run_frame = snes_beam_frame_driver_run_frame;
  info->draw_frame = snes_beam_frame_driver_draw_ppu_frame;
  info->reset = snes_beam_frame_driver_reset;
  info->snapshot_gate = gate;
  info->save_extra = saveExtra;
  info->load_extra = loadExtra;
  info->after_load = afterLoad;
  // The gate is reopened on every boot, so a value of 0 set by an earlier test does not carry
  // over.
  g_frameTitleGate = 1;
}

bool frame_title_boot(const char *romPath, const char *title, RtlGameInfo *info, std::string *error) {
  if (!headless_load_file(romPath, error))
    return false;
  fill_record(title, info);
  return true;
}

bool frame_title_boot_image(const uint8_t *data, size_t size, const char *title, RtlGameInfo *info,
                            std::string *error) {
  if (!headless_load_image(data, size, error))
    return false;
  fill_record(title, info);
  return true;
}

static const uint8_t kNoiseSpcProgram[] = {
    0x8F, 0x05, 0xF2, 0x8F, 0x00, 0xF3,  // V0 ADSR1: envelope from GAIN
    0x8F, 0x6C, 0xF2, 0x8F, 0x3C, 0xF3,  // FLG: noise clock $1C, echo writes off, unmuted
    0x8F, 0x0C, 0xF2, 0x8F, 0x7F, 0xF3,  // MVOL L
    0x8F, 0x1C, 0xF2, 0x8F, 0x7F, 0xF3,  // MVOL R
    0x8F, 0x3D, 0xF2, 0x8F, 0x01, 0xF3,  // NON: voice 0 plays noise
    0x8F, 0x01, 0xF2, 0x8F, 0x40, 0xF3,  // V0 VOL R
    0x8F, 0x07, 0xF2, 0x8F, 0x7F, 0xF3,  // V0 GAIN: direct $7F
    0x8F, 0x5D, 0xF2, 0x8F, 0x02, 0xF3,  // DIR $0200
    0x8F, 0x4C, 0xF2, 0x8F, 0x01, 0xF3,  // KON voice 0
    0xE4, 0xF4,                          // loop: MOV A,$F4
    0x8F, 0x00, 0xF2,                    // MOV $F2,#$00
    0xC4, 0xF3,                          // MOV $F3,A
    0x2F, 0xF7,                          // BRA loop
};

void frame_title_start_noise_apu(void) {
  Apu *apu = g_snes->apu;
  // Copies the program to $0300, turns off iplRomEnabled and points the SPC700's pc at the copy.
  memcpy(&apu->ram[0x0300], kNoiseSpcProgram, sizeof kNoiseSpcProgram);
  apu->iplRomEnabled = 0;
  apu->spc->pc = 0x0300;
}
