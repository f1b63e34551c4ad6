// diag/audio_trace.cpp: the audio pipeline's counters and rings.
//
// The consume, underflow and priming hooks also run on the SDL audio thread, while the guest thread
// produces samples and logs port and register events; the callers do not always hold the audio
// mutex. Every counter and index that both threads write is therefore atomic (relaxed: each is a
// count on its own), and an event-ring slot is reserved by one atomic increment, so two threads
// never write the same slot. The counters that only the machine's own hooks write (samples, port
// and register traffic, syncs, pacing, the port-event ring) have one writer at a time: the thread
// that runs the machine, under the APU lock wherever another thread could also run it. They are
// bumped by a relaxed load and store instead of a locked read-modify-write (these hooks run for
// every sample and every port access); readers on other threads still load them atomically.
#include "diag/audio_trace.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "machine/audio_lock.h"
#include "machine/machine_hooks.h"
#include "machine/snes.h"
#include "platform/clock.h"

namespace {

using Counter = std::atomic<uint64_t>;
constexpr auto kRelaxed = std::memory_order_relaxed;

struct Stats {
  Counter produced, prod_cpu, prod_audio, dropped, drop_runs, dropped_audible, consumed, ff_discarded;
  Counter underflows, priming, missing_frames, consume_calls, dsp_reg_writes, key_on_writes;
  std::atomic<uint32_t> hiwater, occupancy;
  Counter events_written, snaps_written, pace_total, pace_calls;
  std::atomic<uint32_t> paced;
  Counter sync_frame_cycles, cpu_port_writes, spc_port_reads, spc_port_reads_logged;
  Counter spc_port_writes, cpu_port_reads_logged;
  Counter overwritten[4];
} s_stats;

// The divergence statistics have no caller in this program; they are kept as plain numbers.
struct Divergence {
  uint64_t count;
  double sum_sq, max;
} s_shadow, s_faithful, s_brr, s_echo;
struct {
  uint32_t captured;
  uint16_t id16;
  uint8_t id8a, id8b;
  int32_t values[4];
} s_brr_mismatch;

// Each ring's size is used as an index mask, so it must be a power of two.
int16_t s_pcm[kAudioPcmRing][2];
AudioTraceEvent s_events[kAudioEventRing];
AudioTraceSnap s_snaps[kAudioSnapRing];
AudioPortEvent s_port_ring[kAudioPortRing];
Counter s_port_count;
std::atomic<AudioTraceBeamProbe *> s_beam_probe{nullptr};

// Per port: a CPU write applied and not yet read by the SPC700, the SPC700 reads' freshness flags
// and the values last logged, so that a polling loop leaves one event (the CPU reads' pair is
// g_audio_trace_cpu_read_fresh/last).
uint8_t s_pending[4], s_spc_read_fresh[4], s_spc_read_last[4];
uint8_t s_spc_write_last[4];
// This is the event index of the drop run being extended, or -1 when no run is open.
std::atomic<int64_t> s_open_run{-1};
// A value of 0 means no snapshot has been taken yet, which is why a clock reading of 0 is stored
// as 1.
uint64_t s_last_snapshot_ms;
std::atomic<uint32_t> s_consume_max{0};
// This is -1 until the first stats line reads the environment.
int s_stats_mode = -1;
FILE *s_stats_stream;
bool s_stats_header;

// Add is an atomic read-modify-write for counters that both threads bump. Bump is for counters
// with one writer at a time.
uint64_t Add(Counter &c, uint64_t v = 1) { return c.fetch_add(v, kRelaxed); }
// For a counter with one writer at a time (see the top of the file).
uint64_t Bump(Counter &c, uint64_t v = 1) {
  uint64_t old = c.load(kRelaxed);
  c.store(old + v, kRelaxed);
  return old;
}

// The slot is reserved by the fetch_add on events_written, and the event is stamped with the count
// of samples produced so far. The index is returned so a drop run can extend its own event later.
uint64_t WriteEvent(uint8_t kind, uint32_t value, uint8_t detail1, uint8_t detail2) {
  uint64_t index = Add(s_stats.events_written);
  AudioTraceEvent &e = s_events[index & (kAudioEventRing - 1)];
  e.sample_clock = s_stats.produced.load(kRelaxed);
  e.value = value;
  e.kind = kind;
  e.detail1 = detail1;
  e.detail2 = detail2;
  e.producer = (uint8_t)g_audio_trace_producer.load(kRelaxed);
  return index;
}

void CloseRun() { s_open_run.store(-1, kRelaxed); }

void LogPortEvent(uint8_t kind, int port, uint8_t value) {
  uint64_t clock = s_stats.produced.load(kRelaxed);
  uint64_t index = Bump(s_port_count);
  AudioPortEvent &p = s_port_ring[index & (kAudioPortRing - 1)];
  p.sample_clock = clock;
  p.frame = snes_frame_counter;
  p.line = 0;
  p.line_pos = 0;
  // Line and position stay 0 unless a beam probe is installed.
  if (AudioTraceBeamProbe *probe = s_beam_probe.load(kRelaxed)) probe(clock, &p.line, &p.line_pos);
  p.kind = kind;
  p.port = (uint8_t)port;
  p.value = value;
  p.reserved = 0;
  // Every port event also goes into the general event ring, with the frame number as its value.
  WriteEvent(kind, snes_frame_counter, (uint8_t)port, value);
}

void MaxInto(std::atomic<uint32_t> &m, uint32_t v) {
  // On failure compare_exchange_weak reloads seen, so the loop ends once v is no larger than the
  // stored maximum.
  uint32_t seen = m.load(kRelaxed);
  while (v > seen && !m.compare_exchange_weak(seen, v, kRelaxed)) {
  }
}

void StatsLine(uint64_t nowMs, uint32_t occupancy) {
  if (s_stats_mode < 0) {
    const char *v = getenv("KESTRIX_AUDIO_STATS");
    // An unset, empty or "0" variable turns stats off, "1" sends them to stderr, and any other
    // value is a file path opened for appending. A failed open turns stats off.
    if (!v || !*v || !strcmp(v, "0")) {
      s_stats_mode = 0;
    } else if (!strcmp(v, "1")) {
      s_stats_mode = 1;
      s_stats_stream = stderr;
    } else {
      s_stats_stream = fopen(v, "a");
      s_stats_mode = s_stats_stream ? 1 : 0;
    }
  }
  if (!s_stats_mode) return;
  FILE *f = s_stats_stream;
  if (!s_stats_header) {
    fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
          "prod_cpu prod_audio missing_frames priming\n", f);
    s_stats_header = true;
  }
  (void)nowMs;
  const Stats &s = s_stats;
  // The first column is the wall clock read again, not nowMs.
  fprintf(f, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n",
          (unsigned long long)audio_trace_wall_ms(), (unsigned long long)s.produced.load(kRelaxed),
          (unsigned long long)s.consumed.load(kRelaxed), (unsigned long long)s.dropped.load(kRelaxed),
          (unsigned long long)s.dropped_audible.load(kRelaxed), (unsigned long long)s.drop_runs.load(kRelaxed),
          (unsigned long long)s.underflows.load(kRelaxed), (unsigned long long)s.consume_calls.load(kRelaxed),
          occupancy, s.hiwater.load(kRelaxed), (unsigned long long)s.prod_cpu.load(kRelaxed),
          (unsigned long long)s.prod_audio.load(kRelaxed), (unsigned long long)s.missing_frames.load(kRelaxed),
          (unsigned long long)s.priming.load(kRelaxed));
  // Each line is flushed so the file stays current if the process stops.
  fflush(f);
}

