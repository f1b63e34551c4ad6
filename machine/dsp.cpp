// machine/dsp.cpp: the S-DSP, one whole stereo sample per call. Samples are kept at half the
// chip's scale (15 bits), so every shift is one less than the chip's own; mixed results are back
// at full 16-bit scale.
#include "machine/dsp.h"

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

static inline int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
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
  }
  // Key-on and key-off are taken on the samples that start a 64-cycle window of the APU clock,
  // the first of which is the first sample after reset.
  dsp->evenSample = 1;
  // Silent until the program writes FLG, although FLG itself reads 0.
  dsp->mute = 1;
  dsp->softReset = 1;
  dsp->noiseSample = -16384;  // the 15-bit value $4000
  dsp->echoLength = 1;
  dsp->echoRemaining = 1;
}

void dsp_saveload(Dsp *dsp, StateStream *ss) { state_stream_transfer(ss, dsp->regs, kDspSaveBlockSize); }

uint8_t dsp_read(Dsp *dsp, uint8_t adr) { return dsp->regs[adr & 0x7F]; }

void dsp_write(Dsp *dsp, uint8_t adr, uint8_t val) {
  adr &= 0x7F;
  machine_hook_audio_reg_write(adr, val);
  dsp->regs[adr] = adr == 0x7C ? 0 : val;
  DspVoice *v = &dsp->voices[adr >> 4];
  switch (adr & 0x0F) {
    case 0x0: v->volumeLeft = static_cast<int8_t>(val); return;
    case 0x1: v->volumeRight = static_cast<int8_t>(val); return;
    case 0x2: v->pitch = static_cast<uint16_t>((v->pitch & 0x3F00) | val); return;
    case 0x3: v->pitch = static_cast<uint16_t>((v->pitch & 0x00FF) | ((val & 0x3F) << 8)); return;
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
          dsp->echoWrites = !(val & 0x20);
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
          return;
        case 0x5D: dsp->directoryAddress = static_cast<uint16_t>(val << 8); return;
        case 0x6D: dsp->echoStart = static_cast<uint16_t>(val << 8); return;
        case 0x7D: {
          uint16_t len = static_cast<uint16_t>((val & 15) * 512);
          dsp->echoLength = len ? len : 1;
          return;
        }
        default: return;
      }
    default: return;  // ENVX, OUTX and unused addresses only store
  }
}

static inline uint16_t read16(const uint8_t *ram, uint16_t adr) {
  return static_cast<uint16_t>(ram[adr] | (ram[static_cast<uint16_t>(adr + 1)] << 8));
}

// Decodes the next 16-sample BRR block of a voice.
static void decodeBrr(Dsp *dsp, int index) {
  DspVoice *v = &dsp->voices[index];
  const uint8_t *ram = dsp->ram;
  v->decodeBuffer[0] = v->decodeBuffer[16];
  v->decodeBuffer[1] = v->decodeBuffer[17];
  v->decodeBuffer[2] = v->decodeBuffer[18];
  if (v->blockFlags & 1) {
    v->brrAddress = read16(ram, static_cast<uint16_t>(dsp->directoryAddress + 4 * v->sourceNumber + 2));
    if (v->blockFlags == 1) {  // end without loop: the voice falls silent at once
      v->envelopeState = kDspEnvRelease;
      v->envelope = 0;
    }
    dsp->regs[0x7C] |= static_cast<uint8_t>(1 << index);
  }
  uint8_t header = ram[v->brrAddress++];
  v->blockFlags = header & 3;
  const int shift = header >> 4;
  const int filter = (header >> 2) & 3;
  int32_t p1 = v->previous1, p2 = v->previous2;
  uint8_t byte = 0;
  for (int k = 0; k < 16; k++) {
    int nibble;
    if ((k & 1) == 0) {
      byte = ram[v->brrAddress++];
      nibble = byte >> 4;
    } else {
      nibble = byte & 15;
    }
    nibble = (nibble ^ 8) - 8;
    int32_t s = shift <= 12 ? (nibble * (1 << shift)) >> 1 : (nibble < 0 ? -2048 : 0);
    switch (filter) {
      case 1: s += p1 + ((-p1) >> 4); break;
      case 2: s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4); break;
      case 3: s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4); break;
      default: break;
    }
    int16_t sample = keep15(clamp16(s));
    v->decodeBuffer[3 + k] = sample;
    p2 = p1;
    p1 = sample;
  }
  v->previous1 = static_cast<int16_t>(p1);
  v->previous2 = static_cast<int16_t>(p2);
}

