// diag/trace_writer.cpp: the background trace writer. The producer's cost is a bounds check, one or
// two copies into the ring and two atomic operations; everything that touches a file happens on
// the writer's thread.
#include "diag/trace_writer.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Codes index kTraceErrorText; zero means no error, and only the first nonzero code set is kept.
enum { kTraceErrorNone, kTraceErrorQueueFull, kTraceErrorBadRow, kTraceErrorFile };

static const char *const kTraceErrorText[] = {
    nullptr,
    "disk writer fell behind; bounded queue full",
    "diagnostic row exceeds its bounded buffer",
    "cannot write diagnostic file",
};

// Shared by the producer and the writer thread. The two ring positions are the only fields both
// sides change, while base_path, header and the segment settings are fixed before the thread
// starts.
struct SnesTraceWriter {
  SDL_Thread *thread;
  SDL_AtomicInt stop;
  SDL_AtomicInt error;
  SDL_AtomicU32 read_pos;   // published by the writer thread
  SDL_AtomicU32 write_pos;  // published by the producer
  // The producer's own copy of its position, read and written only by the producing thread, so a
  // single producer is assumed. write_pos mirrors it for the writer.
  uint32_t producer_pos;
  char base_path[2048];
  char *header;
  uint64_t segment_bytes;
  uint32_t segments_kept;
  uint8_t ring[kTraceWriterRing];
};

// Masking needs kTraceWriterRing to be a power of two, which 4 << 20 is. Positions are always
// stored already masked.
static const uint32_t kMask = kTraceWriterRing - 1;

// Compare-and-swap from 0, so a later error never overwrites the first one.
static void SetError(SnesTraceWriter *w, int code) { SDL_CompareAndSwapAtomicInt(&w->error, 0, code); }

// One byte is always left unused so that read == write can only mean empty. With read = write = 0
// this gives 4,194,303 free bytes.
static uint32_t Free(uint32_t read, uint32_t write) { return (read - write - 1) & kMask; }

// Copies in two pieces across the end of the ring. At = ring size − 2 with length 4 puts 2 bytes
// at the end and 2 at the start. Without a wrap, the second copy moves 0 bytes.
static void RingPut(SnesTraceWriter *w, uint32_t at, const void *data, uint32_t length) {
  uint32_t first = kTraceWriterRing - (at & kMask);
  if (first > length) first = length;
  memcpy(w->ring + (at & kMask), data, first);
  memcpy(w->ring, (const uint8_t *)data + first, length - first);
}

static void RingGet(const SnesTraceWriter *w, uint32_t at, void *out, uint32_t length) {
  uint32_t first = kTraceWriterRing - (at & kMask);
  if (first > length) first = length;
  memcpy(out, w->ring + (at & kMask), first);
  memcpy((uint8_t *)out + first, w->ring, length - first);
}

bool SnesTraceWriterWrite(SnesTraceWriter *w, const void *row, size_t length) {
  if (!w || SDL_GetAtomicInt(&w->error) || SDL_GetAtomicInt(&w->stop)) return false;
  if (!row || length < 1 || length > kTraceWriterMaxRow) {
    SetError(w, kTraceErrorBadRow);
    return false;
  }
  uint32_t read = SDL_GetAtomicU32(&w->read_pos);
  // Each record is a 4-byte little-endian length followed by the row, so the check needs length +
  // 4 free bytes.
  if (Free(read, w->producer_pos) < length + 4) {
    SetError(w, kTraceErrorQueueFull);
    return false;
  }
  uint8_t len[4] = {(uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16), (uint8_t)(length >> 24)};
  RingPut(w, w->producer_pos, len, 4);
  RingPut(w, w->producer_pos + 4, row, (uint32_t)length);
  w->producer_pos = (w->producer_pos + 4 + (uint32_t)length) & kMask;
  SDL_SetAtomicU32(&w->write_pos, w->producer_pos);  // after the bytes are in the ring
  return true;
}

// Opens segment n, deleting the one that falls out of the kept window first.
static FILE *OpenSegment(SnesTraceWriter *w, uint32_t n, uint64_t *bytes) {
  char path[2100];
  // Only the newest segments_kept files remain. With 3 kept, opening segment 5 removes segment 2.
  // A file that is already gone is not an error.
  if (n > w->segments_kept) {
    snprintf(path, sizeof path, "%s-%03u.csv", w->base_path, n - w->segments_kept);
    if (remove(path) != 0 && errno != ENOENT) return nullptr;
  }
  snprintf(path, sizeof path, "%s-%03u.csv", w->base_path, n);
  FILE *f = fopen(path, "wb");
  if (!f) return nullptr;
  size_t headerLength = strlen(w->header);
  if (setvbuf(f, nullptr, _IOFBF, 65536) != 0 || fwrite(w->header, 1, headerLength, f) != headerLength) {
    fclose(f);
    return nullptr;
  }
  *bytes = headerLength;
  return f;
}