template <typename T>
size_t CopyRing(const T *ring, uint64_t size, uint64_t written, uint64_t first, size_t capacity, T *out,
                uint64_t *oldest) {
  // held is the index of the oldest entry still in the ring. For example, with size 1024 and 3000
  // written it is 1976, so a request from index 100 starts at 1976.
  uint64_t held = written > size ? written - size : 0;
  if (oldest) *oldest = held;
  size_t n = 0;
  for (uint64_t i = first > held ? first : held; i < written && n < capacity; i++) {
    // A null out only counts the entries that would be copied.
    if (out) out[n] = ring[i & (size - 1)];
    n++;
  }
  return n;
}

}  // namespace

std::atomic<int> g_audio_trace_producer{0};
std::atomic<uint64_t> g_audio_trace_sync_port_cycles{0};
// Per port: whether the SPC700 has written it since the CPU's last logged read, and that value.
uint8_t g_audio_trace_cpu_read_fresh[4], g_audio_trace_cpu_read_last[4];

void audio_trace_set_beam_probe(AudioTraceBeamProbe *probe) { s_beam_probe.store(probe, kRelaxed); }

void audio_trace_on_sample(int16_t left, int16_t right, int dropped, uint32_t occupancy) {
  uint64_t produced = s_stats.produced.load(kRelaxed);
  // The sample is stored at the current produced count, and only then does the count advance.
  s_pcm[produced & (kAudioPcmRing - 1)][0] = left;
  s_pcm[produced & (kAudioPcmRing - 1)][1] = right;
  if (dropped) {
    int64_t run = s_open_run.load(kRelaxed);
    // The open run is extended only while its event slot has not been reused, that is while no
    // more than a ring's worth of events has been written since it.
    if (run >= 0 && s_stats.events_written.load(kRelaxed) - (uint64_t)run <= kAudioEventRing) {
      s_events[(uint64_t)run & (kAudioEventRing - 1)].value++;
    } else {
      // A new run event starts with a value of 1 for this dropped sample.
      s_open_run.store((int64_t)WriteEvent(kAudioEventDropRun, 1, 0, 0), kRelaxed);
      Bump(s_stats.drop_runs);
    }
    Bump(s_stats.dropped);
    // A dropped sample beyond ±256 on either channel also counts as audible.
    if (left < -256 || left > 256 || right < -256 || right > 256) Bump(s_stats.dropped_audible);
  } else {
    CloseRun();
  }
  s_stats.produced.store(produced + 1, kRelaxed);
  int producer = g_audio_trace_producer.load(kRelaxed);
  if (producer == 1) Bump(s_stats.prod_cpu);
  else if (producer == 2) Bump(s_stats.prod_audio);
  MaxInto(s_stats.hiwater, occupancy);
  s_stats.occupancy.store(occupancy, kRelaxed);

  uint64_t now = audio_trace_wall_ms();
  // Snapshots and stats lines are limited to one per second of wall time.
  if (s_last_snapshot_ms != 0 && now - s_last_snapshot_ms < 1000) return;
  uint64_t index = Bump(s_stats.snaps_written);
  s_snaps[index & (kAudioSnapRing - 1)] = AudioTraceSnap{now, produced + 1, s_stats.dropped.load(kRelaxed),
                                                         s_stats.consumed.load(kRelaxed), occupancy};
  s_last_snapshot_ms = now ? now : 1;
  StatsLine(now, occupancy);
}