int16_t dsp_getSample(Dsp *dsp, int voice, int blockPos, int interpPos) {
  const int16_t *d = &dsp->voices[voice].decodeBuffer[blockPos & 15];
  const int i = interpPos & 0xFF;
  const int16_t *g = kDspGaussValues;
  int32_t out = ((g[255 - i] * d[0]) >> 10) + ((g[511 - i] * d[1]) >> 10) + ((g[256 + i] * d[2]) >> 10);
  out = wrap16(out);
  out += (g[i] * d[3]) >> 10;
  return static_cast<int16_t>(clamp16(out) >> 1);
}

static inline void adsrTransitions(DspVoice *v) {
  if (v->envelopeState == kDspEnvAttack && v->envelope >= 2016) v->envelopeState = kDspEnvDecay;
  else if (v->envelopeState == kDspEnvDecay && v->envelope < v->sustainLevel) v->envelopeState = kDspEnvSustain;
}

// The chip steps rates whose period has a factor 3 or 5 at an offset from the powers of two.
// Every period of the rate table is 2^n, 3 x 2^n or 5 x 2^n.
bool dsp_rateStep(const Dsp *dsp, uint16_t period) {
  if (period == 0) return false;
  if ((period & (period - 1)) == 0) return (dsp->rateCounter & (period - 1)) == 0;
  const uint32_t offset = period % 3 == 0 ? 1040 : 536;
  return (dsp->rateCounter + offset) % period == 0;
}

// Takes a latched key-on or key-off (only on samples that start a 64-cycle window).
static void takeKeys(Dsp *dsp, DspVoice *v, int index) {
  if (v->keyOff) {
    // A key-on written under key-off is dropped, not kept until key-off is cleared.
    v->keyOn = 0;
    v->envelopeState = kDspEnvRelease;
  } else if (v->keyOn) {
    v->keyOn = 0;
    v->keyOnDelay = kDspKeyOnDelay;
    v->blockFlags = 0;
    v->brrAddress = read16(dsp->ram, static_cast<uint16_t>(dsp->directoryAddress + 4 * v->sourceNumber));
    memset(v->decodeBuffer, 0, sizeof(v->decodeBuffer));
    v->pitchCounter = 0;  // the sample restarts from its first block, whatever the voice played before
    v->envelope = 0;
    v->envelopeState = kDspEnvAttack;
    // The chip clears a voice's ENDX bit when it takes the key-on, so a driver that polls ENDX
    // after KON sees the new sample as running.
    dsp->regs[0x7C] &= static_cast<uint8_t>(~(1 << index));
  }
}

// One sample's envelope work: release, ADSR or GAIN, stepped by the chip's one rate counter.
static inline void stepEnvelope(Dsp *dsp, DspVoice *v) {
  if (dsp->softReset) {
    v->envelopeState = kDspEnvRelease;
    v->envelope = 0;
    return;
  }
  if (v->envelopeState == kDspEnvRelease) {
    v->envelope = v->envelope > 8 ? static_cast<uint16_t>(v->envelope - 8) : 0;
    return;
  }
  if (v->useGain && v->directGain) {
    v->envelope = v->directGainValue;
    return;
  }
  uint16_t period;
  if (v->useGain) period = v->gainPeriod;
  else if (v->envelopeState == kDspEnvAttack) period = v->attackPeriod;
  else if (v->envelopeState == kDspEnvDecay) period = v->decayPeriod;
  else period = v->sustainPeriod;
  if (!dsp_rateStep(dsp, period)) return;
  int32_t env = v->envelope;
  if (!v->useGain) {
    if (v->envelopeState == kDspEnvAttack) {
      env += v->attackPeriod == 1 ? 1024 : 32;
      if (env > 2047) env = 2047;
    } else if (env > 0) {
      env -= ((env - 1) >> 8) + 1;
    }
  } else {
    switch (v->gainMode) {
      case 0: env -= 32; if (env < 0) env = 0; break;
      case 1: if (env > 0) env -= ((env - 1) >> 8) + 1; break;
      case 2: env += 32; if (env > 2047) env = 2047; break;
      default: env += env < 1536 ? 32 : 8; if (env > 2047) env = 2047; break;
    }
  }
  v->envelope = static_cast<uint16_t>(env);
  adsrTransitions(v);
}

