// machine/msu1.cpp: the MSU-1 over a pack of files on the host.
//
// Locking: the device's state has its own mutex. The guest thread takes it for register accesses,
// the audio thread for mixing (inside the audio mutex, which RtlRenderAudio holds). A track is read
// whole into memory by the $2005 write itself, before the write returns, so that whatever the guest
// reads next already shows the load's outcome: how the device answers never depends on the host's
// disk or scheduler. The file is read with no lock held, so the audio thread mixes on meanwhile;
// the data file belongs to the guest thread alone.
#include "machine/msu1.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "machine/apu_timeline.h"

// A track read into memory: frames of (left, right).
struct Msu1Track {
  std::vector<int16_t> samples;
  uint32_t frames;
};

// The device state. In place of an open track file it holds the loaded track and the frame the
// next read takes.
struct Msu1 {
  uint8_t enabled;
  uint8_t autoBase;
  uint8_t baseSet;
  char base[kMsu1BaseMax];
  Msu1Track *loaded;  // the selected track once read
  uint64_t readFrame;
  uint32_t loopPoint;   // in frames; 0 without a header
  uint32_t dataOffset;  // 8 with the "MSU1" header, else 0
  uint8_t playing;
  uint8_t repeat;
  uint8_t trackMissing;
  uint8_t volume;
  uint16_t trackLow;
  uint16_t track;
  uint8_t trackSelected;
  FILE *dataFile;
  uint8_t dataOpenTried;
  uint8_t seekBytes[4];
};

static Msu1 g;
static const uint8_t kMsuId[6] = {'S', '-', 'M', 'S', 'U', '1'};
// The largest track read into memory: about 50 minutes of sound.
static const uint64_t kMaxTrackBytes = 512ull << 20;

// Allocated once and never destroyed, so that the audio thread may still mix during static
// destruction.
static std::mutex &state_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}

static int16_t *s_mix_buf;
static int32_t s_mix_buf_cap;  // frames
static int16_t s_mix_carry[2 * 8];
static int32_t s_mix_carry_count;
static uint64_t s_mix_consumed;
static double s_mix_phase;
static Msu1TrackResolver *s_track_resolver;
static void *s_track_context;
// Bumped by every load, init and restore, so that a load overtaken by another is thrown away.
static uint64_t s_load_generation;

static void reset_mixer(void) {
  s_mix_phase = 0;
  s_mix_consumed = 0;
  s_mix_carry_count = 0;
}

static void drop_track(void) {
  delete g.loaded;
  g.loaded = nullptr;
  g.readFrame = 0;
}

// ---- reading tracks ----
// Reads a whole track file. A file whose first 8 bytes are "MSU1" and a loop point starts its
// frames at byte 8; any other file is all frames from byte 0. A trailing partial frame is ignored.
static Msu1Track *read_track(const char *path, uint32_t *loopPoint, uint32_t *dataOffset) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;  // a pipe would never end
  if (static_cast<uint64_t>(st.st_size) > kMaxTrackBytes) {
    fprintf(stderr, "[MSU-1] track too large to play (%llu bytes): %s\n",
            static_cast<unsigned long long>(st.st_size), path);
    return nullptr;
  }
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > kMaxTrackBytes) break;
  }
  bool failed = ferror(f) != 0 || bytes.size() > kMaxTrackBytes;
  fclose(f);
  if (failed) return nullptr;
  uint32_t offset = 0, loop = 0;
  if (bytes.size() >= 8 && memcmp(bytes.data(), "MSU1", 4) == 0) {
    offset = 8;
    loop = static_cast<uint32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24);
  }
  Msu1Track *t = new (std::nothrow) Msu1Track;
  if (!t) return nullptr;
  t->frames = static_cast<uint32_t>((bytes.size() - offset) / 4);
  t->samples.resize(2 * static_cast<size_t>(t->frames));
  for (size_t i = 0; i < t->samples.size(); i++)
    t->samples[i] = static_cast<int16_t>(bytes[offset + 2 * i] | bytes[offset + 2 * i + 1] << 8);
  *loopPoint = loop;
  *dataOffset = offset;
  return t;
}

