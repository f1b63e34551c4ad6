// diag/replay_writer.cpp: the background replay writer. A command is a 28-byte header of seven
// little-endian words (kind, payload length, frame, four part lengths) and its payload, both
// wrapping in the ring; it is published only once all of it is in the ring, so a refused command
// leaves nothing behind.
#include "diag/replay_writer.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The kind is the header's first word; the writer thread fails with a file error on any value
// above kKindEnd.
enum { kKindBegin, kKindSnapshot, kKindLine, kKindFrame, kKindRemove, kKindEnd };
// Zero means no error; SnesReplayWriterError maps only codes 1 to 3 onto kErrorText.
enum { kErrorNone, kErrorQueueFull, kErrorInvalid, kErrorFile };
const char *const kErrorText[] = {nullptr, "replay disk writer fell behind; bounded queue full",
                                  "invalid or oversized replay write", "replay file write failed"};
// Masking wraps positions only if kReplayWriterRing is a power of two; read_pos, write_pos and
// producer_pos are all kept masked.
const uint32_t kMask = kReplayWriterRing - 1;
// One ring byte always stays free so that equal read and write positions mean empty, which caps a
// whole command at the ring size less one.
const uint64_t kMaxCommand = kReplayWriterRing - 1;  // header and payload together
// The Begin payload's fixed slots lie at offsets 0, 1280, 1792, 2992 and 4192 (each the previous
// offset plus its slot); Begin on the thread reads them at the same offsets.
enum { kHeaderBytes = 28, kPathSlot = 1280, kHeaderSlot = 512, kFileSlot = 1200, kModsSlot = 16384 };

// 32-bit FNV-1a; an empty input returns the offset basis 0x811C9DC5 unchanged, which is the hash
// an empty frame part gets.
uint32_t Fnv1a(const uint8_t *p, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

}  // namespace

// read_pos is advanced only by the writer thread and write_pos only by the producer; producer_pos
// is the producer's own copy of where the next command goes.
struct SnesReplayWriter {
  SDL_Thread *thread;
  SDL_AtomicInt stop;
  SDL_AtomicInt error;
  SDL_AtomicU32 read_pos;
  SDL_AtomicU32 write_pos;
  uint32_t producer_pos;
  uint8_t ring[kReplayWriterRing];
};

// Only the first error sticks: the swap succeeds only while the code is still zero.
static void SetError(SnesReplayWriter *w, int code) { SDL_CompareAndSwapAtomicInt(&w->error, 0, code); }

// Splits a copy at the ring's end: with at eight bytes before the end and length 28, eight bytes
// go at the end and twenty at the start.
static void RingPut(SnesReplayWriter *w, uint32_t at, const void *data, size_t length) {
  uint32_t first = kReplayWriterRing - (at & kMask);
  if (first > length) first = (uint32_t)length;
  memcpy(w->ring + (at & kMask), data, first);
  memcpy(w->ring, (const uint8_t *)data + first, length - first);
}

static void RingGet(const SnesReplayWriter *w, uint32_t at, void *out, size_t length) {
  uint32_t first = kReplayWriterRing - (at & kMask);
  if (first > length) first = (uint32_t)length;
  memcpy(out, w->ring + (at & kMask), first);
  memcpy((uint8_t *)out + first, w->ring, length - first);
}

// Queues one command whose payload is the given parts one after another.
static bool Queue(SnesReplayWriter *w, uint32_t kind, uint32_t frame, const void *const parts[4],
                  const size_t lengths[4], bool framed) {
  uint64_t payload = (uint64_t)lengths[0] + lengths[1] + lengths[2] + lengths[3];
  uint32_t read = SDL_GetAtomicU32(&w->read_pos);
  // Free room counting the one byte kept empty: with read and producer both at 0 this is kMask,
  // the ring size less one.
  uint32_t free = (read - w->producer_pos - 1) & kMask;
  // A refused command sets the queue-full error, after which Usable fails and every later call is
  // refused too.
  if (payload + kHeaderBytes > free) {
    SetError(w, kErrorQueueFull);
    return false;
  }
  // Header words: kind, payload length, frame, then the four part lengths; unframed commands other
  // than End carry the whole payload length in the first part word.
  uint32_t h[7] = {kind, (uint32_t)payload, frame, 0, 0, 0, 0};
  if (framed) {
    for (int i = 0; i < 4; i++) h[3 + i] = (uint32_t)lengths[i];
  } else if (kind != kKindEnd) {
    h[3] = (uint32_t)payload;
  }
  uint8_t bytes[kHeaderBytes];
  for (int i = 0; i < 7; i++)
    for (int b = 0; b < 4; b++) bytes[i * 4 + b] = (uint8_t)(h[i] >> (8 * b));
  // Header and parts are written past the published position, so the thread sees none of it until
  // write_pos is stored below.
  uint32_t at = w->producer_pos;
  RingPut(w, at, bytes, kHeaderBytes);
  at += kHeaderBytes;
  for (int i = 0; i < 4; i++) {
    if (lengths[i]) RingPut(w, at, parts[i], lengths[i]);
    at += (uint32_t)lengths[i];
  }
  w->producer_pos = at & kMask;
  SDL_SetAtomicU32(&w->write_pos, w->producer_pos);
  return true;
}