void audio_trace_on_reg_write(uint8_t address, uint8_t value) {
  Bump(s_stats.dsp_reg_writes);
  WriteEvent(kAudioEventRegWrite, 0, address, value);
  // Writes of a non-zero value to register $4C are counted separately.
  if (address == 0x4C && value) Bump(s_stats.key_on_writes);
  // Any event other than a drop closes the run, so the next drop opens a new one.
  CloseRun();
}

void audio_trace_on_consume(uint32_t, uint32_t frames, uint32_t framesLeft) {
  // The consume hook runs on the audio thread, so its counters use Add.
  Add(s_stats.consume_calls);
  WriteEvent(kAudioEventConsume, framesLeft, 0, 0);
  Add(s_stats.consumed, frames);
  s_stats.occupancy.store(framesLeft, kRelaxed);
  // The largest single consume feeds audio_trace_consume_quantum.
  MaxInto(s_consume_max, frames);
  CloseRun();
}

void audio_trace_on_fast_forward_discard(uint32_t dropped, uint32_t framesLeft) {
  Add(s_stats.ff_discarded, dropped);
  s_stats.occupancy.store(framesLeft, kRelaxed);
}

void audio_trace_on_output_underflow(uint32_t available, uint32_t missing) {
  Add(s_stats.underflows);
  Add(s_stats.missing_frames, missing);
  s_stats.occupancy.store(available, kRelaxed);
}

void audio_trace_on_output_priming(uint32_t available) {
  Add(s_stats.priming);
  s_stats.occupancy.store(available, kRelaxed);
}

void audio_trace_on_pace(int paced, uint32_t apuCycles) {
  Bump(s_stats.pace_total, apuCycles);
  Bump(s_stats.pace_calls);
  s_stats.paced.store(paced ? 1 : 0, kRelaxed);
}

void audio_trace_on_guest_sync(int frameBoundary, uint64_t apuCycles) {
  Bump(frameBoundary ? s_stats.sync_frame_cycles : g_audio_trace_sync_port_cycles, apuCycles);
}

// ---- ports ----

