// machine/msu1.h: the MSU-1, a cartridge-side streaming device at $2000-$2007: a byte stream
// from the pack's data file "%s.msu" and numbered 44.1 kHz 16-bit stereo tracks "%s-%u.pcm"
// (optional "MSU1" header with a loop point) with volume, repeat and resume, mixed into the host's
// audio blocks. Off unless KESTRIX_MSU1 is set: "1", "on", "auto" or "true" take the pack base from
// the ROM path; any other value is the base itself, or a directory in which the pack with the
// most tracks is found.
//
// A track is read whole into memory by the $2005 write before it returns, so the status the guest
// reads next is the load's outcome whatever the host's disk or scheduler do; no lock is held
// while the file is read, so the audio thread never waits for the disk.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t { kMsu1BaseMax = 1024, kMsu1TrackNameMax = 1056 };

// Status bits of $2000.
enum : uint8_t {
  kMsu1Revision = 0x01,
  kMsu1TrackMissing = 0x08,
  kMsu1AudioPlaying = 0x10,
  kMsu1AudioRepeat = 0x20,
  kMsu1AudioBusy = 0x40,
  kMsu1DataBusy = 0x80,
};

// The playback as a record that a state can carry (32 bytes, little-endian).
struct Msu1Playback {
  uint8_t magic[4];  // "MSUP"
  uint8_t version;   // 1
  uint8_t flags;     // bit 0 track selected, 1 playing, 2 repeat, 3 track missing
  uint8_t volume;
  uint8_t trackLow;
  uint16_t track;
  uint8_t zero[6];
  uint64_t position;  // track frames consumed since the track was loaded, loops included
  double phase;       // fractional read position, 0 <= phase < 1
};
static_assert(sizeof(Msu1Playback) == 32, "saved raw");
static_assert(offsetof(Msu1Playback, track) == 8, "playback record layout");
static_assert(offsetof(Msu1Playback, position) == 16, "playback record layout");
static_assert(offsetof(Msu1Playback, phase) == 24, "playback record layout");

// Names a track file in place of "%s-%u.pcm"; true with a terminated, non-empty name.
typedef bool Msu1TrackResolver(void *context, const char *base, uint16_t track, char *out, size_t capacity);

void msu1_init(void);
void msu1_set_rom_path(const char *path);
bool msu1_enabled(void);
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// Adds the playing track into frames interleaved stereo frames at the host output rate.
void msu1_mix(int16_t *out, int32_t frames);
void msu1_set_track_resolver(Msu1TrackResolver *fn, void *context);
void msu1_capture_playback(Msu1Playback *out);
bool msu1_playback_state_valid(const Msu1Playback *record);
bool msu1_restore_playback(const Msu1Playback *record);
bool msu1_seek_playback(uint64_t framePosition);
// The pack base in use ("" when none).
const char *msu1_base(void);