// Installs a loaded track (or its absence) unless a later load, init or restore came first.
static void publish_track(uint64_t generation, Msu1Track *t, uint32_t loop, uint32_t offset) {
  std::lock_guard<std::mutex> hold(state_lock());
  if (generation != s_load_generation) {
    delete t;
    return;
  }
  drop_track();
  if (!t) {
    g.trackMissing = 1;
    g.playing = 0;
    return;
  }
  g.loaded = t;
  g.loopPoint = loop;
  g.dataOffset = offset;
}

// Reads track n's file and installs it, with no lock held while the file is read.
static void load_now(uint64_t generation, const std::string &path) {
  uint32_t loop = 0, offset = 0;
  Msu1Track *t = path.empty() ? nullptr : read_track(path.c_str(), &loop, &offset);
  publish_track(generation, t, loop, offset);
}

// The file name of track n ("" when the resolver refuses it). Called with the state lock held.
static std::string track_path(uint16_t n) {
  char name[kMsu1TrackNameMax];
  if (s_track_resolver) {
    memset(name, 0, sizeof(name));
    if (!s_track_resolver(s_track_context, g.base, n, name, sizeof(name)) || name[0] == 0 ||
        memchr(name, 0, sizeof(name)) == nullptr)
      return std::string();
    return std::string(name);
  }
  int len = snprintf(name, sizeof(name), "%s-%u.pcm", g.base, static_cast<unsigned>(n));
  if (len < 0 || static_cast<size_t>(len) >= sizeof(name)) return std::string();
  return std::string(name);
}

// Starts loading track n: clears playing and missing. Called with the state lock held; returns the
// generation and file name with which the caller reads the track after unlocking.
static uint64_t begin_load(uint16_t n, std::string *path) {
  drop_track();
  g.playing = 0;
  g.trackMissing = 0;
  g.trackSelected = 1;
  g.track = n;
  reset_mixer();
  *path = track_path(n);
  return ++s_load_generation;
}

// ---- the data file ----
static void open_data_once(void) {
  if (g.dataFile || g.dataOpenTried) return;
  g.dataOpenTried = 1;
  char name[kMsu1BaseMax + 8];
  snprintf(name, sizeof(name), "%s.msu", g.base);
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return;
  g.dataFile = fopen(name, "rb");
}

// ---- life cycle and the pack base ----
static bool is_auto_word(const char *v) {
  return strcasecmp(v, "1") == 0 || strcasecmp(v, "on") == 0 || strcasecmp(v, "auto") == 0 ||
         strcasecmp(v, "true") == 0;
}

// A pack prefix is what stands before "-<digits>.pcm" (any letter case) in a file name.
static bool pack_prefix(const char *name, std::string *prefix) {
  size_t len = strlen(name);
  if (len <= 6 || strcasecmp(name + len - 4, ".pcm") != 0) return false;
  size_t i = len - 4;
  if (i == 0 || name[i - 1] < '0' || name[i - 1] > '9') return false;
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') i--;
  if (i == 0 || name[i - 1] != '-') return false;
  size_t plen = i - 1;
  if (plen < 1 || plen > kMsu1BaseMax - 1) return false;
  prefix->assign(name, plen);
  return true;
}

