// machine/dsp.h: the S-DSP, eight BRR voices with gaussian interpolation, ADSR/GAIN envelopes,
// noise, pitch modulation and an echo unit with an 8-tap FIR, mixed once per 32 APU cycles into
// an 8192-frame stereo ring that the host audio thread drains.
//
// The model works at half the chip's sample scale (15-bit samples). The chip runs a fixed schedule
// of 32 cycles per sample; the APU calls the four groups of it that the SPC700 can observe at their
// cycles (dsp_clock), and dsp_cycle runs one whole sample for callers without an APU.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

struct StateStream;
struct DspShadow;
struct DspVoiceFilter;

struct DspVoice {
  uint16_t pitch;          // 14-bit
  // The 15-bit interpolation position: bits 12-14 the sample past `bufferPos`, bits 4-11 the
  // gaussian weight index. Four more samples are decoded whenever it reaches $4000.
  uint16_t pitchCounter;
  uint8_t pitchModulation;
  uint8_t keyOnDelay;  // samples left of the silent start after a key-on
  int16_t decodeBuffer[12];  // ring of the last 12 decoded samples, 15-bit
  int16_t hiddenEnvelope;    // the level computed this sample, stored or not (GAIN's bent line reads it)
  uint8_t bufferPos;         // ring slot of the oldest sample: the next four decoded go there
  uint8_t brrOffset;         // byte of the current BRR block the decoder reads next (1, 3, 5, 7)
  uint16_t pitchLatch;       // PITCH as latched at chip cycle 22 for the sample's step
  uint8_t pad0[8];
  uint8_t sourceNumber;
  uint8_t pad1;
  uint16_t brrAddress;
  uint8_t blockFlags;  // end (bit 0), loop (bit 1) of the block last decoded
  uint8_t pad2;
  int16_t previous1, previous2;  // the last two decoded samples (the filter reads them from the ring)
  uint8_t noiseEnabled;
  uint8_t pad3;
  uint16_t attackPeriod, decayPeriod, sustainPeriod, gainPeriod;  // samples per step, 0 = never
  uint16_t rateCounter;  // unused: envelope steps come from the chip's one counter (Dsp::rateCounter)
  uint8_t envelopeState;  // kDspEnv*
  uint8_t pad4;
  uint16_t sustainLevel;
  uint8_t useGain;
  uint8_t gainMode;
  uint8_t directGain;
  uint8_t pad5;
  uint16_t directGainValue;
  uint16_t envelope;  // 0..2047
  uint8_t keyOn, keyOff;
  int16_t voiceOut;
  int8_t volumeLeft, volumeRight;
  uint8_t echoEnabled;
  uint8_t pad6;
};
static_assert(sizeof(DspVoice) == 86, "saved raw in the S-DSP block");
static_assert(offsetof(DspVoice, decodeBuffer) == 6, "voice layout");
static_assert(offsetof(DspVoice, attackPeriod) == 56, "voice layout");
static_assert(offsetof(DspVoice, envelope) == 76, "voice layout");
static_assert(offsetof(DspVoice, echoEnabled) == 84, "voice layout");

enum : uint8_t { kDspEnvAttack = 0, kDspEnvDecay = 1, kDspEnvSustain = 2, kDspEnvRelease = 4 };
// Samples between the key-on being taken and the voice's first sound; the chip spends them
// fetching the sample's first block with the envelope held at 0.
enum : uint8_t { kDspKeyOnDelay = 5 };
enum : uint16_t { kDspRateCounterRange = 30720 };
enum : uint32_t { kDspRingFrames = 8192 };

struct DspFrame {
  int16_t left, right;
};

