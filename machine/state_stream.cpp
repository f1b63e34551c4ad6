/*
 * Implements the three forms behind StateStream: a memory stream that copies into or out of a
 * buffer (or, saving with no buffer, only counts bytes), a check stream that advances a position
 * without copying, and a file stream over stdio. Each init sets the transfer callback, and the
 * query functions tell the forms apart by comparing that callback, so a stream must come from one
 * of these inits before any query. Once failed is set, every later transfer returns at once, so a
 * caller can run a whole saveload and test for failure once at the end.
 */
#include "machine/state_stream.h"

#include <cstring>

void memory_sli_func(StateStream *ss, void *data, size_t length) {
  MemoryStateStream *ms = (MemoryStateStream *)ss;
  if (ms->failed)
    return;
  // The sum is taken in 64 bits; if it wraps, it comes out smaller than position, and the stream
  // is marked failed instead of moving backwards.
  uint64_t end = ms->position + length;
  if (end < ms->position) {
    ms->failed = 1;
    return;
  }
  // With a buffer the whole span must fit: at position 90 in a 100-byte buffer, a 16-byte transfer
  // ends at 106 and fails, leaving position at 90.
  if (ms->buffer) {
    if (end > ms->size) {
      ms->failed = 1;
      return;
    }
    // A zero length copies nothing but still passes the watch check and leaves position unchanged.
    if (length) {
      if (ms->saving)
        memcpy(ms->buffer + ms->position, data, length);
      else
        memcpy(data, ms->buffer + ms->position, length);
    }
  } else if (!ms->saving) {
    // A load has nowhere to read from without a buffer, so it fails; a save without one falls
    // through and only advances position, which measures the record's size.
    ms->failed = 1;
    return;
  }
  // Matching needs the exact data pointer and length, and the stored value is the position before
  // this transfer advances it, i.e. where that field starts in the record.
  if (ms->watchResult && data == ms->watchAddress && length == ms->watchLength)
    *ms->watchResult = ms->position;
  ms->position = end;
}

// Reads length bytes at offset past the current position without moving it; a refusal returns
// false without setting failed.
bool memory_sli_peek(StateStream *ss, size_t offset, void *dst, size_t length) {
  MemoryStateStream *ms = (MemoryStateStream *)ss;
  if (ms->saving || ms->failed || !ms->buffer)
    return false;
  uint64_t start = ms->position + offset;
  uint64_t end = start + length;
  // Each test catches one overflow or overrun: position 10, offset 4 and length 8 against size 20
  // give end 22, so the peek returns false.
  if (start < ms->position || end < start || end > ms->size)
    return false;
  memcpy(dst, ms->buffer + start, length);
  return true;
}

void file_sli_func(StateStream *ss, void *data, size_t length) {
  FileStateStream *fs = (FileStateStream *)ss;
  // A zero length returns before stdio is called; a short read or write sets failed, and the file
  // is left wherever stdio stopped.
  if (fs->failed || !length)
    return;
  size_t n = fs->saving ? fwrite(data, 1, length, fs->file) : fread(data, 1, length, fs->file);
  if (n != length)
    fs->failed = 1;
}

// Applies the same bounds as a buffered load, so a blob shorter than the saveload expects fails at
// the same transfer a real load would, while data is never touched.
void snapshot_check_func(StateStream *ss, void *, size_t length) {
  MemoryStateStream *ms = (MemoryStateStream *)ss;
  if (ms->failed)
    return;
  uint64_t end = ms->position + length;
  if (end < ms->position || end > ms->size) {
    ms->failed = 1;
    return;
  }
  ms->position = end;
}

void state_stream_memory_init(MemoryStateStream *ms, uint8_t *buffer, uint64_t size, bool saving) {
  // Zeroing clears position, failed and the watch fields, so a watch has to be set after init.
  memset(ms, 0, sizeof(*ms));
  ms->base.transfer = memory_sli_func;
  ms->base.peek = memory_sli_peek;
  ms->buffer = buffer;
  ms->size = size;
  ms->saving = saving;
}

void state_stream_check_init(MemoryStateStream *ms, const uint8_t *buffer, uint64_t size) {
  memset(ms, 0, sizeof(*ms));
  // saving stays 0 from the memset, so the check stream reports the load direction.
  ms->base.transfer = snapshot_check_func;
  ms->base.peek = memory_sli_peek;
  ms->buffer = (uint8_t *)buffer;  // never written: the check stream copies nothing
  ms->size = size;
}

void state_stream_file_init(FileStateStream *fs, FILE *file, bool saving) {
  memset(fs, 0, sizeof(*fs));
  fs->base.transfer = file_sli_func;
  fs->file = file;
  fs->saving = saving;
}

// Both memory forms share the MemoryStateStream layout, so its fields can be read whichever of the
// two callbacks is set.
static bool is_memory_form(const StateStream *ss) {
  return ss->transfer == memory_sli_func || ss->transfer == snapshot_check_func;
}

bool state_stream_saving(const StateStream *ss) {
  if (is_memory_form(ss))
    return ((const MemoryStateStream *)ss)->saving != 0;
  if (ss->transfer == file_sli_func)
    return ((const FileStateStream *)ss)->saving != 0;
  // A stream whose callback is none of the three known ones reports neither saving nor failed.
  return false;
}

bool state_stream_failed(const StateStream *ss) {
  if (is_memory_form(ss))
    return ((const MemoryStateStream *)ss)->failed != 0;
  if (ss->transfer == file_sli_func)
    return ((const FileStateStream *)ss)->failed != 0;
  return false;
}

bool state_stream_loaded(const StateStream *ss) {
  // The check stream is a memory stream in the load direction that copies nothing.
  const bool copies = ss->transfer == memory_sli_func || ss->transfer == file_sli_func;
  return copies && !state_stream_saving(ss) && !state_stream_failed(ss);
}

// Marks the stream failed from outside the callbacks, after which every transfer of a known form
// returns at once; null and unknown forms are ignored.
void RtlStateStreamFail(StateStream *ss) {
  if (!ss)
    return;
  if (is_memory_form(ss))
    ((MemoryStateStream *)ss)->failed = 1;
  else if (ss->transfer == file_sli_func)
    ((FileStateStream *)ss)->failed = 1;
}

int64_t RtlStateBytesRemaining(StateStream *ss) {
  if (!ss)
    return -1;
  if (is_memory_form(ss)) {
    MemoryStateStream *ms = (MemoryStateStream *)ss;
    // Example: a 100-byte buffer at position 64 leaves 36.
    if (ms->saving || ms->failed || ms->position > ms->size)
      return -1;
    return (int64_t)(ms->size - ms->position);
  }
  if (ss->transfer == file_sli_func) {
    FileStateStream *fs = (FileStateStream *)ss;
    if (fs->saving || fs->failed || !fs->file)
      return -1;
    // Measures the rest by seeking to the end and back; the saved position is set again before
    // returning, so the next read continues where it was.
    long pos = ftell(fs->file);
    if (pos < 0 || fseek(fs->file, 0, SEEK_END) != 0)
      return -1;
    long end = ftell(fs->file);
    fseek(fs->file, pos, SEEK_SET);
    return end < pos ? -1 : (int64_t)(end - pos);
  }
  return -1;
}
