// machine/dsp.cpp: the S-DSP, one whole stereo sample per call. Samples are kept at half the
// chip's scale (15 bits), so every shift is one less than the chip's own; mixed results are back
// at full 16-bit scale.
#include "machine/dsp.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "machine/dsp_shadow.h"
#include "machine/machine_hooks.h"
#include "machine/state_stream.h"

// The chip's gaussian interpolation table: weight g[i] for the newest of four samples at
// position i/256, g[255 - i], g[511 - i] and g[256 + i] for the older ones (the four sum to ~2048).
const int16_t kDspGaussValues[512] = {
    0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000,
    0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x002, 0x002, 0x002, 0x002, 0x002,
    0x002, 0x002, 0x003, 0x003, 0x003, 0x003, 0x003, 0x004, 0x004, 0x004, 0x004, 0x004, 0x005, 0x005, 0x005, 0x005,
    0x006, 0x006, 0x006, 0x006, 0x007, 0x007, 0x007, 0x008, 0x008, 0x008, 0x009, 0x009, 0x009, 0x00A, 0x00A, 0x00A,
    0x00B, 0x00B, 0x00B, 0x00C, 0x00C, 0x00D, 0x00D, 0x00E, 0x00E, 0x00F, 0x00F, 0x00F, 0x010, 0x010, 0x011, 0x011,
    0x012, 0x013, 0x013, 0x014, 0x014, 0x015, 0x015, 0x016, 0x017, 0x017, 0x018, 0x018, 0x019, 0x01A, 0x01B, 0x01B,
    0x01C, 0x01D, 0x01D, 0x01E, 0x01F, 0x020, 0x020, 0x021, 0x022, 0x023, 0x024, 0x024, 0x025, 0x026, 0x027, 0x028,
    0x029, 0x02A, 0x02B, 0x02C, 0x02D, 0x02E, 0x02F, 0x030, 0x031, 0x032, 0x033, 0x034, 0x035, 0x036, 0x037, 0x038,
    0x03A, 0x03B, 0x03C, 0x03D, 0x03E, 0x040, 0x041, 0x042, 0x043, 0x045, 0x046, 0x047, 0x049, 0x04A, 0x04C, 0x04D,
    0x04E, 0x050, 0x051, 0x053, 0x054, 0x056, 0x057, 0x059, 0x05A, 0x05C, 0x05E, 0x05F, 0x061, 0x063, 0x064, 0x066,
    0x068, 0x06A, 0x06B, 0x06D, 0x06F, 0x071, 0x073, 0x075, 0x076, 0x078, 0x07A, 0x07C, 0x07E, 0x080, 0x082, 0x084,
    0x086, 0x089, 0x08B, 0x08D, 0x08F, 0x091, 0x093, 0x096, 0x098, 0x09A, 0x09C, 0x09F, 0x0A1, 0x0A3, 0x0A6, 0x0A8,
    0x0AB, 0x0AD, 0x0AF, 0x0B2, 0x0B4, 0x0B7, 0x0BA, 0x0BC, 0x0BF, 0x0C1, 0x0C4, 0x0C7, 0x0C9, 0x0CC, 0x0CF, 0x0D2,
    0x0D4, 0x0D7, 0x0DA, 0x0DD, 0x0E0, 0x0E3, 0x0E6, 0x0E9, 0x0EC, 0x0EF, 0x0F2, 0x0F5, 0x0F8, 0x0FB, 0x0FE, 0x101,
    0x104, 0x107, 0x10B, 0x10E, 0x111, 0x114, 0x118, 0x11B, 0x11E, 0x122, 0x125, 0x129, 0x12C, 0x130, 0x133, 0x137,
    0x13A, 0x13E, 0x141, 0x145, 0x148, 0x14C, 0x150, 0x153, 0x157, 0x15B, 0x15F, 0x162, 0x166, 0x16A, 0x16E, 0x172,
    0x176, 0x17A, 0x17D, 0x181, 0x185, 0x189, 0x18D, 0x191, 0x195, 0x19A, 0x19E, 0x1A2, 0x1A6, 0x1AA, 0x1AE, 0x1B2,
    0x1B7, 0x1BB, 0x1BF, 0x1C3, 0x1C8, 0x1CC, 0x1D0, 0x1D5, 0x1D9, 0x1DD, 0x1E2, 0x1E6, 0x1EB, 0x1EF, 0x1F3, 0x1F8,
    0x1FC, 0x201, 0x205, 0x20A, 0x20F, 0x213, 0x218, 0x21C, 0x221, 0x226, 0x22A, 0x22F, 0x233, 0x238, 0x23D, 0x241,
    0x246, 0x24B, 0x250, 0x254, 0x259, 0x25E, 0x263, 0x267, 0x26C, 0x271, 0x276, 0x27B, 0x280, 0x284, 0x289, 0x28E,
    0x293, 0x298, 0x29D, 0x2A2, 0x2A6, 0x2AB, 0x2B0, 0x2B5, 0x2BA, 0x2BF, 0x2C4, 0x2C9, 0x2CE, 0x2D3, 0x2D8, 0x2DC,
    0x2E1, 0x2E6, 0x2EB, 0x2F0, 0x2F5, 0x2FA, 0x2FF, 0x304, 0x309, 0x30E, 0x313, 0x318, 0x31D, 0x322, 0x326, 0x32B,
    0x330, 0x335, 0x33A, 0x33F, 0x344, 0x349, 0x34E, 0x353, 0x357, 0x35C, 0x361, 0x366, 0x36B, 0x370, 0x374, 0x379,
    0x37E, 0x383, 0x388, 0x38C, 0x391, 0x396, 0x39B, 0x39F, 0x3A4, 0x3A9, 0x3AD, 0x3B2, 0x3B7, 0x3BB, 0x3C0, 0x3C5,
    0x3C9, 0x3CE, 0x3D2, 0x3D7, 0x3DC, 0x3E0, 0x3E5, 0x3E9, 0x3ED, 0x3F2, 0x3F6, 0x3FB, 0x3FF, 0x403, 0x408, 0x40C,
    0x410, 0x415, 0x419, 0x41D, 0x421, 0x425, 0x42A, 0x42E, 0x432, 0x436, 0x43A, 0x43E, 0x442, 0x446, 0x44A, 0x44E,
    0x452, 0x455, 0x459, 0x45D, 0x461, 0x465, 0x468, 0x46C, 0x470, 0x473, 0x477, 0x47A, 0x47E, 0x481, 0x485, 0x488,
    0x48C, 0x48F, 0x492, 0x496, 0x499, 0x49C, 0x49F, 0x4A2, 0x4A6, 0x4A9, 0x4AC, 0x4AF, 0x4B2, 0x4B5, 0x4B7, 0x4BA,
    0x4BD, 0x4C0, 0x4C3, 0x4C5, 0x4C8, 0x4CB, 0x4CD, 0x4D0, 0x4D2, 0x4D5, 0x4D7, 0x4D9, 0x4DC, 0x4DE, 0x4E0, 0x4E3,
    0x4E5, 0x4E7, 0x4E9, 0x4EB, 0x4ED, 0x4EF, 0x4F1, 0x4F3, 0x4F5, 0x4F6, 0x4F8, 0x4FA, 0x4FB, 0x4FD, 0x4FF, 0x500,
    0x502, 0x503, 0x504, 0x506, 0x507, 0x508, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510, 0x511, 0x511, 0x512,
    0x513, 0x514, 0x514, 0x515, 0x516, 0x516, 0x517, 0x517, 0x517, 0x518, 0x518, 0x518, 0x518, 0x518, 0x519, 0x519,
};

