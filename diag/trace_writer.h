// diag/trace_writer.h: a background writer of diagnostic rows. One producing thread queues rows into
// a 4 MiB ring and never waits for the disk; the writer's own thread drains them into numbered CSV
// segments of bounded size, keeping only the newest ones. A full ring or a bad row sets a sticky
// error: later rows are refused, the queued ones are still written.
#pragma once
#include <cstddef>
#include <cstdint>

struct SnesTraceWriter;

enum { kTraceWriterRing = 4 << 20, kTraceWriterMaxRow = 8192 };

// Segments are "<basePath>-001.csv", "-002.csv", ...; each begins with header. Null when an argument
// is null or zero, the base path has 2,048 characters or more, or memory or the thread fails.
SnesTraceWriter *SnesTraceWriterOpen(const char *basePath, const char *header, uint64_t segmentBytes,
                                     uint32_t segmentsKept);
// Queues one row (1 to 8,192 bytes; the caller supplies its line end); false when refused.
bool SnesTraceWriterWrite(SnesTraceWriter *writer, const void *row, size_t length);
// The sticky error's text, or null.
const char *SnesTraceWriterError(SnesTraceWriter *writer);
// Drains what is queued, stops the thread, frees the writer; the final error's text, or null.
const char *SnesTraceWriterClose(SnesTraceWriter *writer);