void audio_trace_on_cpu_port_write(int port, uint8_t value) {
  port &= 3;
  Bump(s_stats.cpu_port_writes);
  LogPortEvent(kAudioEventCpuWrite, port, value);
}

void audio_trace_on_cpu_port_apply(int port, uint8_t value) {
  port &= 3;
  // An applied non-zero value not yet read by the SPC700 counts as overwritten; zero values are
  // never pending.
  if (s_pending[port]) Bump(s_stats.overwritten[port]);
  s_pending[port] = value != 0;
  // The next SPC700 read of this port is logged even if it repeats the last logged value.
  s_spc_read_fresh[port] = 1;
  LogPortEvent(kAudioEventCpuApply, port, value);
}

void audio_trace_on_spc_port_read(int port, uint8_t value) {
  port &= 3;
  Bump(s_stats.spc_port_reads);
  s_pending[port] = 0;
  // A poll that sees the same value without a new CPU write leaves no event.
  if (!s_spc_read_fresh[port] && value == s_spc_read_last[port]) return;
  s_spc_read_last[port] = value;
  s_spc_read_fresh[port] = 0;
  Bump(s_stats.spc_port_reads_logged);
  LogPortEvent(kAudioEventSpcRead, port, value);
}

void audio_trace_on_spc_port_write(int port, uint8_t value) {
  port &= 3;
  Bump(s_stats.spc_port_writes);
  // The CPU's next read of this port is marked fresh even when this write repeats the last value.
  g_audio_trace_cpu_read_fresh[port] = 1;
  // Writes are logged only when the value changes.
  if (value == s_spc_write_last[port]) return;
  s_spc_write_last[port] = value;
  LogPortEvent(kAudioEventSpcWrite, port, value);
}

void audio_trace_log_cpu_port_read(int port, uint8_t value) {
  port &= 3;
  g_audio_trace_cpu_read_last[port] = value;
  g_audio_trace_cpu_read_fresh[port] = 0;
  Bump(s_stats.cpu_port_reads_logged);
  LogPortEvent(kAudioEventCpuRead, port, value);
}

// ---- divergence statistics ----

static void Note(Divergence &d, double magnitudeA, double magnitudeB, double sumSq) {
  d.count++;
  // max keeps the largest magnitude of either argument, and sum_sq adds the caller's squared term.
  d.max = fmax(d.max, fmax(fabs(magnitudeA), fabs(magnitudeB)));
  d.sum_sq += sumSq;
}

void audio_trace_on_shadow_div(double a, double b) { Note(s_shadow, a, b, (a * a + b * b) / 2); }
void audio_trace_on_faithful_div(double value) { Note(s_faithful, value, 0, value * value); }
void audio_trace_on_echo_div(double value) { Note(s_echo, value, 0, value * value); }

void audio_trace_on_brr_compare(uint16_t id16, uint8_t id8a, uint8_t id8b, int32_t first, int32_t second,
                                int32_t extra1, int32_t extra2) {
  // The difference is scaled by 32768, so a full 16-bit step counts as 1.0. Only the first
  // mismatch has its identifiers and values kept.
  double d = ((double)first - (double)second) / 32768.0;
  Note(s_brr, d, 0, d * d);
  if (first != second && !s_brr_mismatch.captured) {
    s_brr_mismatch.captured = 1;
    s_brr_mismatch.id16 = id16;
    s_brr_mismatch.id8a = id8a;
    s_brr_mismatch.id8b = id8b;
    int32_t values[4] = {first, second, extra1, extra2};
    memcpy(s_brr_mismatch.values, values, sizeof values);
  }
}

// ---- readers ----

size_t audio_trace_copy_port_events(uint64_t first, size_t capacity, AudioPortEvent *out, uint64_t *oldest,
                                    uint64_t *total) {
  // The APU lock keeps the machine thread from writing the ring during the copy.
  RtlApuLock();
  uint64_t written = s_port_count.load(kRelaxed);
  if (total) *total = written;
  size_t n = CopyRing(s_port_ring, kAudioPortRing, written, first, capacity, out, oldest);
  RtlApuUnlock();
  return n;
}

size_t audio_trace_copy_events(uint64_t first, size_t capacity, AudioTraceEvent *out, uint64_t *oldest) {
  RtlApuLock();
  size_t n = CopyRing(s_events, kAudioEventRing, s_stats.events_written.load(kRelaxed), first, capacity, out, oldest);
  RtlApuUnlock();
  return n;
}