// Samples per envelope or noise step for the rate numbers 0..31 (0 never steps).
const uint16_t kDspRateValues[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                     192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                                     16,  12,   10,   8,    6,    5,   4,   3,   2,   1};

// The listening aid's second S-DSP with its own copy of audio RAM, so that its echo unit never
// touches the real echo buffer.
struct DspVoiceFilter {
  Dsp dsp;
  uint8_t ram[0x10000];
  uint8_t mask;
  uint8_t suspended;
};

// Values within 16 bits (nearly all) pass with one compare; the rare rest saturate by their sign
// out of line.
__attribute__((cold, noinline)) static int32_t saturate16(int32_t v) { return v < 0 ? -32768 : 32767; }
static inline int32_t clamp16(int32_t v) { return static_cast<int16_t>(v) == v ? v : saturate16(v); }
static inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// The low 15 bits, sign-extended: the half-scale form of a 16-bit value with bit 0 dropped.
static inline int16_t keep15(int32_t v) {
  return static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(v << 1)) >> 1);
}

Dsp *dsp_init(uint8_t *ram) {
  Dsp *dsp = static_cast<Dsp *>(calloc(1, sizeof(Dsp)));
  if (!dsp) return nullptr;
  dsp->ram = ram;
  dsp->shadow = dsp_shadow_create();
  return dsp;
}

void dsp_free(Dsp *dsp) {
  if (!dsp) return;
  if (dsp->shadow) dsp_shadow_free(dsp->shadow);
  free(dsp->voiceFilter);
  free(dsp);
}

static void filter_clear(DspVoiceFilter *f) {
  memset(&f->dsp, 0, sizeof(f->dsp));
  memset(f->ram, 0, sizeof(f->ram));
  f->dsp.ram = f->ram;
}

void dsp_reset(Dsp *dsp) {
  dsp->outputSuppressed = 0;
  dsp->echoInReady = 0;
  dsp->pitchWritten = 1;
  dsp->sounding = 0;  // every voice's output is 0 after reset
  if (dsp->voiceFilter) filter_clear(dsp->voiceFilter);
  memset(dsp->regs, 0, kDspSaveBlockSize);  // every field from regs to the end, ring included
  dsp->regs[0x7C] = 0xFF;
  // Every voice behaves as its registers read after reset: ADSR1 = 0 (GAIN drives the envelope),
  // ADSR2 = 0 (attack 0, decay 0, sustain level 0, sustain rate 0) and GAIN = 0 (direct, level 0).
  for (DspVoice &v : dsp->voices) {
    v.attackPeriod = kDspRateValues[1];
    v.decayPeriod = kDspRateValues[16];
    v.sustainPeriod = kDspRateValues[0];
    v.sustainLevel = 256;
    v.useGain = 1;
    v.directGain = 1;
    // The decoder stands where a key-on puts it, on the first data byte after a block's header: a
    // voice moving before any key-on reads its block's data as every later block's, and the
    // offsets it can reach (1, 3, 5, 7) are the ones a load keeps.
    v.brrOffset = 1;
  }
  // Keys are latched on every other sample; the first voice pass after reset toggles this to 0, so
  // the latching samples are those that see even rate-counter values.
  dsp->evenSample = 1;
  // The rate counter steps before each voice pass reads it: it reads 1 on the first sample after
  // reset and 0 on the second, the first to latch keys.
  dsp->rateCounter = 2;
  dsp->pitchLatchValid = 1;
  // Silent until the program writes FLG, although FLG itself reads 0.
  dsp->mute = 1;
  dsp->softReset = 1;
  dsp->noiseSample = -16384;  // the 15-bit value $4000
}

void dsp_saveload(Dsp *dsp, StateStream *ss) {
  state_stream_transfer(ss, dsp->regs, kDspSaveBlockSize);
  // A save and a check leave every field as it was, the caches too; only loaded bytes are taken in.
  if (!state_stream_loaded(ss)) return;
  dsp->echoInReady = 0;
  dsp->pitchWritten = 1;
  dsp_sanitize(dsp);
}

