// diag/replay_writer.h: a background replay recorder. The producer queues commands into a 16 MiB
// ring and never waits for the disk; the writer's thread carries them out in order: the replay
// text file with "S" (snapshot) and "H" (frame hash) lines, the concatenated snapshots in
// "<replay>.sav", and copies of the configuration the replay was made with. A full ring or a bad
// command sets a sticky error; a file failure stops the thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct SnesReplayWriter;

enum { kReplayWriterRing = 16 << 20, kReplayBeginPayload = 20576 };

SnesReplayWriter *SnesReplayWriterCreate(void);
bool SnesReplayWriterBegin(SnesReplayWriter *writer, const char *replayPath, const char *header,
                           const char *configPath, const char *modsPath, const char *modsText);
bool SnesReplayWriterSnapshot(SnesReplayWriter *writer, const void *bytes, size_t length);
bool SnesReplayWriterLine(SnesReplayWriter *writer, const char *text);
bool SnesReplayWriterFrame(SnesReplayWriter *writer, uint32_t frame, const void *part0, size_t length0,
                           const void *part1, size_t length1, const void *part2, size_t length2,
                           const void *part3, size_t length3);
bool SnesReplayWriterRemove(SnesReplayWriter *writer, const char *path);
bool SnesReplayWriterEnd(SnesReplayWriter *writer);
const char *SnesReplayWriterError(SnesReplayWriter *writer);
const char *SnesReplayWriterDestroy(SnesReplayWriter *writer);
