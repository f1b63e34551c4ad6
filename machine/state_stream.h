// machine/state_stream.h: the one stream through which every part of the machine saves and loads
// itself. A part's saveload makes the same transfer calls in both directions; the stream decides
// whether bytes go out of the record or into it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct StateStream;
typedef void StateStreamTransferFn(StateStream *ss, void *data, size_t length);
typedef bool StateStreamPeekFn(StateStream *ss, size_t offset, void *dst, size_t length);

// The first two fields are the same in every form.
struct StateStream {
  StateStreamTransferFn *transfer;
  StateStreamPeekFn *peek;  // load direction only; may be null
};

struct MemoryStateStream {
  StateStream base;
  uint8_t *buffer;  // may be null: a save then only counts bytes
  uint64_t size;
  uint64_t position;
  uint8_t saving;
  uint8_t failed;
  const void *watchAddress;  // when a transfer's data pointer and length match, its position is
  size_t watchLength;        // stored to watchResult
  uint64_t *watchResult;
};

struct FileStateStream {
  StateStream base;
  FILE *file;
  uint8_t saving;
  uint8_t failed;
};

void memory_sli_func(StateStream *ss, void *data, size_t length);
bool memory_sli_peek(StateStream *ss, size_t offset, void *dst, size_t length);
void file_sli_func(StateStream *ss, void *data, size_t length);
// The dry run of a snapshot load: advances while the bytes fit, copies nothing.
void snapshot_check_func(StateStream *ss, void *data, size_t length);

void state_stream_memory_init(MemoryStateStream *ms, uint8_t *buffer, uint64_t size, bool saving);
void state_stream_check_init(MemoryStateStream *ms, const uint8_t *buffer, uint64_t size);
void state_stream_file_init(FileStateStream *fs, FILE *file, bool saving);

// One transfer through whichever form the stream has.
inline void state_stream_transfer(StateStream *ss, void *data, size_t length) {
  ss->transfer(ss, data, length);
}
// True for a stream in the save direction (memory, file); a check stream loads.
bool state_stream_saving(const StateStream *ss);
bool state_stream_failed(const StateStream *ss);
// True when the transfers so far put loaded bytes into the records: a memory or file stream in the
// load direction that has not failed. A part's saveload does its load-side work (taking the loaded
// values, checking them, adjusting what depends on them) only then: a save reads the machine and
// changes nothing, and a check stream walks a blob without copying any of it, so that checking a
// state leaves the machine as it was.
bool state_stream_loaded(const StateStream *ss);

void RtlStateStreamFail(StateStream *ss);
// Bytes left to load; -1 when saving, failed, of another kind or null.
int64_t RtlStateBytesRemaining(StateStream *ss);