uint8_t dsp_read(Dsp *dsp, uint8_t adr) { return dsp->regs[adr & 0x7F]; }

void dsp_write(Dsp *dsp, uint8_t adr, uint8_t val) {
  adr &= 0x7F;
  machine_hook_audio_reg_write(adr, val);
  dsp->regs[adr] = adr == 0x7C ? 0 : val;
  DspVoice *v = &dsp->voices[adr >> 4];
  switch (adr & 0x0F) {
    case 0x0: v->volumeLeft = static_cast<int8_t>(val); dsp->echoInReady = 0; return;
    case 0x1: v->volumeRight = static_cast<int8_t>(val); dsp->echoInReady = 0; return;
    case 0x2:
      v->pitch = static_cast<uint16_t>((v->pitch & 0x3F00) | val);
      dsp->pitchWritten = 1;
      return;
    case 0x3:
      v->pitch = static_cast<uint16_t>((v->pitch & 0x00FF) | ((val & 0x3F) << 8));
      dsp->pitchWritten = 1;
      return;
    case 0x4: v->sourceNumber = val; return;
    case 0x5:
      v->attackPeriod = kDspRateValues[2 * (val & 15) + 1];
      v->decayPeriod = kDspRateValues[16 + 2 * ((val >> 4) & 7)];
      v->useGain = !(val & 0x80);
      return;
    case 0x6:
      v->sustainPeriod = kDspRateValues[val & 31];
      v->sustainLevel = static_cast<uint16_t>(((val >> 5) + 1) * 256);
      return;
    case 0x7:
      v->directGain = !(val & 0x80);
      if (val & 0x80) {
        v->gainMode = (val >> 5) & 3;
        v->gainPeriod = kDspRateValues[val & 31];
      } else {
        v->directGainValue = static_cast<uint16_t>(val * 16);
      }
      return;
    case 0xF: dsp->firCoefficients[adr >> 4] = static_cast<int8_t>(val); return;
    case 0xC:
      switch (adr) {
        case 0x0C: dsp->masterVolumeLeft = static_cast<int8_t>(val); return;
        case 0x1C: dsp->masterVolumeRight = static_cast<int8_t>(val); return;
        case 0x2C: dsp->echoVolumeLeft = static_cast<int8_t>(val); return;
        case 0x3C: dsp->echoVolumeRight = static_cast<int8_t>(val); return;
        case 0x4C:  // a 0 bit cancels a key-on not yet taken
          for (int i = 0; i < 8; i++) dsp->voices[i].keyOn = (val >> i) & 1;
          return;
        case 0x5C:
          for (int i = 0; i < 8; i++) dsp->voices[i].keyOff = (val >> i) & 1;
          return;
        case 0x6C:
          dsp->softReset = val >> 7;
          dsp->mute = (val >> 6) & 1;
          dsp->noisePeriod = kDspRateValues[val & 31];
          return;
        default: return;  // $7C ENDX: cleared above
      }
    case 0xD:
      switch (adr) {
        case 0x0D: dsp->echoFeedback = static_cast<int8_t>(val); return;
        case 0x2D:
          for (int i = 0; i < 8; i++) dsp->voices[i].pitchModulation = (val >> i) & 1;
          return;
        case 0x3D:
          for (int i = 0; i < 8; i++) dsp->voices[i].noiseEnabled = (val >> i) & 1;
          return;
        case 0x4D:
          for (int i = 0; i < 8; i++) dsp->voices[i].echoEnabled = (val >> i) & 1;
          dsp->echoInReady = 0;
          return;
        case 0x5D: dsp->directoryAddress = static_cast<uint16_t>(val << 8); return;
        // ESA, EDL and FLG's echo-enable are read by the echo unit at its own cycles.
        default: return;
      }
    default: return;  // ENVX, OUTX and unused addresses only store
  }
}

static inline uint16_t read16(const uint8_t *ram, uint16_t adr) {
  return static_cast<uint16_t>(ram[adr] | (ram[static_cast<uint16_t>(adr + 1)] << 8));
}

// Decodes the next four samples of a voice's BRR block (two data bytes) into the ring over its
// four oldest, and moves the decoder on; at the end of a block it follows the end flag to the loop
// address (the directory entry's second word) and returns true (the voice's ENDX bit).
// Four samples of one filter: `word` holds the four nibbles, the first in bits 12-15; the
// shifts 13-15 give the sign only (-2048 or 0 at half scale), as a nibble of 0 or -1 at shift 12.
// The decoder saturates often, so its clamp is the branch-free one.
template <int kFilter>
static inline __attribute__((always_inline)) void brrFour(int16_t *out, uint32_t word, int shift, int32_t *p1p, int32_t *p2p) {
  const int pre = shift > 12 ? 3 : 0;
  const int sh = shift > 12 ? 12 : shift;
  int32_t p1 = *p1p, p2 = *p2p;
  for (int k = 0; k < 4; k++) {
    const int32_t nibble = static_cast<int16_t>(static_cast<uint16_t>(word << (4 * k))) >> 12;
    int32_t s = ((nibble >> pre) * (1 << sh)) >> 1;
    if constexpr (kFilter == 1) s += p1 + ((-p1) >> 4);
    if constexpr (kFilter == 2) s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4);
    if constexpr (kFilter == 3) s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4);
    s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
    const int16_t sample = keep15(s);
    out[k] = sample;
    p2 = p1;
    p1 = sample;
  }
  *p1p = p1;
  *p2p = p2;
}

// A voice's directory entry: the sample's start, then its loop address.
static inline uint16_t directoryEntry(const Dsp *dsp, const DspVoice *v) {
  return static_cast<uint16_t>(dsp->directoryAddress + 4 * v->sourceNumber);
}