struct Dsp {
  uint8_t *ram;  // the APU's audio RAM
  uint8_t outputSuppressed;
  uint8_t echoInReady;  // echoInLeft/Right hold this sample's echo input
  // Every group does its whole work, without the shortcuts for silent voices, a FIR whose result
  // is 0 and a mix of silent voices (the tests compare the two): not saved.
  uint8_t noShortcuts;
  // PITCH may differ from a voice's pitchLatch (a write since the last latch, or a load): the next
  // latch copies it. Not saved.
  uint8_t pitchWritten;
  // Bit i set unless voice i's output (voiceOut) is surely 0: the voices the last voice pass ran,
  // or after a load those with output. The output group mixes only these. Not saved.
  uint8_t sounding;
  DspShadow *shadow;
  DspVoiceFilter *voiceFilter;
  // The echo-enabled voices' sum as the output group (cycle 27) mixed it, ready for the buffer write
  // (cycle 29) unless a voice, a volume or EON changed in between (or a load came): not saved.
  int32_t echoInLeft, echoInRight;
  // From `regs` to the end the record is the 33,664-byte S-DSP save block.
  uint8_t regs[128];
  DspVoice voices[8];
  uint16_t directoryAddress;
  uint8_t evenSample;  // set on samples that start a 64-cycle window: KON and KOFF are taken only then
  uint8_t mute;
  uint8_t softReset;
  int8_t masterVolumeLeft, masterVolumeRight;
  // 1 in records that carry the voices' pitchLatch; older states hold 0 here (it was padding) and
  // load with each latch taken from PITCH.
  uint8_t pitchLatchValid;
  int16_t noiseSample;
  uint16_t noisePeriod;
  // The FIR's left result, in flight from the buffer read (~cycle 22) to the output and the write.
  int16_t firOutLeft;
  uint8_t echoWrites;  // FLG bit 5 clear as latched for the next buffer write
  int8_t echoVolumeLeft, echoVolumeRight;
  int8_t echoFeedback;
  uint16_t echoStart;   // ESA x 256 as latched for the next buffer read
  uint16_t echoLength;  // in 4-byte stereo samples, latched from EDL at position 0 (0 = one sample)
  uint8_t pad3[2];      // zero (older states kept a pass countdown here)
  uint16_t echoPosition;
  uint8_t firIndex;
  int8_t firCoefficients[8];
  uint8_t pad1;
  int16_t firLeft[8], firRight[8];
  DspFrame ring[kDspRingFrames];
  uint32_t ringWrite, ringRead;  // free-running; slot = counter % 8192
  // The chip's one rate counter: counts down once per sample from 30,719 to 0 and wraps. Every
  // envelope and noise rate steps on the samples where (counter + offset) % period == 0.
  uint16_t rateCounter;
  int16_t firOutRight;  // the FIR's right result, in flight like firOutLeft
};
enum : size_t { kDspSaveBlockSize = 33664, kDspRingBytes = kDspRingFrames * sizeof(DspFrame) };
static_assert(offsetof(Dsp, voices) - offsetof(Dsp, regs) == 128, "S-DSP block layout");
static_assert(offsetof(Dsp, directoryAddress) - offsetof(Dsp, regs) == 816, "S-DSP block layout");
static_assert(offsetof(Dsp, noiseSample) - offsetof(Dsp, regs) == 824, "S-DSP block layout");
static_assert(offsetof(Dsp, firOutLeft) - offsetof(Dsp, regs) == 828, "S-DSP block layout");
static_assert(offsetof(Dsp, firOutRight) - offsetof(Dsp, regs) == 33662, "S-DSP block layout");
static_assert(offsetof(Dsp, echoWrites) - offsetof(Dsp, regs) == 830, "S-DSP block layout");
static_assert(offsetof(Dsp, echoStart) - offsetof(Dsp, regs) == 834, "S-DSP block layout");
static_assert(offsetof(Dsp, firIndex) - offsetof(Dsp, regs) == 842, "S-DSP block layout");
static_assert(offsetof(Dsp, firLeft) - offsetof(Dsp, regs) == 852, "S-DSP block layout");
static_assert(offsetof(Dsp, ring) - offsetof(Dsp, regs) == 884, "S-DSP block layout");
static_assert(offsetof(Dsp, ringWrite) - offsetof(Dsp, regs) == 33652, "S-DSP block layout");
static_assert(offsetof(Dsp, rateCounter) - offsetof(Dsp, regs) == 33660, "S-DSP block layout");
static_assert(offsetof(DspVoice, keyOnDelay) == 5, "voice layout");
static_assert(offsetof(DspVoice, hiddenEnvelope) == 30 && offsetof(DspVoice, bufferPos) == 32 &&
                  offsetof(DspVoice, brrOffset) == 33 && offsetof(DspVoice, pitchLatch) == 34 &&
                  offsetof(DspVoice, sourceNumber) == 44,
              "voice layout");