static bool Usable(SnesReplayWriter *w) { return w && !SDL_GetAtomicInt(&w->error) && !SDL_GetAtomicInt(&w->stop); }

static bool Invalid(SnesReplayWriter *w) {
  SetError(w, kErrorInvalid);
  return false;
}

bool SnesReplayWriterBegin(SnesReplayWriter *w, const char *replayPath, const char *header, const char *configPath,
                           const char *modsPath, const char *modsText) {
  if (!Usable(w)) return false;
  if (!replayPath || !header || !configPath || !modsPath || !modsText || strlen(replayPath) >= kPathSlot ||
      strlen(header) >= kHeaderSlot || strlen(configPath) >= kFileSlot || strlen(modsPath) >= kFileSlot ||
      strlen(modsText) > kModsSlot - 1)
    return Invalid(w);
  // A thread-local buffer keeps the large payload off the stack; zeroing it first leaves every
  // shorter field terminated inside its slot.
  static thread_local uint8_t payload[kReplayBeginPayload];
  memset(payload, 0, sizeof payload);
  memcpy(payload, replayPath, strlen(replayPath));
  memcpy(payload + 1280, header, strlen(header));
  memcpy(payload + 1792, configPath, strlen(configPath));
  memcpy(payload + 2992, modsPath, strlen(modsPath));
  memcpy(payload + 4192, modsText, strlen(modsText));
  const void *parts[4] = {payload, nullptr, nullptr, nullptr};
  const size_t lengths[4] = {sizeof payload, 0, 0, 0};
  return Queue(w, kKindBegin, 0, parts, lengths, false);
}

bool SnesReplayWriterSnapshot(SnesReplayWriter *w, const void *bytes, size_t length) {
  if (!Usable(w)) return false;
  // Refuses a snapshot that could never fit the ring even when empty, and a null pointer with a
  // nonzero length.
  if (length >= (size_t)kReplayWriterRing || length + kHeaderBytes > kMaxCommand || (!bytes && length)) return Invalid(w);
  const void *parts[4] = {bytes, nullptr, nullptr, nullptr};
  const size_t lengths[4] = {length, 0, 0, 0};
  return Queue(w, kKindSnapshot, 0, parts, lengths, false);
}

bool SnesReplayWriterLine(SnesReplayWriter *w, const char *text) {
  if (!Usable(w) || !text) return false;
  // The bounded scan stops at the ring size, so an overlong text is refused without being read to
  // its end; the terminator is not queued.
  size_t length = strnlen(text, kReplayWriterRing);
  if (length >= (size_t)kReplayWriterRing || length + kHeaderBytes > kMaxCommand) return Invalid(w);
  const void *parts[4] = {text, nullptr, nullptr, nullptr};
  const size_t lengths[4] = {length, 0, 0, 0};
  return Queue(w, kKindLine, 0, parts, lengths, false);
}

bool SnesReplayWriterFrame(SnesReplayWriter *w, uint32_t frame, const void *p0, size_t l0, const void *p1, size_t l1,
                           const void *p2, size_t l2, const void *p3, size_t l3) {
  if (!Usable(w)) return false;
  const void *parts[4] = {p0, p1, p2, p3};
  const size_t lengths[4] = {l0, l1, l2, l3};
  uint64_t total = 0;
  for (int i = 0; i < 4; i++) {
    // Checking each part before adding keeps the 64-bit total from overflowing.
    if (lengths[i] > kMaxCommand || (lengths[i] && !parts[i])) return Invalid(w);
    total += lengths[i];
  }
  if (total + kHeaderBytes > kMaxCommand) return Invalid(w);
  return Queue(w, kKindFrame, frame, parts, lengths, true);
}