static bool decodeFour(Dsp *dsp, DspVoice *v, uint8_t header) {
  const uint8_t *ram = dsp->ram;
  const int shift = header >> 4;
  const uint16_t at = static_cast<uint16_t>(v->brrAddress + v->brrOffset);
  const uint32_t word = static_cast<uint32_t>(ram[at] << 8 | ram[static_cast<uint16_t>(at + 1)]);
  int16_t *ring = v->decodeBuffer;
  int pos = v->bufferPos;
  // The filter's history is the ring itself: the two samples before the slots being filled.
  int32_t p1 = ring[pos ? pos - 1 : 11];
  int32_t p2 = ring[pos >= 2 ? pos - 2 : pos + 10];
  switch ((header >> 2) & 3) {
    case 0: brrFour<0>(ring + pos, word, shift, &p1, &p2); break;
    case 1: brrFour<1>(ring + pos, word, shift, &p1, &p2); break;
    case 2: brrFour<2>(ring + pos, word, shift, &p1, &p2); break;
    default: brrFour<3>(ring + pos, word, shift, &p1, &p2); break;
  }
  v->previous1 = static_cast<int16_t>(p1);
  v->previous2 = static_cast<int16_t>(p2);
  v->bufferPos = static_cast<uint8_t>(pos + 4 >= 12 ? 0 : pos + 4);
  v->brrOffset = static_cast<uint8_t>(v->brrOffset + 2);
  if (v->brrOffset < 9) return false;
  // Past the block's eight data bytes: the next block, or the loop address after an end block.
  v->brrOffset = 1;
  if (header & 1) {
    v->brrAddress = read16(ram, static_cast<uint16_t>(directoryEntry(dsp, v) + 2));
    return true;
  }
  v->brrAddress = static_cast<uint16_t>(v->brrAddress + 9);
  return false;
}

static inline int32_t gauss4(int16_t d0, int16_t d1, int16_t d2, int16_t d3, int i) {
  const int16_t *g = kDspGaussValues;
  int32_t out = ((g[255 - i] * d0) >> 10) + ((g[511 - i] * d1) >> 10) + ((g[256 + i] * d2) >> 10);
  out = wrap16(out);
  out += (g[i] * d3) >> 10;
  return clamp16(out) >> 1;
}

static inline int32_t interpolate(const DspVoice *v, int blockPos, int interpPos) {
  const int16_t *r = v->decodeBuffer;
  const int k = blockPos & 7;
  return gauss4(r[dsp_ringSlot(v, k)], r[dsp_ringSlot(v, k + 1)], r[dsp_ringSlot(v, k + 2)], r[dsp_ringSlot(v, k + 3)],
                interpPos & 0xFF);
}

int16_t dsp_getSample(Dsp *dsp, int voice, int blockPos, int interpPos) {
  return static_cast<int16_t>(interpolate(&dsp->voices[voice], blockPos, interpPos));
}

// The chip steps rates whose period has a factor 3 or 5 at an offset from the powers of two.
// Every period of the rate table is 2^n, 3 x 2^n or 5 x 2^n.
bool dsp_rateStep(const Dsp *dsp, uint16_t period) {
  if (period == 0) return false;
  if ((period & (period - 1)) == 0) return (dsp->rateCounter & (period - 1)) == 0;
  const uint32_t offset = period % 3 == 0 ? 1040 : 536;
  return (dsp->rateCounter + offset) % period == 0;
}

// The rate test of one rate number taken apart: the counter plus `offset` must have its low bits
// (`mask`) clear and be a multiple of the period's odd factor `odd` (1, 3 or 5). The division runs
// only on the samples whose low bits pass. Rate 0 has a mask no counter value passes.
struct DspRateTest {
  uint16_t offset, mask;
  uint8_t odd;
};
static constexpr DspRateTest rateTestFor(uint32_t period) {
  if (period == 0) return {1, 0xFFFF, 1};  // counter + 1 is 1..30720: never 0 mod 65536
  uint32_t odd = period;
  while (!(odd & 1)) odd >>= 1;
  const uint16_t offset = odd == 3 ? 1040 : odd == 5 ? 536 : 0;
  return {offset, static_cast<uint16_t>(period / odd - 1), static_cast<uint8_t>(odd)};
}
struct DspRateTests {
  DspRateTest rate[32];
  constexpr DspRateTests() : rate{} {
    constexpr uint16_t kPeriods[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                       192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                                       16,  12,   10,   8,    6,    5,   4,   3,   2,   1};
    for (uint32_t r = 0; r < 32; r++) rate[r] = rateTestFor(kPeriods[r]);
  }
};
static constexpr DspRateTests kDspRateTests{};
static inline bool rateFires(uint32_t counter, uint32_t rate) {
  const DspRateTest t = kDspRateTests.rate[rate & 31];
  const uint32_t x = counter + t.offset;
  return !(x & t.mask) && (t.odd == 1 || x % t.odd == 0);
}
bool dsp_rateFires(uint16_t counter, uint32_t rate) { return rateFires(counter, rate); }