static_assert(offsetof(Dsp, pitchLatchValid) - offsetof(Dsp, regs) == 823, "S-DSP block layout");
static_assert(sizeof(Dsp) - offsetof(Dsp, regs) == kDspSaveBlockSize, "S-DSP block size");

// The ring and its counters as set aside by a rollback load.
struct DspOutputRing {
  DspFrame ring[kDspRingFrames];
  uint32_t ringWrite, ringRead;
};
static_assert(sizeof(DspOutputRing) == kDspRingBytes + 8, "ring record layout");

// The chip's published tables.
extern const int16_t kDspGaussValues[512];
extern const uint16_t kDspRateValues[32];
// Whether a rate of `period` samples per step steps on this sample (period 0 never does).
bool dsp_rateStep(const Dsp *dsp, uint16_t period);
// The same test for rate number `rate` (0..31) at a counter value, as the envelopes make it.
bool dsp_rateFires(uint16_t counter, uint32_t rate);

Dsp *dsp_init(uint8_t *ram);
void dsp_free(Dsp *dsp);
void dsp_reset(Dsp *dsp);
void dsp_saveload(Dsp *dsp, StateStream *ss);

// The chip's schedule as the APU clock sees it: the chip cycle of each group the SPC700 can observe
// (buffer read and FIR at 22, output at 27, FLG/ESA/EDL latches and the buffer write at 29, the
// key latch, rate counter, noise and the eight voices at 30), and the APU cycle (mod 32) at which
// chip cycle 0 falls. The key latch (chip cycle 30 of every other sample) and the timers' 8 kHz
// stage-1 tick (chip cycle 0 of every fourth sample) come from the same divider, two cycles apart;
// the offset puts the latch at APU cycle 38 mod 64, so that a KON store whose instruction starts at
// cycle 38 is taken there and one starting at 39 a pair later, and the tick at 40 mod 128.
enum : uint32_t {
  kDspChipFir = 22, kDspChipOutput = 27, kDspChipEchoWrite = 29, kDspChipVoices = 30,
  kDspApuOffset = 8,
  kDspPhaseFir = (kDspChipFir + kDspApuOffset) & 31,
  kDspPhaseOutput = (kDspChipOutput + kDspApuOffset) & 31,
  kDspPhaseEchoWrite = (kDspChipEchoWrite + kDspApuOffset) & 31,
  kDspPhaseVoices = (kDspChipVoices + kDspApuOffset) & 31,
};
// The groups one by one (dsp_cycle runs them in this order).
void dsp_runVoices(Dsp *dsp);
void dsp_runFir(Dsp *dsp);  // also latches each voice's PITCH for the next voice pass
void dsp_runOutput(Dsp *dsp);
void dsp_runEchoWrite(Dsp *dsp);
enum : uint32_t {
  kDspGroupMask = 1u << kDspPhaseFir | 1u << kDspPhaseOutput | 1u << kDspPhaseEchoWrite | 1u << kDspPhaseVoices,
};
static_assert(kDspChipFir < kDspChipOutput && kDspChipOutput < kDspChipEchoWrite &&
                  kDspChipEchoWrite < kDspChipVoices && kDspChipVoices < 32,
              "the groups in the chip's order within one sample");