size_t audio_trace_copy_snaps(uint64_t first, size_t capacity, AudioTraceSnap *out, uint64_t *oldest) {
  RtlApuLock();
  size_t n = CopyRing(s_snaps, kAudioSnapRing, s_stats.snaps_written.load(kRelaxed), first, capacity, out, oldest);
  RtlApuUnlock();
  return n;
}

void audio_trace_get_stats(AudioTraceStats *out) {
  // The stats are gathered under the lock and written to out after it is released.
  if (!out) return;
  RtlApuLock();
  const Stats &s = s_stats;
  AudioTraceStats r = {};
  r.produced = s.produced.load(kRelaxed);
  r.prod_cpu = s.prod_cpu.load(kRelaxed);
  r.prod_audio = s.prod_audio.load(kRelaxed);
  r.dropped = s.dropped.load(kRelaxed);
  r.drop_runs = s.drop_runs.load(kRelaxed);
  r.dropped_audible = s.dropped_audible.load(kRelaxed);
  r.consumed = s.consumed.load(kRelaxed);
  r.ff_discarded = s.ff_discarded.load(kRelaxed);
  r.underflows = s.underflows.load(kRelaxed);
  r.priming = s.priming.load(kRelaxed);
  r.missing_frames = s.missing_frames.load(kRelaxed);
  r.consume_calls = s.consume_calls.load(kRelaxed);
  r.dsp_reg_writes = s.dsp_reg_writes.load(kRelaxed);
  r.key_on_writes = s.key_on_writes.load(kRelaxed);
  r.hiwater = s.hiwater.load(kRelaxed);
  r.occupancy = s.occupancy.load(kRelaxed);
  r.events_written = s.events_written.load(kRelaxed);
  r.snaps_written = s.snaps_written.load(kRelaxed);
  r.pace_total = s.pace_total.load(kRelaxed);
  r.pace_calls = s.pace_calls.load(kRelaxed);
  r.paced = s.paced.load(kRelaxed);
  r.sync_frame_cycles = s.sync_frame_cycles.load(kRelaxed);
  r.sync_port_cycles = g_audio_trace_sync_port_cycles.load(kRelaxed);
  r.cpu_port_writes = s.cpu_port_writes.load(kRelaxed);
  r.spc_port_reads = s.spc_port_reads.load(kRelaxed);
  r.spc_port_reads_logged = s.spc_port_reads_logged.load(kRelaxed);
  r.spc_port_writes = s.spc_port_writes.load(kRelaxed);
  r.cpu_port_reads_logged = s.cpu_port_reads_logged.load(kRelaxed);
  for (int i = 0; i < 4; i++) r.overwritten[i] = s.overwritten[i].load(kRelaxed);
  r.shadow_count = s_shadow.count, r.shadow_sum_sq = s_shadow.sum_sq, r.shadow_max = s_shadow.max;
  r.faithful_count = s_faithful.count, r.faithful_sum_sq = s_faithful.sum_sq, r.faithful_max = s_faithful.max;
  r.brr_count = s_brr.count, r.brr_sum_sq = s_brr.sum_sq, r.brr_max = s_brr.max;
  r.brr_mismatch_captured = s_brr_mismatch.captured;
  r.brr_mismatch_id16 = s_brr_mismatch.id16;
  r.brr_mismatch_id8a = s_brr_mismatch.id8a;
  r.brr_mismatch_id8b = s_brr_mismatch.id8b;
  memcpy(r.brr_mismatch_values, s_brr_mismatch.values, sizeof r.brr_mismatch_values);
  r.echo_count = s_echo.count, r.echo_sum_sq = s_echo.sum_sq, r.echo_max = s_echo.max;
  RtlApuUnlock();
  *out = r;
}

static void PutLe(uint8_t *p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = (uint8_t)(v >> (8 * i));
}