// One sample of a voice's envelope. The chip computes the next level every sample from ADSR1,
// ADSR2 or GAIN as they read now, moves the mode on that computed level at once, and stores the
// level only on the samples where the mode's rate fires. `data` is the register whose top three
// bits the sustain check compares against: ADSR2 in ADSR mode, GAIN itself in GAIN mode.
static inline __attribute__((always_inline)) void runEnvelope(uint32_t counter, DspVoice *v, const uint8_t *vr) {
  int32_t env = v->envelope;
  if (v->envelopeState == kDspEnvRelease) {
    env -= 8;
    v->envelope = static_cast<uint16_t>(env < 0 ? 0 : env);
    return;
  }
  const uint8_t adsr1 = vr[5];
  uint8_t data = vr[6];
  uint32_t rate;
  if (adsr1 & 0x80) {
    if (v->envelopeState == kDspEnvAttack) {
      rate = (adsr1 & 15) * 2 + 1;
      env += rate < 31 ? 32 : 1024;
    } else {
      env -= ((env - 1) >> 8) + 1;
      rate = v->envelopeState == kDspEnvDecay ? 16 + ((adsr1 >> 3) & 0x0E) : (data & 31);
    }
  } else {
    data = vr[7];
    if (!(data & 0x80)) {
      env = data * 16;
      rate = 31;
    } else {
      rate = data & 31;
      switch ((data >> 5) & 3) {
        case 0: env -= 32; break;
        case 1: env -= ((env - 1) >> 8) + 1; break;
        case 2: env += 32; break;
        default: env += v->hiddenEnvelope < 0x600 ? 32 : 8; break;  // the bend reads the unstored level
      }
    }
  }
  if (v->envelopeState == kDspEnvDecay && (env >> 8) == (data >> 5)) v->envelopeState = kDspEnvSustain;
  v->hiddenEnvelope = static_cast<int16_t>(env);
  if (env < 0 || env > 0x7FF) {
    env = env < 0 ? 0 : 0x7FF;
    if (v->envelopeState == kDspEnvAttack) v->envelopeState = kDspEnvDecay;
  }
  if (rateFires(counter, rate)) v->envelope = static_cast<uint16_t>(env);
}

// A voice released to silence, not moving through its sample (pitch 0 and no decode due), with no
// key to take this sample and no key-on in progress: nothing in runVoice changes it, and its
// output, ENVX and OUTX are 0. Every voice is checked every sample, so most fields are read as two
// 8-byte words: from the record's start (the position's top two bits, keyOnDelay) and from four
// bytes before the level (the level, and on a latching sample the keys).
static_assert(std::endian::native == std::endian::little, "the voice's words are read little-endian");
static_assert(offsetof(DspVoice, pitchCounter) == 2 && offsetof(DspVoice, keyOnDelay) == 5 &&
                  offsetof(DspVoice, keyOn) == offsetof(DspVoice, envelope) + 2 &&
                  offsetof(DspVoice, keyOff) == offsetof(DspVoice, envelope) + 3,
              "the silent voice's fields in its two words");
static inline bool voiceSilent(const DspVoice *v, uint32_t pitch, bool latch) {
  uint64_t head, tail;
  memcpy(&head, v, sizeof(head));
  memcpy(&tail, reinterpret_cast<const uint8_t *>(v) + offsetof(DspVoice, envelope) - 4, sizeof(tail));
  const uint64_t moving = head & 0x0000FF00C0000000ull;  // pitchCounter >= $4000, keyOnDelay
  const uint64_t sounding = tail & (latch ? 0xFFFFFFFF00000000ull : 0x0000FFFF00000000ull);  // envelope, keys
  return !sounding && !(pitch | moving | (v->envelopeState ^ kDspEnvRelease));
}
static inline void silence(Dsp *dsp, int index) {
  dsp->voices[index].voiceOut = 0;
  dsp->regs[16 * index + 8] = 0;
  dsp->regs[16 * index + 9] = 0;
}

// What every voice of one pass reads of the chip, taken once: no voice's work changes it.
struct DspVoicePass {
  const uint8_t *ram;
  uint32_t rateCounter;
  int32_t noiseSample;
  bool softReset;
  bool latch;  // keys are taken on this sample
};

// One voice's work for a sample, in the chip's order: interpolate at the current position,
// envelope and keys, then decode four samples when the position has reached $4000, then step.
static inline __attribute__((always_inline)) void runVoice(Dsp *dsp, int index, uint32_t pitch, const DspVoicePass &pass) {
  DspVoice *v = &dsp->voices[index];
  uint8_t *vr = &dsp->regs[16 * index];
  uint8_t header = pass.ram[static_cast<uint16_t>(v->brrAddress)];
  uint32_t pos = v->pitchCounter;
  if (v->keyOnDelay) {
    // Five silent samples: the first points the decoder at the sample's start, the next three
    // decode four samples each without stepping, and the fifth leaves the position at 0.
    if (v->keyOnDelay == kDspKeyOnDelay) {
      v->brrAddress = read16(pass.ram, directoryEntry(dsp, v));
      v->brrOffset = 1;
      v->bufferPos = 0;
      header = 0;  // the old block's header counts no more
    }
    v->envelope = 0;
    v->hiddenEnvelope = 0;
    v->keyOnDelay--;
    pos = v->keyOnDelay & 3 ? 0x4000 : 0;
    pitch = 0;
  }
  int32_t sample = 0;
  const int32_t env = v->envelope;
  if (env) {
    sample = v->noiseEnabled ? pass.noiseSample : interpolate(v, static_cast<int>(pos >> 12), (pos >> 4) & 0xFF);
  }
  const int16_t out = wrap16((sample * env) >> 11);
  v->voiceOut = out;
  vr[8] = static_cast<uint8_t>(env >> 4);
  vr[9] = static_cast<uint8_t>(out >> 7);
  // FLG's soft reset, and a block with the end flag and no loop reached by the decoder, silence
  // the voice at once.
  if (pass.softReset || (header & 3) == 1) {
    v->envelopeState = kDspEnvRelease;
    v->envelope = 0;
  }
  if (pass.latch) {
    if (v->keyOff) v->envelopeState = kDspEnvRelease;
    if (v->keyOn) {
      // Taken even under key-off: the level stays 0 through the delay, and key-off then puts the
      // voice back to release at that level.
      v->keyOn = 0;
      v->keyOnDelay = kDspKeyOnDelay;
      v->envelopeState = kDspEnvAttack;
    }
  }
  if (!v->keyOnDelay) runEnvelope(pass.rateCounter, v, vr);
  if (pos >= 0x4000) {
    if (decodeFour(dsp, v, header)) dsp->regs[0x7C] |= static_cast<uint8_t>(1 << index);
    pos &= 0x3FFF;
  }
  pos += pitch;
  v->pitchCounter = static_cast<uint16_t>(pos > 0x7FFF ? 0x7FFF : pos);
  // The chip clears ENDX for a voice on the sample that takes its key-on.
  if (v->keyOnDelay == kDspKeyOnDelay) dsp->regs[0x7C] &= static_cast<uint8_t>(~(1 << index));
}