static void resolve_base_if_dir(void) {
  struct stat st;
  if (stat(g.base, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::string dir = g.base;
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  // Listing order is the file system's; sorted, the first found on a tie is the same everywhere.
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, int>> packs;
  for (const std::string &n : names) {
    std::string prefix;
    if (!pack_prefix(n.c_str(), &prefix)) continue;
    auto it = std::find_if(packs.begin(), packs.end(), [&](const auto &p) { return p.first == prefix; });
    if (it != packs.end()) it->second++;
    else if (packs.size() < 16) packs.push_back({prefix, 1});
  }
  if (packs.empty()) return;
  size_t best = 0;
  for (size_t k = 1; k < packs.size(); k++)
    if (packs[k].second > packs[best].second) best = k;
  std::string base = dir + "/" + packs[best].first;
  if (base.size() >= kMsu1BaseMax) {
    // Cut short it would name other files than the pack's.
    fprintf(stderr, "[MSU-1] pack base too long (%zu characters, at most %u): %s\n", base.size(),
            kMsu1BaseMax - 1, base.c_str());
    return;
  }
  memcpy(g.base, base.c_str(), base.size() + 1);
  printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", g.base, packs[best].second);
}

void msu1_init(void) {
  {
    std::lock_guard<std::mutex> hold(state_lock());
    drop_track();
    if (g.dataFile) fclose(g.dataFile);
    memset(&g, 0, sizeof(g));
    g.volume = 255;
    reset_mixer();
    s_load_generation++;
  }
  const char *v = getenv("KESTRIX_MSU1");
  if (!v || !*v) return;
  g.enabled = 1;
  if (is_auto_word(v)) {
    g.autoBase = 1;
  } else if (strlen(v) >= kMsu1BaseMax) {
    // Cut short it would name other files than the pack's: the device stays off.
    fprintf(stderr, "[MSU-1] pack base too long (%zu characters, at most %u)\n", strlen(v), kMsu1BaseMax - 1);
    g.enabled = 0;
    return;
  } else {
    memcpy(g.base, v, strlen(v) + 1);
    g.baseSet = 1;
    resolve_base_if_dir();
  }
  printf("[MSU-1] enabled: base='%s'\n", g.baseSet ? g.base : "(awaiting ROM path)");
}

void msu1_set_rom_path(const char *path) {
  if (!g.enabled || !g.autoBase || g.baseSet || !path || !*path) return;
  size_t len = strlen(path);
  const char *dot = strrchr(path, '.');
  const char *slash = strrchr(path, '/');
  const char *back = strrchr(path, '\\');
  const char *sep = slash > back ? slash : back;
  if (dot && (!sep || dot > sep)) len = static_cast<size_t>(dot - path);
  if (len >= kMsu1BaseMax) {
    fprintf(stderr, "[MSU-1] pack base too long (%zu characters, at most %u)\n", len, kMsu1BaseMax - 1);
    return;
  }
  std::lock_guard<std::mutex> hold(state_lock());
  memcpy(g.base, path, len);
  g.base[len] = 0;
  g.baseSet = 1;
}

bool msu1_enabled(void) { return g.enabled && g.baseSet; }

const char *msu1_base(void) { return g.baseSet ? g.base : ""; }

// ---- registers ----
uint8_t msu1_read(uint16_t address) {
  if (!msu1_enabled()) return 0;
  switch (address & 7) {
    case 0: {
      std::lock_guard<std::mutex> hold(state_lock());
      // A track is ready (or known missing) once $2005 returns: both busy bits stay 0.
      return static_cast<uint8_t>(kMsu1Revision | g.trackMissing << 3 | g.playing << 4 | g.repeat << 5);
    }
    case 1: {
      open_data_once();
      if (!g.dataFile) return 0;
      int c = fgetc(g.dataFile);
      return c == EOF ? 0 : static_cast<uint8_t>(c);
    }
    default: return kMsuId[(address & 7) - 2];
  }
}

void msu1_write(uint16_t address, uint8_t value) {
  if (!msu1_enabled()) return;
  switch (address & 7) {
    case 0: case 1: case 2: g.seekBytes[address & 7] = value; return;
    case 3: {
      g.seekBytes[3] = value;
      // The seek also positions a data file opened by this very write: the first seek of a
      // session must not leave the stream at byte 0.
      open_data_once();
      if (g.dataFile) {
        uint32_t offset = static_cast<uint32_t>(g.seekBytes[0] | g.seekBytes[1] << 8 | g.seekBytes[2] << 16 |
                                                static_cast<uint32_t>(g.seekBytes[3]) << 24);
        fseeko(g.dataFile, static_cast<off_t>(offset), SEEK_SET);
      }
      return;
    }
    case 4: {
      std::lock_guard<std::mutex> hold(state_lock());
      g.trackLow = value;
      return;
    }
    case 5: {
      std::string path;
      uint64_t generation;
      {
        std::lock_guard<std::mutex> hold(state_lock());
        generation = begin_load(static_cast<uint16_t>(value << 8 | (g.trackLow & 0xFF)), &path);
      }
      load_now(generation, path);
      return;
    }
    case 6: {
      std::lock_guard<std::mutex> hold(state_lock());
      g.volume = value;
      return;
    }
    default: {
      std::lock_guard<std::mutex> hold(state_lock());
      g.repeat = (value >> 1) & 1;
      if (value & 1) g.playing = g.loaded && !g.trackMissing;
      else g.playing = 0;
      return;
    }
  }
}

// ---- mixing ----
static inline int32_t sat16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Copies up to n frames from the track at its read position; returns the frames copied.
static int64_t take_frames(int16_t *dst, int64_t n) {
  const Msu1Track *t = g.loaded;
  if (g.readFrame >= t->frames) return 0;
  int64_t avail = static_cast<int64_t>(t->frames - g.readFrame);
  int64_t take = n < avail ? n : avail;
  memcpy(dst, &t->samples[2 * g.readFrame], static_cast<size_t>(take) * 4);
  g.readFrame += static_cast<uint64_t>(take);
  return take;
}

void msu1_mix(int16_t *out, int32_t frames) {
  std::lock_guard<std::mutex> hold(state_lock());
  if (!msu1_enabled() || !g.playing || !g.loaded || frames <= 0) return;
  double rate = RtlAudioOutputRate();
  double step = rate < 1 ? 1.0 : 44100.0 / rate;
  double phase = s_mix_phase;
  int64_t need = static_cast<int64_t>(std::trunc((frames - 1) * step + phase)) + 2;
  if (need < 2) need = 2;
  if (need > s_mix_buf_cap) {
    int16_t *grown = static_cast<int16_t *>(realloc(s_mix_buf, static_cast<size_t>(need) * 4));
    if (!grown) return;  // this block goes without the track; its position stays
    s_mix_buf = grown;
    s_mix_buf_cap = static_cast<int32_t>(need);
  }
  int64_t have = s_mix_carry_count < need ? s_mix_carry_count : need;
  memcpy(s_mix_buf, s_mix_carry, static_cast<size_t>(have) * 4);
  bool afterLoop = false;
  while (have < need) {
    int64_t got = take_frames(s_mix_buf + 2 * have, need - have);
    have += got;
    if (have == need) break;
    // At the end: a repeating track goes on from its loop point, as often as the block needs (a
    // loop shorter than the block must not stop the track); a loop point at or past the end
    // gives nothing to play and ends it.
    if (g.repeat && !(afterLoop && got == 0)) {
      afterLoop = true;
      g.readFrame = g.loopPoint;
      continue;
    }
    g.playing = 0;
    memset(s_mix_buf + 2 * have, 0, static_cast<size_t>(need - have) * 4);
    break;
  }
  if (g.volume) {
    for (int32_t i = 0; i < frames; i++) {
      double pos = i * step + phase;
      double k = std::trunc(pos);
      double f = pos - k;
      int64_t a = static_cast<int64_t>(k), b = a + 1;
      if (a > need - 1) a = need - 1;
      if (b > need - 1) b = need - 1;
      for (int c = 0; c < 2; c++) {
        double ta = s_mix_buf[2 * a + c], tb = s_mix_buf[2 * b + c];
        int32_t sample = static_cast<int32_t>(std::trunc(ta + (tb - ta) * f));
        out[2 * i + c] = static_cast<int16_t>(sat16(out[2 * i + c] + sample * g.volume / 255));
      }
    }
  }
  double end = frames * step + phase;
  int64_t consumed = static_cast<int64_t>(std::trunc(end));
  if (consumed > need) consumed = need;
  int64_t carry = need - consumed;
  if (carry > 8) carry = 8;
  memcpy(s_mix_carry, s_mix_buf + 2 * consumed, static_cast<size_t>(carry) * 4);
  s_mix_carry_count = static_cast<int32_t>(carry);
  s_mix_consumed += static_cast<uint64_t>(consumed);
  s_mix_phase = end - static_cast<double>(consumed);
}

void msu1_set_track_resolver(Msu1TrackResolver *fn, void *context) {
  std::lock_guard<std::mutex> hold(state_lock());
  s_track_resolver = fn;
  s_track_context = context;
}

// ---- the playback record ----
static void capture_locked(Msu1Playback *out) {
  memset(out, 0, sizeof(*out));
  memcpy(out->magic, "MSUP", 4);
  out->version = 1;
  out->flags = static_cast<uint8_t>(g.trackSelected | g.playing << 1 | g.repeat << 2 | g.trackMissing << 3);
  out->volume = g.volume;
  out->trackLow = static_cast<uint8_t>(g.trackLow);
  out->track = g.track;
  out->position = s_mix_consumed;
  out->phase = s_mix_phase;
}

void msu1_capture_playback(Msu1Playback *out) {
  if (!out) return;
  std::lock_guard<std::mutex> hold(state_lock());
  capture_locked(out);
}

bool msu1_playback_state_valid(const Msu1Playback *r) {
  if (!r || memcmp(r->magic, "MSUP", 4) != 0 || r->version != 1 || r->flags > 15) return false;
  for (uint8_t z : r->zero)
    if (z) return false;
  const bool selected = r->flags & 1, playing = r->flags & 2, missing = r->flags & 8;
  if (playing && (!selected || missing)) return false;
  if (!playing && missing && !selected) return false;
  return std::isfinite(r->phase) && r->phase >= 0 && r->phase < 1;
}

bool msu1_restore_playback(const Msu1Playback *r) {
  if (!msu1_playback_state_valid(r) || !msu1_enabled()) return false;
  std::string path;
  {
    std::lock_guard<std::mutex> hold(state_lock());
    drop_track();
    g.trackSelected = 0;
    g.track = 0;
    g.playing = 0;
    g.trackMissing = 0;
    reset_mixer();
    g.repeat = (r->flags >> 2) & 1;
    g.volume = r->volume;
    s_load_generation++;  // a load still in flight must not land over the restored state
    if (!(r->flags & 1)) {
      g.trackLow = r->trackLow;
      return true;
    }
    g.trackSelected = 1;
    g.track = r->track;
    if (r->flags & 8) {
      g.trackMissing = 1;
      g.trackLow = r->trackLow;
      return true;
    }
    path = track_path(r->track);
  }
  uint32_t loop = 0, offset = 0;
  Msu1Track *t = path.empty() ? nullptr : read_track(path.c_str(), &loop, &offset);
  std::lock_guard<std::mutex> hold(state_lock());
  g.trackLow = r->trackLow;
  uint64_t frames = t ? t->frames : 0;
  uint64_t target = 0;
  bool ok = t != nullptr;
  if (ok) {
    if (r->position < frames) target = r->position;
    else if (g.repeat && loop < frames) target = loop + (r->position - frames) % (frames - loop);
    else target = frames;
    if (target == frames && frames == 0) ok = false;
  }
  if (!ok) {
    delete t;
    g.playing = 0;
    g.trackMissing = 1;
    return false;
  }
  g.loaded = t;
  g.loopPoint = loop;
  g.dataOffset = offset;
  g.readFrame = target;
  s_mix_consumed = r->position;
  s_mix_phase = r->phase;
  g.playing = (r->flags & 2) && target < frames;
  return true;
}

bool msu1_seek_playback(uint64_t framePosition) {
  Msu1Playback r;
  {
    std::lock_guard<std::mutex> hold(state_lock());
    capture_locked(&r);
  }
  if (!(r.flags & 1)) return false;
  r.position = framePosition;
  r.phase = 0;
  return msu1_restore_playback(&r);
}