// APU cycles from `phase` to the next cycle with a group (1..32): the group mask turned so that
// the cycle after `phase` is bit 0, and its lowest set bit.
inline constexpr uint32_t dsp_cyclesToNextGroup(uint32_t phase) {
  return static_cast<uint32_t>(std::countr_zero(std::rotr(static_cast<uint32_t>(kDspGroupMask), static_cast<int>((phase + 1) & 31)))) + 1;
}
static_assert(dsp_cyclesToNextGroup(kDspPhaseFir) == kDspChipOutput - kDspChipFir &&
                  dsp_cyclesToNextGroup(kDspPhaseOutput) == kDspChipEchoWrite - kDspChipOutput &&
                  dsp_cyclesToNextGroup(kDspPhaseEchoWrite) == kDspChipVoices - kDspChipEchoWrite &&
                  dsp_cyclesToNextGroup(kDspPhaseVoices) == 32 + kDspChipFir - kDspChipVoices,
              "the group dispatch's distances");
// Runs the group of the schedule that falls on APU cycle `phase` (0..31), if any, and returns the
// APU cycles to the next group (1..32).
inline uint32_t dsp_clock(Dsp *dsp, uint32_t phase) {
  switch (phase & 31) {
    case kDspPhaseFir: dsp_runFir(dsp); return kDspChipOutput - kDspChipFir;
    case kDspPhaseOutput: dsp_runOutput(dsp); return kDspChipEchoWrite - kDspChipOutput;
    case kDspPhaseEchoWrite: dsp_runEchoWrite(dsp); return kDspChipVoices - kDspChipEchoWrite;
    case kDspPhaseVoices: dsp_runVoices(dsp); return 32 + kDspChipFir - kDspChipVoices;
    default: return dsp_cyclesToNextGroup(phase);
  }
}
// One whole sample: the voices, the FIR, the output and the buffer write, in the chip's order. The
// voices step at the PITCH written before the call.
void dsp_cycle(Dsp *dsp);
// After a load: keeps the ring indices of a voice within range whatever the bytes were, and takes
// the pitch latches of an older state from PITCH.
void dsp_sanitize(Dsp *dsp);
uint8_t dsp_read(Dsp *dsp, uint8_t adr);
void dsp_write(Dsp *dsp, uint8_t adr, uint8_t val);
// The gaussian interpolation of a voice at its current position (15-bit result).
int16_t dsp_getSample(Dsp *dsp, int voice, int blockPos, int interpPos);
// The ring slot of the sample `k` places past a voice's oldest (k 0..14).
inline int dsp_ringSlot(const DspVoice *v, int k) {
  static constexpr uint8_t kMod12[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3,
                                         4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
  return kMod12[(v->bufferPos + k) & 31];
}
void dsp_handleEcho(Dsp *dsp, int32_t *left, int32_t *right);

// Output ring consumers (audio thread, under the audio mutex).
uint32_t dsp_available(const Dsp *dsp);
void dsp_peek(const Dsp *dsp, uint32_t offset, int16_t *left, int16_t *right);
void dsp_advance(Dsp *dsp, uint32_t n);
int dsp_getSamples(Dsp *dsp, int16_t *stereoOut, int count);
uint32_t dsp_trimSamples(Dsp *dsp, uint32_t keep);

uint32_t dsp_output_ring_write(const Dsp *dsp);
void dsp_output_ring_set_write(Dsp *dsp, uint32_t counter);
void dsp_output_ring_save(const Dsp *dsp, DspOutputRing *out);
void dsp_output_ring_restore(Dsp *dsp, const DspOutputRing *in);
void dsp_set_output_suppressed(Dsp *dsp, bool flag);

// Listening aid: only the voices of mask reach the output.
bool dsp_set_output_voices(Dsp *dsp, uint8_t mask);
void dsp_suspend_output_filter(Dsp *dsp, bool flag);