static inline void mixVoice(int32_t *left, int32_t *right, const DspVoice *v) {
  if (v->voiceOut == 0) return;  // the sums are already within 16 bits
  *left = clamp16(*left + ((v->voiceOut * v->volumeLeft) >> 6));
  *right = clamp16(*right + ((v->voiceOut * v->volumeRight) >> 6));
}

static inline void masterVolume(const Dsp *dsp, int32_t *left, int32_t *right) {
  // -32768 x -128 is the only product that overflows.
  *left = (*left * dsp->masterVolumeLeft) >> 7;
  *right = (*right * dsp->masterVolumeRight) >> 7;
  if (*left > 32767) *left = 32767;
  if (*right > 32767) *right = 32767;
}

// Chip cycle 30: the every-other-sample key latch, the rate counter, the noise generator (on the
// counter value the envelopes see) and the eight voices.
void dsp_runVoices(Dsp *dsp) {
  dsp->echoInReady = 0;
  dsp->evenSample ^= 1;
  const bool latch = dsp->evenSample != 0;
  dsp->rateCounter = dsp->rateCounter ? static_cast<uint16_t>(dsp->rateCounter - 1) : kDspRateCounterRange - 1;
  if (dsp_rateStep(dsp, dsp->noisePeriod)) {
    int32_t n = dsp->noiseSample;
    int32_t next = ((n ^ (n >> 1)) << 14) | ((n >> 1) & 0x3FFF);
    dsp->noiseSample = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(next << 1)) >> 1);
  }
  // Voice 0 has no predecessor to modulate its pitch; a silent voice whose pitch register is 0 is
  // silent after any modulation too. The silent voices are found, and silenced, before any runs: a
  // voice's pass changes no other voice's state, and the only thing of a silent voice another
  // reads, its output, is 0 either way. The others then run in order, each after the voice that
  // may modulate its pitch; the output group mixes only them.
  uint32_t silent = 0;
  if (!dsp->noShortcuts) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
      const bool quiet = voiceSilent(&dsp->voices[i], dsp->voices[i].pitchLatch, latch);
      if (quiet) silence(dsp, i);
      silent |= static_cast<uint32_t>(quiet) << i;
    }
  }
  const uint32_t run = ~silent & 0xFF;
  dsp->sounding = static_cast<uint8_t>(run);
  if (!run) return;
  const DspVoicePass pass = {dsp->ram, dsp->rateCounter, dsp->noiseSample, dsp->softReset != 0, latch};
  for (uint32_t m = run, i = 0; m; m >>= 1, i++) {
    if (!(m & 1)) continue;
    DspVoice *v = &dsp->voices[i];
    uint32_t pitch = v->pitchLatch;
    if (i && v->pitchModulation) {
      // The modulated step is not limited to 14 bits: it reaches $7FFE.
      int32_t p = ((((dsp->voices[i - 1].voiceOut >> 4) + 1024) * static_cast<int32_t>(pitch)) >> 10);
      pitch = p < 0 ? 0 : static_cast<uint32_t>(p);
    }
    runVoice(dsp, static_cast<int>(i), pitch, pass);
  }
}

// Every tap 0, or a history of silence on both sides: each product, and so the FIR's result, is 0.
static inline bool firSilent(const Dsp *dsp) {
  uint64_t taps, history[4];
  memcpy(&taps, dsp->firCoefficients, sizeof(taps));
  if (!taps) return true;
  static_assert(sizeof(history) == sizeof(dsp->firLeft) + sizeof(dsp->firRight), "both histories");
  memcpy(history, dsp->firLeft, sizeof(dsp->firLeft));
  memcpy(history + 2, dsp->firRight, sizeof(dsp->firRight));
  return !(history[0] | history[1] | history[2] | history[3]);
}

// Chip cycles 22-25: the buffer read at the latched ESA and position into the FIR histories, and
// the eight taps.
static inline __attribute__((always_inline)) void firStep(Dsp *dsp) {
  const uint16_t a = static_cast<uint16_t>(dsp->echoStart + 4 * dsp->echoPosition);
  const uint8_t idx = dsp->firIndex & 7;
  dsp->firLeft[idx] = static_cast<int16_t>(static_cast<int16_t>(read16(dsp->ram, a)) >> 1);
  dsp->firRight[idx] = static_cast<int16_t>(static_cast<int16_t>(read16(dsp->ram, static_cast<uint16_t>(a + 2))) >> 1);
  dsp->firIndex = (idx + 1) & 7;
  if (!dsp->noShortcuts && firSilent(dsp)) {
    dsp->firOutLeft = dsp->firOutRight = 0;
    return;
  }
  const int16_t *hist[2] = {dsp->firLeft, dsp->firRight};
  const int8_t *coef = dsp->firCoefficients;
  int16_t result[2];
  for (int side = 0; side < 2; side++) {
    // The history twice over, so that the eight taps from the oldest sample (idx + 1) to the
    // newest (idx) are one run h[0..7] without wrapping.
    int16_t twice[16];
    memcpy(twice, hist[side], sizeof(dsp->firLeft));
    memcpy(twice + 8, hist[side], sizeof(dsp->firLeft));
    const int16_t *h = twice + idx + 1;
    int32_t sum = 0;
    for (int k = 0; k < 7; k++) sum += (coef[k] * h[k]) >> 6;
    sum = wrap16(sum);
    sum += wrap16((coef[7] * h[7]) >> 6);
    result[side] = static_cast<int16_t>(clamp16(sum) & ~1);
  }
  dsp->firOutLeft = result[0];
  dsp->firOutRight = result[1];
}