bool SnesReplayWriterRemove(SnesReplayWriter *w, const char *path) {
  if (!Usable(w)) return false;
  if (!path || strlen(path) >= 1400) return Invalid(w);
  const void *parts[4] = {path, nullptr, nullptr, nullptr};
  // The terminator is queued with the path so the thread can pass the payload straight to remove.
  const size_t lengths[4] = {strlen(path) + 1, 0, 0, 0};
  return Queue(w, kKindRemove, 0, parts, lengths, false);
}

bool SnesReplayWriterEnd(SnesReplayWriter *w) {
  if (!Usable(w)) return false;
  const void *parts[4] = {};
  const size_t lengths[4] = {};
  return Queue(w, kKindEnd, 0, parts, lengths, false);
}

// ---- the writer thread ----

namespace {

struct Files {
  FILE *replay = nullptr, *snapshots = nullptr;
  uint64_t offset = 0;
};

// Closes both files even when the first close fails, and reports false if either did.
bool CloseBoth(Files &f) {
  bool ok = true;
  if (f.snapshots) ok = fclose(f.snapshots) == 0 && ok;
  if (f.replay) ok = fclose(f.replay) == 0 && ok;
  f.snapshots = f.replay = nullptr;
  return ok;
}

// A missing source is no error (nothing is written); any other failure is.
bool CopyOptional(const char *from, const char *to) {
  // An empty source path means there is no source; a source that does not exist also succeeds, but
  // any other open error fails.
  if (!from[0]) return true;
  FILE *in = fopen(from, "rb");
  if (!in) return errno == ENOENT;
  FILE *out = fopen(to, "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  char chunk[8192];
  size_t n;
  bool ok = true;
  while (ok && (n = fread(chunk, 1, sizeof chunk, in)) > 0) ok = fwrite(chunk, 1, n, out) == n;
  ok = !ferror(in) && ok;
  ok = (fclose(in) == 0) && ok;
  ok = (fclose(out) == 0) && ok;
  return ok;
}

// 1400 matches the buffers Begin passes; a derived path that would be cut short fails instead.
bool Derived(char *out, const char *path, const char *suffix) {
  int n = snprintf(out, 1400, "%s%s", path, suffix);
  return n >= 0 && n < 1400;
}

bool Begin(Files &f, const uint8_t *payload) {
  const char *path = (const char *)payload, *header = (const char *)payload + 1280;
  const char *config = (const char *)payload + 1792, *mods = (const char *)payload + 2992;
  const char *modsText = (const char *)payload + 4192;
  // Closing any open pair first means a second Begin ends the previous replay before its files are
  // replaced.
  if (!CloseBoth(f)) return false;
  char sav[1400], cfg[1400], toml[1400], txt[1400];
  if (!Derived(sav, path, ".sav") || !Derived(cfg, path, ".config.ini") || !Derived(toml, path, ".mods.toml") ||
      !Derived(txt, path, ".mods.txt"))
    return false;
  f.replay = fopen(path, "wb");
  f.snapshots = fopen(sav, "wb");
  if (!f.replay || !f.snapshots || setvbuf(f.replay, nullptr, _IOFBF, 65536) != 0 ||
      setvbuf(f.snapshots, nullptr, _IOFBF, 65536) != 0)
    return false;
  size_t hl = strlen(header);
  if (fwrite(header, 1, hl, f.replay) != hl) return false;
  if (!CopyOptional(config, cfg) || !CopyOptional(mods, toml)) return false;
  FILE *t = fopen(txt, "wb");
  if (!t) return false;
  size_t ml = strlen(modsText);
  bool ok = fwrite(modsText, 1, ml, t) == ml;
  ok = fclose(t) == 0 && ok;
  // Snapshot offsets restart at zero for each new .sav file.
  f.offset = 0;
  return ok;
}

int WriterThread(void *data) {
  SnesReplayWriter *w = (SnesReplayWriter *)data;
  Files f;
  bool waiting = false;
  uint64_t lastFlush = SDL_GetTicks();
  std::vector<uint8_t> payload;
  auto fail = [&]() {
    SetError(w, kErrorFile);
    CloseBoth(f);
    return 1;
  };
  auto flush = [&]() -> bool {
    // Flushes only when something was written and at least 100 ms have passed since the last
    // flush.
    if (!waiting || SDL_GetTicks() - lastFlush < 100) return true;
    bool ok = (!f.snapshots || fflush(f.snapshots) == 0) && (!f.replay || fflush(f.replay) == 0);
    lastFlush = SDL_GetTicks();
    waiting = false;
    return ok;
  };
  for (;;) {
    uint32_t read = SDL_GetAtomicU32(&w->read_pos), write = SDL_GetAtomicU32(&w->write_pos);
    // The thread exits only with the ring drained, so every command queued before stop or an error
    // is still handled.
    if (read == write) {
      if (SDL_GetAtomicInt(&w->stop) || SDL_GetAtomicInt(&w->error)) {
        if (!CloseBoth(f)) SetError(w, kErrorFile);
        return SDL_GetAtomicInt(&w->error) ? 1 : 0;
      }
      SDL_Delay(2);
      if (!flush()) return fail();
      continue;
    }
    uint8_t hb[kHeaderBytes];
    RingGet(w, read, hb, kHeaderBytes);
    uint32_t h[7];
    for (int i = 0; i < 7; i++) h[i] = (uint32_t)hb[i * 4] | hb[i * 4 + 1] << 8 | hb[i * 4 + 2] << 16 | (uint32_t)hb[i * 4 + 3] << 24;
    if (h[0] > kKindEnd) return fail();
    // The payload vector is reused across commands and grows to the largest one.
    payload.resize(h[1]);
    if (h[1]) RingGet(w, read + kHeaderBytes, payload.data(), h[1]);
    bool ok = true;
    switch (h[0]) {
      case kKindBegin:
        ok = h[1] == kReplayBeginPayload && Begin(f, payload.data());
        break;
      case kKindSnapshot:
        // Appends the bytes to .sav and logs their start offset, length and hash: snapshots of 100
        // and then 50 bytes log offsets 0 and 100.
        ok = f.snapshots && f.replay && (h[1] == 0 || fwrite(payload.data(), 1, h[1], f.snapshots) == h[1]) &&
             fprintf(f.replay, "S %zu %u %08x\n", (size_t)f.offset, h[1], Fnv1a(payload.data(), h[1])) > 0;
        f.offset += h[1];
        break;
      case kKindLine:
        ok = f.replay && (h[1] == 0 || fwrite(payload.data(), 1, h[1], f.replay) == h[1]);
        break;
      // Frame parts are only hashed, never written: one "H" line holds the frame number and a hash
      // of each part, split by the lengths in words 3 to 6.
      case kKindFrame: {
        uint32_t hashes[4];
        size_t at = 0;
        for (int i = 0; i < 4; i++) {
          hashes[i] = Fnv1a(payload.data() + at, h[3 + i]);
          at += h[3 + i];
        }
        ok = f.replay && fprintf(f.replay, "H %u %08x %08x %08x %08x\n", h[2], hashes[0], hashes[1], hashes[2], hashes[3]) > 0;
        break;
      }
      case kKindRemove:
        // A file that is already gone counts as removed.
        ok = remove((const char *)payload.data()) == 0 || errno == ENOENT;
        break;
      case kKindEnd:
        ok = CloseBoth(f);
        waiting = false;
        break;
    }
    if (!ok) return fail();
    // read_pos moves past the command only after it is handled, and only then does its room return
    // to the producer.
    SDL_SetAtomicU32(&w->read_pos, (read + kHeaderBytes + h[1]) & kMask);
    // Marks unflushed data; a Remove counts only while a replay is open, and End has already
    // closed and flushed both files.
    if (h[0] == kKindBegin || h[0] == kKindSnapshot || h[0] == kKindLine || h[0] == kKindFrame ||
        (h[0] == kKindRemove && f.replay))
      waiting = true;
    if (!flush()) return fail();
  }
}

}  // namespace

SnesReplayWriter *SnesReplayWriterCreate(void) {
  // calloc leaves both positions at zero, so the ring starts empty, with no error and no stop,
  // before the thread starts.
  SnesReplayWriter *w = (SnesReplayWriter *)calloc(1, sizeof(SnesReplayWriter));
  if (!w) return nullptr;
  w->thread = SDL_CreateThread(WriterThread, "snes-replay-writer", w);
  if (!w->thread) {
    free(w);
    return nullptr;
  }
  return w;
}

const char *SnesReplayWriterError(SnesReplayWriter *w) {
  if (!w) return nullptr;
  int code = SDL_GetAtomicInt(&w->error);
  return code > 0 && code <= 3 ? kErrorText[code] : nullptr;
}

// The thread drains every queued command before it exits; the returned text is a static string, so
// it stays valid after the writer is freed.
const char *SnesReplayWriterDestroy(SnesReplayWriter *w) {
  if (!w) return nullptr;
  SDL_SetAtomicInt(&w->stop, 1);
  SDL_WaitThread(w->thread, nullptr);
  const char *error = SnesReplayWriterError(w);
  free(w);
  return error;
}