static int WriterThread(void *data) {
  SnesTraceWriter *w = (SnesTraceWriter *)data;
  // The directory is everything before the last '/' or '\'. A failed mkdir is ignored, because the
  // directory may already exist and a real failure shows up when the segment is opened.
  const char *slash = strrchr(w->base_path, '/'), *bslash = strrchr(w->base_path, '\\');
  const char *cut = slash > bslash ? slash : bslash;
  if (cut && cut > w->base_path) {
    char dir[2048];
    size_t n = (size_t)(cut - w->base_path);
    memcpy(dir, w->base_path, n);
    dir[n] = 0;
    mkdir(dir, 0777);
  }
  uint32_t segment = 1;
  uint64_t bytes = 0;
  FILE *f = OpenSegment(w, segment, &bytes);
  if (!f) {
    SetError(w, kTraceErrorFile);
    return 1;
  }
  // Kept off the thread's stack because it holds up to 8 KiB.
  static thread_local uint8_t row[kTraceWriterMaxRow];
  uint64_t lastFlush = SDL_GetTicks();
  bool unflushed = false;
  for (;;) {
    uint32_t read = SDL_GetAtomicU32(&w->read_pos), write = SDL_GetAtomicU32(&w->write_pos);
    if (read != write) {
      uint8_t len[4];
      RingGet(w, read, len, 4);
      uint32_t length = (uint32_t)len[0] | len[1] << 8 | len[2] << 16 | (uint32_t)len[3] << 24;
      // A length outside 1..8,192 means the ring no longer holds valid records, so draining stops.
      if (length < 1 || length > kTraceWriterMaxRow) {
        SetError(w, kTraceErrorBadRow);
        break;
      }
      RingGet(w, read + 4, row, length);
      // The space is released only after the row has been copied out, so the producer cannot
      // overwrite bytes still waiting to be written.
      SDL_SetAtomicU32(&w->read_pos, (read + 4 + length) & kMask);
      // Rotation happens before a row is written and only when a row arrives. A segment can
      // therefore pass segment_bytes by up to one row, and no segment is ever left empty.
      if (bytes >= w->segment_bytes) {
        bool closed = fclose(f) == 0;
        f = closed ? OpenSegment(w, ++segment, &bytes) : nullptr;
        if (!f) {
          SetError(w, kTraceErrorFile);
          return 1;
        }
      }
      if (fwrite(row, 1, length, f) != length) {
        SetError(w, kTraceErrorFile);
        break;
      }
      bytes += length;
      unflushed = true;
      // While rows keep arriving, the file is flushed at most once a second.
      if (SDL_GetTicks() - lastFlush >= 1000) {
        if (fflush(f) != 0) {
          SetError(w, kTraceErrorFile);
          break;
        }
        lastFlush = SDL_GetTicks();
        unflushed = false;
      }
      continue;
    }
    // Only with the ring empty: what was queued before a stop or an error is written first.
    if (SDL_GetAtomicInt(&w->stop) || SDL_GetAtomicInt(&w->error)) break;
    SDL_Delay(2);
    // While idle, queued output still reaches the file within about a second of being written.
    if (unflushed && SDL_GetTicks() - lastFlush >= 1000) {
      if (fflush(f) != 0) {
        SetError(w, kTraceErrorFile);
        break;
      }
      lastFlush = SDL_GetTicks();
      unflushed = false;
    }
  }
  if (fclose(f) != 0) SetError(w, kTraceErrorFile);
  return SDL_GetAtomicInt(&w->error) ? 1 : 0;
}

SnesTraceWriter *SnesTraceWriterOpen(const char *basePath, const char *header, uint64_t segmentBytes,
                                     uint32_t segmentsKept) {
  // The 2,048 limit lets base_path hold the path without truncation.
  if (!basePath || !*basePath || !header || !segmentBytes || !segmentsKept || strlen(basePath) >= 2048) return nullptr;
  SnesTraceWriter *w = (SnesTraceWriter *)calloc(1, sizeof(SnesTraceWriter));
  if (!w) return nullptr;
  w->header = strdup(header);
  if (!w->header) {
    free(w);
    return nullptr;
  }
  snprintf(w->base_path, sizeof w->base_path, "%s", basePath);
  w->segment_bytes = segmentBytes;
  w->segments_kept = segmentsKept;
  // The thread starts last, after every field it reads is set; calloc has already zeroed the
  // positions and flags.
  w->thread = SDL_CreateThread(WriterThread, "snes-trace-writer", w);
  if (!w->thread) {
    free(w->header);
    free(w);
    return nullptr;
  }
  return w;
}

const char *SnesTraceWriterError(SnesTraceWriter *w) {
  if (!w) return nullptr;
  int code = SDL_GetAtomicInt(&w->error);
  return code > 0 && code <= 3 ? kTraceErrorText[code] : nullptr;
}

const char *SnesTraceWriterClose(SnesTraceWriter *w) {
  if (!w) return nullptr;
  // After stop is set, Write refuses new rows, and waiting on the thread lets it drain the ring
  // before the memory is freed.
  SDL_SetAtomicInt(&w->stop, 1);
  SDL_WaitThread(w->thread, nullptr);
  const char *error = SnesTraceWriterError(w);
  free(w->header);
  free(w);
  return error;
}