// Chip cycle 22 also takes each voice's PITCH for the step at cycle 30: a write in between waits
// a sample. Without a write since the last latch every latch already holds PITCH.
static inline void latchPitch(Dsp *dsp) {
  if (!dsp->pitchWritten) return;
  dsp->pitchWritten = 0;
  for (DspVoice &v : dsp->voices) v.pitchLatch = v.pitch;
}

void dsp_runFir(Dsp *dsp) {
  latchPitch(dsp);
  firStep(dsp);
}

// Chip cycle 29: FLG's echo-enable, then ESA, and EDL when the position is 0, are latched; the
// sample's buffer slot (at the ESA and position of the read) takes the echo-enabled voices plus the
// feedback; the position steps and wraps at the latched length.
static inline __attribute__((always_inline)) void echoWriteStep(Dsp *dsp) {
  const uint16_t a = static_cast<uint16_t>(dsp->echoStart + 4 * dsp->echoPosition);
  // Reset leaves FLG's echo-disable set inside the chip although FLG reads 0: until the program
  // writes FLG (which clears mute or leaves the register nonzero) the buffer is not written.
  const uint8_t flg = dsp->regs[0x6C];
  dsp->echoWrites = !(flg & 0x20) && !(flg == 0 && dsp->mute);
  dsp->echoStart = static_cast<uint16_t>(dsp->regs[0x6D] << 8);
  if (dsp->echoPosition == 0) dsp->echoLength = static_cast<uint16_t>((dsp->regs[0x7D] & 15) * 512);
  dsp->echoPosition++;
  if (dsp->echoPosition >= dsp->echoLength) dsp->echoPosition = 0;
  if (!dsp->echoWrites) return;
  int32_t inL = 0, inR = 0;
  if (dsp->echoInReady) {
    inL = dsp->echoInLeft;
    inR = dsp->echoInRight;
  } else {
    for (int i = 0; i < 8; i++)
      if (dsp->voices[i].echoEnabled) mixVoice(&inL, &inR, &dsp->voices[i]);
  }
  inL = clamp16(inL + ((dsp->firOutLeft * dsp->echoFeedback) >> 7)) & ~1;
  inR = clamp16(inR + ((dsp->firOutRight * dsp->echoFeedback) >> 7)) & ~1;
  uint8_t *ram = dsp->ram;
  ram[a] = static_cast<uint8_t>(inL);
  ram[static_cast<uint16_t>(a + 1)] = static_cast<uint8_t>(inL >> 8);
  ram[static_cast<uint16_t>(a + 2)] = static_cast<uint8_t>(inR);
  ram[static_cast<uint16_t>(a + 3)] = static_cast<uint8_t>(inR >> 8);
}

void dsp_runEchoWrite(Dsp *dsp) { echoWriteStep(dsp); }

void dsp_handleEcho(Dsp *dsp, int32_t *left, int32_t *right) {
  firStep(dsp);
  *left = clamp16(*left + ((dsp->firOutLeft * dsp->echoVolumeLeft) >> 7));
  *right = clamp16(*right + ((dsp->firOutRight * dsp->echoVolumeRight) >> 7));
  echoWriteStep(dsp);
}

// The listening aid: mixes only the voices of the mask, with its own echo unit and RAM copy.
static void filterOutput(Dsp *dsp, int32_t *left, int32_t *right) {
  DspVoiceFilter *f = dsp->voiceFilter;
  Dsp *shadow = &f->dsp;
  memcpy(shadow->regs, dsp->regs, offsetof(Dsp, firCoefficients) + sizeof(dsp->firCoefficients) - offsetof(Dsp, regs));
  int32_t l = 0, r = 0;
  for (int i = 0; i < 8; i++) {
    if (!((f->mask >> i) & 1)) shadow->voices[i].voiceOut = 0;
    mixVoice(&l, &r, &shadow->voices[i]);
  }
  masterVolume(shadow, &l, &r);
  dsp_handleEcho(shadow, &l, &r);
  *left = l;
  *right = r;
}

// Chip cycle 27: the main mix at MVOL plus the FIR's result at EVOL, muted by FLG, into the ring.
void dsp_runOutput(Dsp *dsp) {
  // The main mix and the echo-enabled voices' sum in one pass (each clamped voice by voice).
  int32_t left = 0, right = 0, echoL = 0, echoR = 0;
  // A silent voice's output is 0 and adds nothing (the sums are already within 16 bits): only the
  // voices the pass ran are mixed.
  const DspVoice *v = dsp->voices;
  for (uint32_t m = dsp->noShortcuts ? 0xFFu : dsp->sounding; m; m >>= 1, v++) {
    if (!(m & 1)) continue;
    const int32_t l = (v->voiceOut * v->volumeLeft) >> 6, r = (v->voiceOut * v->volumeRight) >> 6;
    left = clamp16(left + l);
    right = clamp16(right + r);
    if (v->echoEnabled) {
      echoL = clamp16(echoL + l);
      echoR = clamp16(echoR + r);
    }
  }
  dsp->echoInLeft = echoL;
  dsp->echoInRight = echoR;
  dsp->echoInReady = 1;
  masterVolume(dsp, &left, &right);
  if (dsp->shadow) {
    int32_t l = left, r = right;
    dsp_shadow_process(dsp->shadow, dsp, left, right, &l, &r);
    left = l;
    right = r;
  }
  const bool filtered = dsp->voiceFilter && dsp->voiceFilter->mask != 0xFF && !dsp->voiceFilter->suspended;
  if (filtered) {
    filterOutput(dsp, &left, &right);
  } else {
    left = clamp16(left + ((dsp->firOutLeft * dsp->echoVolumeLeft) >> 7));
    right = clamp16(right + ((dsp->firOutRight * dsp->echoVolumeRight) >> 7));
  }
  if (dsp->mute) left = right = 0;
  if (!dsp->outputSuppressed) {
    uint32_t buffered = dsp->ringWrite - dsp->ringRead;
    int dropped = buffered >= kDspRingFrames;
    if (!dropped) {
      DspFrame *slot = &dsp->ring[dsp->ringWrite % kDspRingFrames];
      slot->left = static_cast<int16_t>(left);
      slot->right = static_cast<int16_t>(right);
      dsp->ringWrite++;
      buffered++;
    }
    machine_hook_audio_sample(static_cast<int16_t>(left), static_cast<int16_t>(right), dropped, buffered);
  }
}