// The chip decodes about 12 samples ahead of what it plays: it reaches a block's header, and
// mutes a voice whose next block ends without a loop, when the playback is 4 samples into the
// block before it. Such a last block is never heard.
static inline void checkEndAhead(Dsp *dsp, DspVoice *v, int index) {
  if ((v->pitchCounter >> 12) < 4) return;
  uint16_t next = v->brrAddress;
  if (v->blockFlags & 1)
    next = read16(dsp->ram, static_cast<uint16_t>(dsp->directoryAddress + 4 * v->sourceNumber + 2));
  if ((dsp->ram[next] & 3) != 1) return;
  v->envelopeState = kDspEnvRelease;
  v->envelope = 0;
  dsp->regs[0x7C] |= static_cast<uint8_t>(1 << index);
}

// A voice released to silence and not moving through its sample (at `pitch`), with no key to take
// this sample (`even`: it starts a 64-cycle window, where a latched key is taken) and no first
// block to fetch: nothing in runVoice changes it, and its output, ENVX and OUTX are 0.
static inline bool voiceSilent(const DspVoice *v, uint32_t pitch, bool even) {
  return v->envelope == 0 && pitch == 0 && v->envelopeState == kDspEnvRelease && !v->keyOnDelay &&
         !(even && (v->keyOn | v->keyOff));
}
static inline void silence(Dsp *dsp, int index) {
  dsp->voices[index].voiceOut = 0;
  dsp->regs[16 * index + 8] = 0;
  dsp->regs[16 * index + 9] = 0;
}

// Runs one voice for this sample and returns its output (already stored in voiceOut).
static inline __attribute__((always_inline)) int16_t runVoice(Dsp *dsp, int index, uint32_t pitch, bool even) {
  DspVoice *v = &dsp->voices[index];
  // dsp_cycle has already taken the silent voices whose pitch register is 0: this is for a pitch
  // modulated down to 0.
  if (voiceSilent(v, pitch, even)) {
    silence(dsp, index);
    return 0;
  }
  if (even && (v->keyOn | v->keyOff)) takeKeys(dsp, v, index);
  if (v->keyOnDelay) {
    // Silent while the first block is fetched; it is decoded on the last of these samples, and
    // the next sample plays from the sample's start.
    if (--v->keyOnDelay == 0) {
      decodeBrr(dsp, index);
      if ((v->blockFlags & 3) == 1) {  // a one-block sample without loop: never heard
        v->envelopeState = kDspEnvRelease;
        dsp->regs[0x7C] |= static_cast<uint8_t>(1 << index);
      }
    }
    v->envelope = 0;
    if (dsp->softReset) v->envelopeState = kDspEnvRelease;
    v->voiceOut = 0;
    dsp->regs[16 * index + 8] = 0;
    dsp->regs[16 * index + 9] = 0;
    return 0;
  }
  if (v->pitchCounter + pitch > 65535) decodeBrr(dsp, index);
  v->pitchCounter = static_cast<uint16_t>(v->pitchCounter + pitch);
  if (v->envelopeState != kDspEnvRelease) checkEndAhead(dsp, v, index);
  // The envelope does not depend on the sample, so it goes first: at level 0 the voice's output,
  // ENVX and OUTX are 0 whatever the interpolation would give.
  stepEnvelope(dsp, v);
  const int32_t env = v->envelope;
  if (env == 0) {
    v->voiceOut = 0;
    dsp->regs[16 * index + 8] = 0;
    dsp->regs[16 * index + 9] = 0;
    return 0;
  }
  int32_t sample = v->noiseEnabled ? dsp->noiseSample
                                   : dsp_getSample(dsp, index, v->pitchCounter >> 12, (v->pitchCounter >> 4) & 0xFF);
  const int16_t out = wrap16((sample * env) >> 11);
  v->voiceOut = out;
  dsp->regs[16 * index + 8] = static_cast<uint8_t>(env >> 4);
  dsp->regs[16 * index + 9] = static_cast<uint8_t>((sample * env) >> 18);
  return out;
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

static inline void echoMix(Dsp *dsp, int32_t *left, int32_t *right, uint16_t a, uint8_t idx) {
  uint8_t *ram = dsp->ram;
  int32_t echo[2];
  const int16_t *hist[2] = {dsp->firLeft, dsp->firRight};
  const int8_t *coef = dsp->firCoefficients;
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
    echo[side] = clamp16(sum) & ~1;
  }
  *left = clamp16(*left + ((echo[0] * dsp->echoVolumeLeft) >> 7));
  *right = clamp16(*right + ((echo[1] * dsp->echoVolumeRight) >> 7));
  if (dsp->echoWrites) {
    int32_t inL = 0, inR = 0;
    for (int i = 0; i < 8; i++)
      if (dsp->voices[i].echoEnabled) mixVoice(&inL, &inR, &dsp->voices[i]);
    inL = clamp16(inL + ((echo[0] * dsp->echoFeedback) >> 7)) & ~1;
    inR = clamp16(inR + ((echo[1] * dsp->echoFeedback) >> 7)) & ~1;
    ram[a] = static_cast<uint8_t>(inL);
    ram[static_cast<uint16_t>(a + 1)] = static_cast<uint8_t>(inL >> 8);
    ram[static_cast<uint16_t>(a + 2)] = static_cast<uint8_t>(inR);
    ram[static_cast<uint16_t>(a + 3)] = static_cast<uint8_t>(inR >> 8);
  }
}