int audio_trace_dump_wav(const char *path, uint64_t firstWanted, uint64_t maxFrames, uint64_t *firstWritten,
                         uint64_t *framesWritten) {
  if (firstWritten) *firstWritten = 0;
  if (framesWritten) *framesWritten = 0;
  if (!path || !*path) return -1;
  // A maxFrames of 0, or one above the ring size, means the whole ring.
  uint64_t limit = maxFrames >= 1 && maxFrames <= (uint64_t)kAudioPcmRing ? maxFrames : (uint64_t)kAudioPcmRing;
  int16_t *frames = (int16_t *)malloc((size_t)limit * 4);
  if (!frames) {
    fprintf(stderr, "audio_trace_dump_wav: out of memory for %llu samples\n", (unsigned long long)limit);
    return -1;
  }
  RtlApuLock();
  uint64_t produced = s_stats.produced.load(kRelaxed);
  uint64_t start = produced > kAudioPcmRing ? produced - kAudioPcmRing : 0;
  // firstWanted is used only below 2^63 and only when later than the oldest sample still held; it
  // is then clamped to the produced count.
  if (firstWanted < (1ull << 63) && firstWanted > start) start = firstWanted;
  if (start > produced) start = produced;
  // The samples are copied under the lock so the file is written without holding it.
  uint64_t count = produced - start < limit ? produced - start : limit;
  for (uint64_t i = 0; i < count; i++) {
    const int16_t *f = s_pcm[(start + i) & (kAudioPcmRing - 1)];
    frames[2 * i] = f[0];
    frames[2 * i + 1] = f[1];
  }
  RtlApuUnlock();
  FILE *f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "audio_trace_dump_wav: cannot open %s\n", path);
    free(frames);
    return -1;
  }
  uint8_t h[44];
  memcpy(h, "RIFF", 4);
  // This is a 44-byte PCM header for 2 channels of 16 bits at 32040 Hz. The byte rate is 32040 * 4
  // = 128160 and a frame is 4 bytes. The RIFF size is the data size plus 36.
  PutLe(h + 4, (uint32_t)(count * 4 + 36), 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  PutLe(h + 16, 16, 4);
  PutLe(h + 20, 1, 2);
  PutLe(h + 22, 2, 2);
  PutLe(h + 24, 32040, 4);
  PutLe(h + 28, 128160, 4);
  PutLe(h + 32, 4, 2);
  PutLe(h + 34, 16, 2);
  memcpy(h + 36, "data", 4);
  PutLe(h + 40, (uint32_t)(count * 4), 4);
  bool ok = fwrite(h, 1, sizeof h, f) == sizeof h;
  // Samples little-endian, as this host stores them.
  if (ok && count) ok = fwrite(frames, 4, (size_t)count, f) == (size_t)count;
  // A failed write or close removes the partial file. The out values are set only on success.
  ok = fclose(f) == 0 && ok;
  free(frames);
  if (!ok) {
    fprintf(stderr, "audio_trace_dump_wav: write failed for %s\n", path);
    remove(path);
    return -1;
  }
  if (firstWritten) *firstWritten = start;
  if (framesWritten) *framesWritten = count;
  return 0;
}

void audio_trace_sample_clocks(uint64_t *produced, uint64_t *consumed) {
  if (produced) *produced = s_stats.produced.load(kRelaxed);
  if (consumed) *consumed = s_stats.consumed.load(kRelaxed);
}

uint32_t audio_trace_consume_quantum(void) {
  uint32_t m = s_consume_max.load(kRelaxed);
  // The quantum is never below 534 frames, even before any consume has been seen.
  return m > 534 ? m : 534;
}

uint64_t audio_trace_wall_ms(void) { return platform_now_ms(); }

uint64_t audio_trace_wall_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // This is a monotonic clock, so it does not jump when the wall clock is set.
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void audio_trace_install_machine_hooks(void) {
  SnesMachineHooks &h = g_machine_hooks;
  h.audio_cpu_port_write = audio_trace_on_cpu_port_write;
  h.audio_cpu_port_apply = audio_trace_on_cpu_port_apply;
  h.audio_cpu_port_read = audio_trace_on_cpu_port_read;
  h.audio_spc_port_read = audio_trace_on_spc_port_read;
  h.audio_spc_port_write = audio_trace_on_spc_port_write;
  h.audio_reg_write = audio_trace_on_reg_write;
  h.audio_sample = audio_trace_on_sample;
  h.audio_consume = audio_trace_on_consume;
  h.audio_output_underflow = audio_trace_on_output_underflow;
  h.audio_output_priming = audio_trace_on_output_priming;
  h.audio_fast_forward_discard = audio_trace_on_fast_forward_discard;
  h.audio_pace = audio_trace_on_pace;
  h.audio_guest_sync = audio_trace_on_guest_sync;
  h.audio_port_sync = audio_trace_on_port_sync;
  h.audio_set_producer = audio_trace_set_producer;
  h.audio_set_beam_probe = audio_trace_set_beam_probe;
}