void dsp_cycle(Dsp *dsp) {
  latchPitch(dsp);
  dsp_runVoices(dsp);
  firStep(dsp);
  dsp_runOutput(dsp);
  echoWriteStep(dsp);
}

void dsp_sanitize(Dsp *dsp) {
  memset(dsp->pad3, 0, sizeof(dsp->pad3));
  dsp->sounding = 0;
  for (int i = 0; i < 8; i++) dsp->sounding |= static_cast<uint8_t>((dsp->voices[i].voiceOut != 0) << i);
  for (DspVoice &v : dsp->voices) {
    // The decoder fills four slots from here: the ring's groups start at 0, 4 and 8.
    v.bufferPos = static_cast<uint8_t>(v.bufferPos % 12 & ~3);
    v.pitchLatch = (dsp->pitchLatchValid ? v.pitchLatch : v.pitch) & 0x3FFF;
    if (v.brrOffset < 1 || v.brrOffset > 7 || !(v.brrOffset & 1)) v.brrOffset = 1;
    if (v.pitchCounter > 0x7FFF) v.pitchCounter = 0x7FFF;
    if (v.keyOnDelay > kDspKeyOnDelay) v.keyOnDelay = kDspKeyOnDelay;
  }
  dsp->pitchLatchValid = 1;
}

// ---- output ring ----
uint32_t dsp_available(const Dsp *dsp) { return dsp->ringWrite - dsp->ringRead; }

void dsp_peek(const Dsp *dsp, uint32_t offset, int16_t *left, int16_t *right) {
  const DspFrame &f = dsp->ring[(dsp->ringRead + offset) % kDspRingFrames];
  *left = f.left;
  *right = f.right;
}

void dsp_advance(Dsp *dsp, uint32_t n) {
  uint32_t avail = dsp_available(dsp);
  uint32_t take = n < avail ? n : avail;
  if (!take) return;
  uint32_t before = dsp->ringRead;
  dsp->ringRead += take;
  machine_hook_audio_consume(before, take, avail - take);
}

int dsp_getSamples(Dsp *dsp, int16_t *stereoOut, int count) {
  uint32_t avail = dsp_available(dsp);
  if (count <= 0 || avail == 0) return 0;
  uint32_t take = static_cast<uint32_t>(count) < avail ? static_cast<uint32_t>(count) : avail;
  for (uint32_t k = 0; k < take; k++) {
    const DspFrame &f = dsp->ring[(dsp->ringRead + k) % kDspRingFrames];
    stereoOut[2 * k] = f.left;
    stereoOut[2 * k + 1] = f.right;
  }
  uint32_t before = dsp->ringRead;
  dsp->ringRead += take;
  machine_hook_audio_consume(before, take, avail - take);
  return static_cast<int>(take);
}

uint32_t dsp_trimSamples(Dsp *dsp, uint32_t keep) {
  uint32_t avail = dsp_available(dsp);
  if (avail <= keep) return 0;
  uint32_t drop = avail - keep;
  dsp->ringRead += drop;
  return drop;
}

uint32_t dsp_output_ring_write(const Dsp *dsp) { return dsp ? dsp->ringWrite : 0; }

void dsp_output_ring_set_write(Dsp *dsp, uint32_t counter) {
  dsp->ringWrite = static_cast<int32_t>(counter - dsp->ringRead) < 0 ? dsp->ringRead : counter;
}

void dsp_output_ring_save(const Dsp *dsp, DspOutputRing *out) {
  if (!dsp || !out) return;
  memcpy(out->ring, dsp->ring, sizeof(out->ring));
  out->ringWrite = dsp->ringWrite;
  out->ringRead = dsp->ringRead;
}

void dsp_output_ring_restore(Dsp *dsp, const DspOutputRing *in) {
  if (!dsp || !in) return;
  memcpy(dsp->ring, in->ring, sizeof(dsp->ring));
  dsp->ringWrite = in->ringWrite;
  dsp->ringRead = in->ringRead;
}

void dsp_set_output_suppressed(Dsp *dsp, bool flag) { dsp->outputSuppressed = flag; }

bool dsp_set_output_voices(Dsp *dsp, uint8_t mask) {
  if (!dsp) return false;
  if (!dsp->voiceFilter) {
    if (mask == 0xFF) return true;
    DspVoiceFilter *f = static_cast<DspVoiceFilter *>(calloc(1, sizeof(DspVoiceFilter)));
    if (!f) return false;
    f->mask = 0xFF;
    f->dsp.ram = f->ram;
    dsp->voiceFilter = f;
  }
  DspVoiceFilter *f = dsp->voiceFilter;
  if (mask != f->mask) {
    filter_clear(f);
    f->mask = mask;
  }
  return true;
}

void dsp_suspend_output_filter(Dsp *dsp, bool flag) {
  if (dsp && dsp->voiceFilter) dsp->voiceFilter->suspended = flag;
}