// One sample of the echo unit. The FIR history and the buffer position always advance; the FIR
// sums are needed only when the sample is heard (FLG mute clear) or written back (echo writes on).
static inline void echoUnit(Dsp *dsp, int32_t *left, int32_t *right, bool heard) {
  uint8_t *ram = dsp->ram;
  const uint16_t a = static_cast<uint16_t>(dsp->echoStart + 4 * dsp->echoPosition);
  const uint8_t idx = dsp->firIndex & 7;
  dsp->firLeft[idx] = static_cast<int16_t>(static_cast<int16_t>(read16(ram, a)) >> 1);
  dsp->firRight[idx] = static_cast<int16_t>(static_cast<int16_t>(read16(ram, static_cast<uint16_t>(a + 2))) >> 1);
  if (heard || dsp->echoWrites) echoMix(dsp, left, right, a, idx);
  dsp->echoPosition++;
  dsp->firIndex = (idx + 1) & 7;
  if (dsp->echoRemaining <= 1) {  // a changed EDL takes effect only here, at the wrap
    dsp->echoRemaining = dsp->echoLength;
    dsp->echoPosition = 0;
  } else {
    dsp->echoRemaining--;
  }
}

void dsp_handleEcho(Dsp *dsp, int32_t *left, int32_t *right) { echoUnit(dsp, left, right, true); }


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
  echoUnit(shadow, &l, &r, !dsp->mute);
  *left = l;
  *right = r;
}

void dsp_cycle(Dsp *dsp) {
  dsp->rateCounter = dsp->rateCounter ? static_cast<uint16_t>(dsp->rateCounter - 1) : kDspRateCounterRange - 1;
  int32_t left = 0, right = 0;
  const bool even = dsp->evenSample != 0;
  // Voice 0 has no predecessor to modulate its pitch.
  // A silent voice with its pitch register 0 is silent after any modulation too.
  if (!voiceSilent(&dsp->voices[0], dsp->voices[0].pitch, even)) {
    if (runVoice(dsp, 0, dsp->voices[0].pitch, even)) mixVoice(&left, &right, &dsp->voices[0]);
  } else {
    silence(dsp, 0);
  }
  for (int i = 1; i < 8; i++) {
    DspVoice *v = &dsp->voices[i];
    if (voiceSilent(v, v->pitch, even)) {
      silence(dsp, i);
      continue;
    }
    uint32_t pitch = v->pitch;
    if (v->pitchModulation) {
      int32_t p = ((((dsp->voices[i - 1].voiceOut >> 4) + 1024) * static_cast<int32_t>(pitch)) >> 10);
      pitch = p < 0 ? 0 : p > 0x3FFF ? 0x3FFF : static_cast<uint32_t>(p);
    }
    if (runVoice(dsp, i, pitch, even)) mixVoice(&left, &right, v);
  }
  masterVolume(dsp, &left, &right);
  if (dsp->shadow) {
    int32_t l = left, r = right;
    dsp_shadow_process(dsp->shadow, dsp, left, right, &l, &r);
    left = l;
    right = r;
  }
  const bool filtered = dsp->voiceFilter && dsp->voiceFilter->mask != 0xFF && !dsp->voiceFilter->suspended;
  int32_t filtL = 0, filtR = 0;
  if (filtered) filterOutput(dsp, &filtL, &filtR);
  // Muted, the echo's share of the output is never heard; the listening aid's mix is muted too.
  echoUnit(dsp, &left, &right, !dsp->mute);
  if (filtered) {
    left = filtL;
    right = filtR;
  }
  if (dsp->mute) left = right = 0;
  if (dsp_rateStep(dsp, dsp->noisePeriod)) {
    int32_t n = dsp->noiseSample;
    int32_t next = ((n ^ (n >> 1)) << 14) | ((n >> 1) & 0x3FFF);
    dsp->noiseSample = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(next << 1)) >> 1);
  }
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
  dsp->evenSample ^= 1;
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
