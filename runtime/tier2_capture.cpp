/*
 * Counts, per call site, target, entry state and site kind, how often execution took each outcome,
 * and appends a JSON line to a journal the first time each outcome of a tuple is seen. It also
 * snapshots routines entered in work RAM banks 7E/7F and tallies interpreted instructions and
 * cycles per PC in a fixed open-addressed table. Whether capture runs is recomputed by decide()
 * from default, mod, config, environment and launch settings. Output paths are settled lazily once
 * per identity, so tier2_capture_set_identity should come before recording. Checkpoints rewrite a
 * JSON manifest through a temporary file and a replace, periodically from Tier2CoverageTick and
 * finally from Tier2CoverageReset.
 */
#include "runtime/tier2_capture.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816.h"
#include "runtime/runtime_hooks.h"

// Set only by decide(); the hot paths read it directly, so it stays 0 until a setter or
// tier2_capture_enabled has run decide() once.
uint32_t g_tier2_capture_active;
Tier2Discovery *g_tier2_cov;
// g_tier2_cov grows by doubling and g_tier2_cov_count never exceeds g_tier2_cov_capacity.
int32_t g_tier2_cov_capacity, g_tier2_cov_count;
// Each slot holds a discovery index plus one, so 0 marks an empty slot.
int32_t *g_tier2_lookup;
// The overflow count covers tuples dropped for a full table, an exhausted probe or a failed
// allocation.
uint64_t g_tier2_cov_overflow, g_tier2_journal_failures;
// The fall-back count belongs to the bridge; the end of an identity clears it.
extern uint32_t s_tier_hits;

Tier2RamRoutine g_ram_routines[kTier2RamRoutineMax];
int32_t g_ram_routine_count;
// Counts RAM routines dropped because g_ram_routines was already full.
uint64_t g_ram_routine_overflow;

namespace {

// Both slot counts are powers of two so that masking wraps probes; with 65536 discoveries at most,
// the lookup table is never more than half full.
enum { kLookupSlots = 131072, kLookupMask = kLookupSlots - 1, kMaxDiscoveries = 65536, kCostSlots = 131072,
       kCostProbes = 32, kJournalBuffer = 64 << 10 };
constexpr uint64_t kMaxExecutableBytes = 256ull << 20;

// One slot of the cost table, keyed by PC, entry state, emulation flag and processor; used tells a
// claimed slot from an empty one.
struct Tier2CostEntry {
  uint32_t pc24;
  uint8_t entry_state, e;
  bool used;
  uint8_t processor;
  uint64_t instructions, guest_cycles;
};

// Indexed by the low two bits of an entry state: bit 1 is M and bit 0 is X, so 2 gives "M1X0". Bit
// 2 is reported separately as the emulation flag.
const char *const kEntryStateNames[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
const char *const kProcessorNames[2] = {"snes_cpu", "sa1"};

// Settings.
bool s_default_enabled, s_selection;
// -1 means unset; otherwise 0 is off and 1 is on.
int32_t s_config = -1, s_launch = -1;
bool s_exposed;
// Names the setting that won the most recent decide().
const char *s_source = "default";
bool s_initialized;

// Paths and identity.
char s_capture_id[160];
char s_manifest[1024], s_journal_path[1024];
// s_paths_disabled records that paths were settled while capture was off, and s_preserve_explicit
// that archiving an explicit manifest failed.
bool s_paths_ready, s_paths_disabled, s_preserve_explicit;
FILE *s_journal;
char *s_journal_buffer;
// Once set, the journal is not handed out or reopened until settle_paths clears it for the next
// identity.
int32_t s_journal_failed;
bool s_close_registered;
// An empty s_rom means no identity has been set.
char s_rom[65], s_module[128] = "main", s_program[65], s_build[65], s_mapper[32] = "unknown";
char s_executable_digest[65];
uint32_t s_session;
uint64_t s_sequence;
Tier2CheckpointHook *s_checkpoint_hook;
Tier2EntryProbe *s_entry_probe;

// The executable is hashed once, on a thread of its own, so that a capture switched on from the
// frame path does not stall a frame reading up to 256 MiB.
std::thread s_digest_thread;
bool s_digest_started;

Tier2CostEntry *s_costs;
uint64_t s_dropped_costs;

// Seconds of the last journal flush and checkpoint; -1 until the first tick.
int64_t s_last_flush = -1, s_last_checkpoint = -1;
int64_t (*s_clock_for_test)(void);
// Counts captured main-CPU instructions so every 16384th can drive a tick.
uint32_t s_captured_instructions;
// -1 until the environment variable is read; later calls use the cached value.
int s_verbose = -1;
bool s_fail_replace;

bool verbose() {
  if (s_verbose < 0)
    s_verbose = platform_env_switch("KESTRIX_TIER2_VERBOSE") ? 1 : 0;
  return s_verbose != 0;
}

int32_t current_frame() { return (int32_t)snes_frame_counter; }

const char *entry_state_name(uint8_t state) { return kEntryStateNames[state & 3]; }
const char *site_kind_name(uint8_t kind) {
  switch (kind) {
    case kTier2IndirectGoto: return "indirect_goto";
    case kTier2BankMiss: return "bank_miss";
    case kTier2CallGap: return "call_gap";
    case kTier2GotoGap: return "goto_gap";
    default: return "indirect_dispatch";
  }
}

// Control characters, quotes and backslashes would break the JSON texts the identity goes into.
void store_clean(char *out, size_t maxChars, const char *text) {
  size_t n = 0;
  for (; text && text[n] && n < maxChars; n++) {
    unsigned char c = (unsigned char)text[n];
    out[n] = (c < 0x20 || c == '"' || c == '\\') ? '_' : (char)c;
  }
  out[n] = 0;
}

// Writes 64 lower-case hex characters and a terminator.
void hex_digest(const uint8_t digest[32], char out[65]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[64] = 0;
}

// Runs on the digest thread. Any failure, a zero size or a file over 256 MiB leaves
// s_executable_digest unchanged.
void hash_executable() {
  char path[1024];
  if (!platform_executable_path(path, sizeof path))
    return;
  FILE *f = fopen(path, "rb");
  if (!f)
    return;
  uint8_t *data = nullptr;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0)
    size = ftell(f);
  if (size >= 1 && (uint64_t)size <= kMaxExecutableBytes && fseek(f, 0, SEEK_SET) == 0) {
    data = (uint8_t *)malloc((size_t)size);
    if (data && fread(data, 1, (size_t)size, f) == (size_t)size) {
      uint8_t digest[32];
      if (runtime_hook_sha256(data, (size_t)size, digest))
        hex_digest(digest, s_executable_digest);
    }
  }
  free(data);
  fclose(f);
}

// Joining here, before paths settle, ensures the header carries the digest.
void finish_executable_digest() {
  if (s_digest_thread.joinable())
    s_digest_thread.join();
}

// Starts at most once per process; later calls do nothing even after the thread has finished.
void start_executable_digest() {
  if (s_digest_started)
    return;
  s_digest_started = true;
  s_digest_thread = std::thread(hash_executable);
  // A thread object still joinable when statics are destroyed ends the process; join it first.
  atexit(finish_executable_digest);
}


// A failed flush marks the journal failed, after which tier2_capture_journal returns null.
void flush_journal() {
  if (s_journal && fflush(s_journal) != 0) {
    fprintf(stderr, "[coverage] journal flush failed\n");
    s_journal_failed = 1;
  }
}

// 1 true, 0 false, -1 not a boolean, -2 too long to be one (ignored silently).
int parse_bool(const char *text, char *lower, size_t capacity) {
  size_t n = strlen(text);
  if (n > 7)
    return -2;
  for (size_t i = 0; i <= n && i < capacity; i++)
    lower[i] = (char)tolower((unsigned char)text[i]);
  static const char *const kTrue[] = {"1", "true", "on", "yes"};
  static const char *const kFalse[] = {"0", "false", "off", "no"};
  for (const char *t : kTrue)
    if (!strcmp(lower, t))
      return 1;
  for (const char *t : kFalse)
    if (!strcmp(lower, t))
      return 0;
  return -1;
}

// Later settings override earlier ones: default or mod, then config, then the capture variable
// (checked before KESTRIX_TIER2), then a journal path when no boolean decided, then launch.
// Example: config 0, environment "yes" and no launch value give on, source "environment".
void decide() {
  bool on = s_default_enabled || s_selection;
  const char *source = s_selection ? "mod" : "default";
  if (s_config >= 0) {
    source = "config";
    on = s_config != 0;
  }
  const char *env = platform_getenv("KESTRIX_TIER2_CAPTURE");
  if (!env)
    env = platform_getenv("KESTRIX_TIER2");
  bool envDecided = false;
  if (env) {
    char lower[8];
    int v = parse_bool(env, lower, sizeof lower);
    if (v == -1)
      fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", lower);
    if (v >= 0) {
      source = "environment";
      on = v != 0;
      envDecided = true;
    }
  }
  if (!envDecided) {
    const char *journal = platform_getenv("KESTRIX_TIER2_JOURNAL");
    if (journal && strcmp(journal, "0") != 0) {
      source = "journal environment";
      on = true;
    }
  }
  if (s_launch >= 0) {
    source = "launch";
    on = s_launch != 0;
  }
  bool wasOn = g_tier2_capture_active != 0;
  // The hook and flush run before g_tier2_capture_active is cleared, so a checkpoint that needs
  // capture to be active can still be written.
  if (wasOn && !on) {
    if (s_checkpoint_hook)
      s_checkpoint_hook();
    flush_journal();
  }
  // Paths settled while capture was off never created directories, so they are settled again.
  if (on && s_paths_ready && s_paths_disabled)
    s_paths_ready = false;
  if (on)
    start_executable_digest();
  s_source = source;
  g_tier2_capture_active = on ? 1 : 0;
  s_initialized = true;
}

void ensure_decided() {
  if (!s_initialized)
    decide();
}

void sanitize_title(const char *title, char *out, size_t maxChars) {
  size_t n = 0;
  for (; title[n] && n < maxChars; n++) {
    unsigned char c = (unsigned char)title[n];
    out[n] = (isalnum(c) || c == '-') ? (char)c : '_';
  }
  out[n] = 0;
}

void paths_failed() {
  s_manifest[0] = 0;
  s_journal_path[0] = 0;
  s_journal_failed = 1;
  fprintf(stderr, "[coverage] cannot create capture directory/path\n");
}

// Runs once until s_paths_ready is cleared by decide() or tier2_capture_set_identity. Example:
// title "Super Game" gives clean "Super_Game" and an id like "Super_Game_<seconds>_p<pid>_s1".
void settle_paths(const char *title) {
  if (s_paths_ready)
    return;
  ensure_decided();
  s_paths_ready = true;
  // With capture off, paths are still computed but no directories are created.
  bool on = g_tier2_capture_active != 0;
  s_paths_disabled = !on;
  if (on)
    finish_executable_digest();
  // A new identity gets a fresh chance at its journal.
  s_journal_failed = 0;
  char clean[80];
  // 79 characters plus the terminator fill clean[80].
  sanitize_title(title && *title ? title : "unknown", clean, 79);
  s_session++;
  snprintf(s_capture_id, sizeof s_capture_id, "%s_%lld_p%lld_s%u", clean, (long long)time(nullptr),
           (long long)platform_process_id(), s_session);

  const char *explicitManifest = platform_getenv("KESTRIX_TIER2_MANIFEST");
  int n;
  // Default manifest: <data dir or KESTRIX_COVERAGE_DIR>/kestrix-coverage/<title>/<capture
  // id>.json (the kestrix-coverage part is only added without a custom dir).
  if (!explicitManifest) {
    char dir[1024];
    const char *custom = platform_getenv("KESTRIX_COVERAGE_DIR");
    if (custom) {
      n = snprintf(dir, sizeof dir, "%s", custom);
    } else {
      char base[1024];
      if (!platform_user_dir(kUserDirData, base, sizeof base))
        snprintf(base, sizeof base, ".");
      n = snprintf(dir, sizeof dir, "%s/kestrix-coverage", base);
    }
    // A truncated path counts as a failure rather than writing somewhere unintended.
    if (n < 0 || n >= (int)sizeof dir)
      return paths_failed();
    char titleDir[1024];
    n = snprintf(titleDir, sizeof titleDir, "%s/%s", dir, clean);
    if (n < 0 || n >= (int)sizeof titleDir)
      return paths_failed();
    if (on && (!platform_make_dirs(dir) || !platform_make_dirs(titleDir)))
      return paths_failed();
    n = snprintf(s_manifest, sizeof s_manifest, "%s/%s.json", titleDir, s_capture_id);
  } else if (s_preserve_explicit) {
    // One-time unique name, so the checkpoint that could not be archived is not overwritten.
    s_preserve_explicit = false;
    n = snprintf(s_manifest, sizeof s_manifest, "%s.%s.json", explicitManifest, s_capture_id);
  } else {
    n = snprintf(s_manifest, sizeof s_manifest, "%s", explicitManifest);
  }
  if (n < 0 || n >= (int)sizeof s_manifest)
    return paths_failed();

  // Without an explicit journal, the manifest's ".json" becomes ".jsonl": "/d/a.json" gives
  // "/d/a.jsonl" and "/d/a" gives "/d/a.jsonl".
  const char *journal = platform_getenv("KESTRIX_TIER2_JOURNAL");
  if (journal && strcmp(journal, "0") != 0) {
    n = snprintf(s_journal_path, sizeof s_journal_path, "%s", journal);
  } else {
    size_t len = strlen(s_manifest);
    if (len >= 5 && !strcmp(s_manifest + len - 5, ".json"))
      len -= 5;
    n = snprintf(s_journal_path, sizeof s_journal_path, "%.*s.jsonl", (int)len, s_manifest);
  }
  if (n < 0 || n >= (int)sizeof s_journal_path)
    return paths_failed();
  fprintf(stderr, "[coverage] %s (%s); export: %s\n", on ? "enabled" : "disabled", s_source, s_manifest);
}

char s_last_title[128] = "unknown";
// The title names the capture's directory; recording calls carry none, so they use the
// registered game's title (or the last one given).
const char *remember_title(const char *title) {
  // Fall back to the registered game's title; if that is missing too, the last stored title
  // (initially "unknown") is kept.
  if (!title || !*title)
    title = g_rtl_game_info && g_rtl_game_info->title ? g_rtl_game_info->title : nullptr;
  if (title && *title)
    snprintf(s_last_title, sizeof s_last_title, "%s", title);
  return s_last_title;
}

// A null fallback reason is written as "exact_entry_unavailable", and emulation comes from bit 2
// of the entry state.
void write_row(FILE *f, const Tier2Discovery *d) {
  fprintf(f,
          "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
          "\"site_kind\":\"%s\",\"fallback_reason\":\"%s\",\"observed_hits\":%llu,\"completed_hits\":%llu,"
          "\"yielded_hits\":%llu,\"pending_hits\":%llu,\"bail_hits\":%llu,\"sequence\":%llu,"
          "\"first_frame\":%d,\"last_frame\":%d}",
          (unsigned)d->site_pc24, (unsigned)d->target_pc24, entry_state_name(d->entry_state),
          (unsigned)((d->entry_state >> 2) & 1), site_kind_name(d->site_kind),
          d->fallback_reason ? d->fallback_reason : "exact_entry_unavailable",
          (unsigned long long)d->observed_hits, (unsigned long long)d->completed_hits,
          (unsigned long long)d->yielded_hits, (unsigned long long)d->pending_hits,
          (unsigned long long)d->bail_hits, (unsigned long long)d->sequence, (int)d->first_frame,
          (int)d->last_frame);
}

// Each journal line is one object: the shared header followed by a "row" member.
void journal_line(const Tier2Discovery *d) {
  const char *title = remember_title(nullptr);
  FILE *f = tier2_capture_journal(title);
  if (!f) {
    g_tier2_journal_failures++;
    return;
  }
  tier2_capture_write_header(f, title, true);
  fputs("\"row\":", f);
  write_row(f, d);
  fputs("}\n", f);
  if (ferror(f))
    g_tier2_journal_failures++;
}

// FNV-1a over the bytes, used to notice later changes in a RAM routine.
uint32_t fnv1a32(const uint8_t *data, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

// Work RAM is read directly: going through the guest bus would change the open-bus byte and the
// capture must never change the guest.
void read_ram_routine(uint32_t target24, uint8_t *out) {
  const uint8_t *ram = g_cpu.ram;
  uint32_t base = ((target24 >> 16) & 1) << 16;
  for (uint32_t i = 0; i < kTier2RamRoutineBytes; i++)
    out[i] = ram ? ram[base | ((target24 + i) & 0xFFFF)] : 0;
}

// Does nothing without an identity, so no manifest is written before tier2_capture_set_identity.
void checkpoint_default(const char *title) {
  if (!g_tier2_capture_active || !tier2_capture_has_identity())
    return;
  const char *path = tier2_capture_manifest_path(title);
  Tier2CoverageWriteManifest(path, title);
  if (verbose())
    fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

}  // namespace

// ---- settings ----

void tier2_capture_set_default_enabled(bool on) {
  s_default_enabled = on;
  decide();
}

void tier2_capture_configure(int exposed, int configValue, int launchValue) {
  s_exposed = exposed > 0;
  // Negative values mean unset; any other value is normalised to 0 or 1.
  s_config = configValue < 0 ? -1 : (configValue ? 1 : 0);
  s_launch = launchValue < 0 ? -1 : (launchValue ? 1 : 0);
  decide();
}

void tier2_capture_set_selection(bool on) {
  s_selection = on;
  decide();
}

bool tier2_capture_enabled(void) {
  ensure_decided();
  return g_tier2_capture_active != 0;
}
bool tier2_capture_exposed(void) { return s_exposed; }
const char *tier2_capture_setting_source(void) {
  ensure_decided();
  return s_source;
}
bool tier2_capture_has_identity(void) { return s_rom[0] != 0; }
// Pre-incremented, so the first sequence is 1; discoveries, journal rows and checkpoints share the
// counter.
uint64_t tier2_capture_next_sequence(void) { return ++s_sequence; }
uint64_t tier2_capture_dropped_costs(void) { return s_dropped_costs; }
int32_t tier2_capture_journal_failed(void) { return s_journal_failed; }
void tier2_capture_set_entry_probe(Tier2EntryProbe *probe) { s_entry_probe = probe; }
void tier2_capture_set_checkpoint_hook(Tier2CheckpointHook *hook) { s_checkpoint_hook = hook; }

// A missing probe, or one that returns null, gives the default reason.
const char *tier2_capture_entry_reason(uint32_t target24, int entryState) {
  const char *r = s_entry_probe ? s_entry_probe(target24, entryState) : nullptr;
  return r ? r : "exact_entry_unavailable";
}

// Closes the journal, archives an explicit manifest, clears the paths so the next access settles a
// new capture id, and drops the cost table. Discoveries survive; Tier2CoverageReset clears them. A
// null ROM digest leaves no identity.
void tier2_capture_set_identity(const char *romSha256, const char *moduleId, const char *programDigest,
                                const char *mapper) {
  if (s_journal) {
    if (fclose(s_journal) != 0) {
      fprintf(stderr, "[coverage] journal close failed\n");
      s_journal_failed = 1;
    }
    s_journal = nullptr;
  }
  const char *explicitManifest = platform_getenv("KESTRIX_TIER2_MANIFEST");
  // Only explicit manifests need archiving; default manifests already carry a unique capture id.
  if (s_rom[0] && s_paths_ready && s_manifest[0] && explicitManifest && platform_file_exists(s_manifest)) {
    char archive[1200];
    int n = snprintf(archive, sizeof archive, "%s.%s.previous.json", s_manifest, s_capture_id);
    if (n < 0 || n >= (int)sizeof archive || rename(s_manifest, archive) != 0) {
      fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", s_manifest);
      // The next settle_paths then writes to a suffixed name instead of the old file.
      s_preserve_explicit = true;
    }
  }
  s_paths_ready = false;
  s_manifest[0] = s_journal_path[0] = 0;
  free(s_costs);
  s_costs = nullptr;
  s_dropped_costs = 0;
  store_clean(s_rom, 64, romSha256);
  store_clean(s_module, 127, moduleId ? moduleId : "main");
  store_clean(s_program, 64, programDigest);
  store_clean(s_mapper, 31, mapper);
}

void tier2_capture_set_build_digest(const char *digest) { store_clean(s_build, 64, digest); }

const char *tier2_capture_manifest_path(const char *title) {
  settle_paths(remember_title(title));
  return s_manifest;
}
const char *tier2_capture_journal_path(const char *title) {
  settle_paths(remember_title(title));
  return s_journal_path;
}

// ---- recording ----

int32_t tier2_discover(uint32_t site24, uint32_t target24, uint8_t entryState, uint8_t kind, int marker) {
  if (!tier2_capture_enabled())
    return -1;
  if (!g_tier2_lookup) {
    g_tier2_lookup = (int32_t *)calloc(kLookupSlots, sizeof(int32_t));
    if (!g_tier2_lookup) {
      g_tier2_cov_overflow++;
      return -1;
    }
  }
  // All four key parts feed the start slot, masked to 17 bits.
  uint32_t slot = (site24 ^ (uint32_t)kind ^ ((uint32_t)entryState * 256u) ^ (target24 * 0x9E3779B1u)) & kLookupMask;
  int32_t index = -1;
  // Linear probing stops at the first empty slot (absent tuple) or at the matching tuple.
  for (uint32_t probes = 0; probes < kLookupSlots; probes++, slot = (slot + 1) & kLookupMask) {
    int32_t v = g_tier2_lookup[slot];
    if (v == 0)
      break;
    const Tier2Discovery &d = g_tier2_cov[v - 1];
    if (d.site_pc24 == site24 && d.target_pc24 == target24 && d.entry_state == entryState && d.site_kind == kind) {
      index = v - 1;
      break;
    }
  }
  if (index < 0) {
    // A new tuple takes the empty slot where probing stopped.
    if (g_tier2_lookup[slot] != 0 || g_tier2_cov_count >= kMaxDiscoveries) {
      g_tier2_cov_overflow++;
      return -1;
    }
    if (g_tier2_cov_count == g_tier2_cov_capacity) {
      // Capacity runs 256, 512, … up to the 65536 cap.
      int32_t capacity = g_tier2_cov_capacity ? g_tier2_cov_capacity * 2 : 256;
      Tier2Discovery *grown = (Tier2Discovery *)realloc(g_tier2_cov, (size_t)capacity * sizeof(Tier2Discovery));
      if (!grown) {
        g_tier2_cov_overflow++;
        return -1;
      }
      g_tier2_cov = grown;
      g_tier2_cov_capacity = capacity;
    }
    index = g_tier2_cov_count++;
    Tier2Discovery &d = g_tier2_cov[index];
    memset(&d, 0, sizeof d);
    d.site_pc24 = site24;
    d.target_pc24 = target24;
    d.entry_state = entryState;
    d.site_kind = kind;
    // The fallback reason is fixed when the tuple is first seen.
    d.fallback_reason = tier2_capture_entry_reason(target24, entryState & 3);
    d.first_frame = d.last_frame = current_frame();
    g_tier2_lookup[slot] = index + 1;
  }
  // Marker -1 opens a pending hit, which tier2_record later resolves; flag bit 0 journals only the
  // first pending hit.
  if (marker == -1) {
    Tier2Discovery &d = g_tier2_cov[index];
    d.pending_hits++;
    d.sequence = tier2_capture_next_sequence();
    if (!(d.flags & 1)) {
      d.flags |= 1;
      journal_line(&d);
    }
  }
  return index;
}

// A non-observed outcome resolves one pending hit (never below zero), and flag bit outcome+1
// journals the first occurrence of each outcome.
void tier2_record(uint32_t site24, uint32_t target24, uint8_t entryState, uint8_t kind, uint8_t outcome) {
  int32_t index = tier2_discover(site24, target24, entryState, kind, 0);
  if (index < 0)
    return;
  Tier2Discovery &d = g_tier2_cov[index];
  if (outcome == kTier2Observed) {
    d.observed_hits++;
  } else {
    if (d.pending_hits)
      d.pending_hits--;
    if (outcome == kTier2Yielded)
      d.yielded_hits++;
    else if (outcome == kTier2Completed)
      d.completed_hits++;
    else
      d.bail_hits++;
  }
  d.sequence = tier2_capture_next_sequence();
  d.last_frame = current_frame();
  // Every recorded tuple also feeds RAM-routine tracking, which ignores targets outside banks
  // 7E/7F.
  ram_routine_note(target24, site24, entryState);
  uint32_t bit = 1u << (outcome + 1);
  if (!(d.flags & bit)) {
    d.flags |= bit;
    journal_line(&g_tier2_cov[index]);
  }
}

// Routines are keyed by entry PC and entry state. Bytes are rechecked on the first 64 hits and
// then when hits is a multiple of 256 (256, 512, …), and any change marks the routine
// nondeterministic for good.
void ram_routine_note(uint32_t target24, uint32_t site24, uint8_t entryState) {
  uint8_t bank = (uint8_t)(target24 >> 16);
  if (bank != 0x7E && bank != 0x7F)
    return;
  for (int32_t i = 0; i < g_ram_routine_count; i++) {
    Tier2RamRoutine &r = g_ram_routines[i];
    if (r.entry_pc24 != target24 || r.entry_state != entryState)
      continue;
    if (!r.nondeterministic && (r.hits < 64 || (r.hits & 0xFF) == 0)) {
      uint8_t bytes[kTier2RamRoutineBytes];
      read_ram_routine(target24, bytes);
      if (fnv1a32(bytes, sizeof bytes) != r.hash || r.length != 0)
        r.nondeterministic = true;
    }
    r.hits++;
    return;
  }
  if (g_ram_routine_count >= kTier2RamRoutineMax) {
    g_ram_routine_overflow++;
    return;
  }
  Tier2RamRoutine &r = g_ram_routines[g_ram_routine_count++];
  memset(&r, 0, sizeof r);
  r.entry_pc24 = target24;
  r.first_caller = site24;
  r.entry_state = entryState;
  read_ram_routine(target24, r.bytes);
  r.hash = fnv1a32(r.bytes, sizeof r.bytes);
  r.hits = 1;
  r.first_frame = current_frame();
}

// Up to 32 linear probes claim the first empty slot or the matching one; otherwise the sample is
// only counted as dropped. The table is allocated on first use and freed when the identity
// changes.
void tier2_capture_cpu_instruction(uint8_t processor, uint32_t pc24, uint8_t entryState, uint8_t e,
                                   uint32_t cycles) {
  if (!g_tier2_capture_active)
    return;
  if (!s_costs) {
    s_costs = (Tier2CostEntry *)calloc(kCostSlots, sizeof(Tier2CostEntry));
    if (!s_costs) {
      s_dropped_costs++;
      return;
    }
  }
  uint32_t slot = ((uint32_t)e + (uint32_t)processor * 97u + (uint32_t)entryState * 17u + pc24 * 0x9E3779B1u) &
                  (kCostSlots - 1);
  for (int probe = 0; probe < kCostProbes; probe++, slot = (slot + 1) & (kCostSlots - 1)) {
    Tier2CostEntry &c = s_costs[slot];
    if (!c.used) {
      c.used = true;
      c.pc24 = pc24;
      c.entry_state = entryState;
      c.e = e;
      c.processor = processor;
    } else if (c.pc24 != pc24 || c.entry_state != entryState || c.e != e || c.processor != processor) {
      continue;
    }
    c.instructions++;
    c.guest_cycles += cycles;
    return;
  }
  s_dropped_costs++;
}

// The main CPU is processor 0; the mask makes every 16384th instruction tick.
void tier2_capture_instruction(uint32_t pc24, uint8_t entryState, uint8_t e, uint32_t cycles) {
  tier2_capture_cpu_instruction(0, pc24, entryState, e, cycles);
  // A long interpreted stretch inside one frame still gets its periodic flush and checkpoint.
  if (g_tier2_capture_active && (++s_captured_instructions & 16383) == 0)
    Tier2CoverageTick();
}

// ---- writing ----

FILE *tier2_capture_journal(const char *title) {
  if (!tier2_capture_enabled() || s_journal_failed)
    return nullptr;
  if (s_journal)
    return s_journal;
  settle_paths(remember_title(title));
  if (s_journal_failed || !s_journal_path[0])
    return nullptr;
  s_journal = fopen(s_journal_path, "a");
  if (!s_journal) {
    fprintf(stderr, "[coverage] cannot open journal: %s\n", s_journal_path);
    s_journal_failed = 1;
    return nullptr;
  }
  if (!s_journal_buffer)
    s_journal_buffer = (char *)malloc(kJournalBuffer);
  if (s_journal_buffer)
    setvbuf(s_journal, s_journal_buffer, _IOFBF, kJournalBuffer);
  if (!s_close_registered) {
    s_close_registered = true;
    atexit(tier2_capture_close);
  }
  return s_journal;
}

void tier2_capture_flush(void) { flush_journal(); }

// Clearing s_journal makes the next tier2_capture_journal reopen the file for appending.
void tier2_capture_close(void) {
  if (!s_journal)
    return;
  if (fclose(s_journal) != 0) {
    fprintf(stderr, "[coverage] journal close failed\n");
    s_journal_failed = 1;
  }
  s_journal = nullptr;
}

// Writes only the opening brace and leading fields, ending in a comma, so the caller must add the
// remaining members and the closing brace.
void tier2_capture_write_header(FILE *f, const char *title, bool discovery) {
  settle_paths(remember_title(title));
  char clean[128];
  store_clean(clean, 127, title ? title : "unknown");
  fprintf(f,
          "{\"schema\":\"kestrix tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,"
          "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\","
          "\"build_digest\":\"%s\",\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
          discovery ? "discovery" : "coverage", s_capture_id, clean, (unsigned long long)s_sequence, s_rom,
          s_module, s_program, s_executable_digest, s_build, s_mapper);
}

// The test hook forces a failure with errno set to EIO.
int tier2_capture_replace(const char *tempPath, const char *finalPath) {
  if (s_fail_replace) {
    errno = EIO;
    return 0;
  }
  return platform_replace_file(tempPath, finalPath) ? 1 : 0;
}

void tier2_capture_fail_replace_for_test(bool fail) { s_fail_replace = fail; }
void tier2_capture_set_clock_for_test(int64_t (*seconds)(void)) { s_clock_for_test = seconds; }

// Writes two members ending in a comma; entry_mx is rebuilt from bits 1 and 0 of the entry state.
void tier2_capture_write_costs(FILE *f) {
  fprintf(f, "\"dropped_cost_samples\":%llu,\"costs\":[", (unsigned long long)s_dropped_costs);
  bool first = true;
  for (uint32_t i = 0; s_costs && i < kCostSlots; i++) {
    const Tier2CostEntry &c = s_costs[i];
    if (!c.used)
      continue;
    fprintf(f,
            "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
            "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
            first ? "" : ",", kProcessorNames[c.processor ? 1 : 0], (unsigned)c.pc24,
            (unsigned)((c.entry_state >> 1) & 1), (unsigned)(c.entry_state & 1), (unsigned)c.e,
            (unsigned long long)c.instructions, (unsigned long long)c.guest_cycles);
    first = false;
  }
  fputs("],", f);
}

// Writes to "<path>.tmp" and replaces the manifest only on success, so readers see either the old
// file or a complete new one.
void Tier2CoverageWriteManifest(const char *path, const char *title) {
  if (!g_tier2_capture_active || !path || !path[0])
    return;
  char temp[1100];
  int n = snprintf(temp, sizeof temp, "%s.tmp", path);
  if (n < 0 || n >= (int)sizeof temp)
    return;
  FILE *f = fopen(temp, "w");
  if (!f) {
    fprintf(stderr, "[coverage] cannot write checkpoint: %s\n", temp);
    return;
  }
  // The sequence is bumped before the header so this checkpoint records its own number.
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, false);
  fprintf(f,
          "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,\"journal_write_failures\":%llu,"
          "\"discoveries\":[",
          (long)interp_tier_hit_count(), (int)g_tier2_cov_count, (unsigned long long)g_tier2_cov_overflow,
          (unsigned long long)(g_tier2_journal_failures + (uint64_t)(s_journal_failed > 0 ? s_journal_failed : 0)));
  for (int32_t i = 0; i < g_tier2_cov_count; i++) {
    fputs(i == 0 ? "\n  " : ",\n  ", f);
    write_row(f, &g_tier2_cov[i]);
  }
  fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[", (unsigned long long)g_ram_routine_overflow);
  for (int32_t i = 0; i < g_ram_routine_count; i++) {
    const Tier2RamRoutine &r = g_ram_routines[i];
    // A recorded length is clamped to the snapshot size; without one, the whole snapshot is
    // written.
    unsigned likely = r.length ? (unsigned)r.length : (unsigned)kTier2RamRoutineBytes;
    if (likely > (unsigned)kTier2RamRoutineBytes)
      likely = kTier2RamRoutineBytes;
    fputs(i == 0 ? "\n  " : ",\n  ", f);
    fprintf(f,
            "{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
            "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
            "\"nondeterministic\":%s,\"bytes\":\"",
            (unsigned)r.entry_pc24, likely, r.length ? "true" : "false", (unsigned)r.hash,
            (unsigned long long)r.hits, (int)r.first_frame, (unsigned)r.first_caller,
            entry_state_name(r.entry_state), (unsigned)((r.entry_state >> 2) & 1),
            r.nondeterministic ? "true" : "false");
    for (unsigned b = 0; b < likely; b++)
      fprintf(f, "%02X", r.bytes[b]);
    fputs("\"}", f);
  }
  fputs("],", f);
  tier2_capture_write_costs(f);
  fputs("\"checkpoint_complete\":true}\n", f);
  bool ok = !ferror(f);
  if (fclose(f) != 0)
    ok = false;
  if (!ok || !tier2_capture_replace(temp, path)) {
    fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s\n", path);
    remove(temp);
  }
  // Flushing after the checkpoint keeps the journal at least as current as the manifest.
  flush_journal();
}

void Tier2CoverageWriteDefaultManifest(const char *title) { checkpoint_default(title); }

// Flushes the journal when the seconds value changes and checkpoints after five seconds. Example:
// the first tick at 100 sets the baseline, ticks at 101–104 only flush, and the tick at 105
// checkpoints and moves the baseline to 105.
void Tier2CoverageTick(void) {
  if (!g_tier2_capture_active)
    return;
  int64_t now = s_clock_for_test ? s_clock_for_test() : (int64_t)time(nullptr);
  if (s_last_checkpoint < 0)
    s_last_checkpoint = now;
  if (now != s_last_flush) {
    s_last_flush = now;
    flush_journal();
  }
  if (now - s_last_checkpoint >= 5) {
    checkpoint_default(remember_title(nullptr));
    s_last_checkpoint = now;
  }
}

// Writes a last checkpoint, then frees both tables together so no lookup index outlives the array.
// RAM routines are cleared by their count only.
void Tier2CoverageReset(void) {
  if (tier2_capture_has_identity() && g_tier2_capture_active)
    checkpoint_default(remember_title(nullptr));
  free(g_tier2_cov);
  g_tier2_cov = nullptr;
  free(g_tier2_lookup);
  g_tier2_lookup = nullptr;
  g_tier2_cov_count = g_tier2_cov_capacity = 0;
  g_tier2_journal_failures = 0;
  g_tier2_cov_overflow = 0;
  g_ram_routine_count = 0;
  g_ram_routine_overflow = 0;
  s_tier_hits = 0;
}

// Returns 1 when capture is off, 0 on failure. It overwrites the manifest with costs only and an
// empty discovery list.
int tier2_capture_write_cost_checkpoint(const char *title) {
  if (!g_tier2_capture_active)
    return 1;
  const char *path = tier2_capture_manifest_path(title);
  if (!path[0])
    return 0;
  char temp[1100];
  int n = snprintf(temp, sizeof temp, "%s.tmp", path);
  FILE *f = (n > 0 && n < (int)sizeof temp) ? fopen(temp, "w") : nullptr;
  if (!f) {
    g_tier2_journal_failures++;
    return 0;
  }
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, false);
  tier2_capture_write_costs(f);
  fputs("\"capture_scope\":\"instruction_costs_only\",\"discoveries\":[],\"checkpoint_complete\":true}\n", f);
  bool ok = !ferror(f);
  if (fclose(f) != 0)
    ok = false;
  if (!ok || !tier2_capture_replace(temp, path)) {
    remove(temp);
    g_tier2_journal_failures++;
    return 0;
  }
  return 1;
}

// External rows set exactly one of observed, bail or pending to 1: state >0, 0 or <0. Returns 1
// when capture is off.
int tier2_capture_append_discovery(const char *title, uint32_t site24, uint32_t target24, const char *entryMx,
                                   const char *siteKind, int state, int frame) {
  if (!tier2_capture_enabled())
    return 1;
  FILE *f = tier2_capture_journal(title);
  if (!f)
    return 0;
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, true);
  fprintf(f,
          "\"row\":{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"site_kind\":\"%s\","
          "\"observed_hits\":%d,\"bail_hits\":%d,\"pending_hits\":%d,\"first_frame\":%d,\"last_frame\":%d}}\n",
          (unsigned)site24, (unsigned)target24, entryMx ? entryMx : "", siteKind ? siteKind : "", state > 0 ? 1 : 0,
          state == 0 ? 1 : 0, state < 0 ? 1 : 0, frame, frame);
  return ferror(f) ? 0 : 1;
}

// ---- reports ----

void InterpExecutionShareGet(InterpExecutionShare *out) {
  if (!out)
    return;
  out->frame = current_frame();
  out->interp_insns = interp816_insns_total();
  out->interp_cycles = interp816_cycles_total();
  out->cpu_cycles = g_cpu.cycles;
  out->master_cycles = g_cpu.master_clock;
  out->interp_cycle_pct = 0;
  out->aot_cycle_pct = 0;
  if (g_cpu.cycles) {
    double pct = (double)out->interp_cycles * 100.0 / (double)g_cpu.cycles;
    out->interp_cycle_pct = pct > 100.0 ? 100.0 : pct;
    out->aot_cycle_pct = 100.0 - out->interp_cycle_pct;
  }
}

// Emits an indented member ending in a comma, for embedding in a larger JSON object.
void InterpExecutionShareDumpJson(FILE *f) {
  InterpExecutionShare s;
  InterpExecutionShareGet(&s);
  fprintf(f,
          "  \"execution_share\": {\"frame\": %d, \"interp_insns\": %llu, \"interp_cycles\": %llu, \"cpu_cycles\": "
          "%llu, \"master_cycles\": %llu, \"interp_cycle_pct\": %.4f, \"aot_cycle_pct\": %.4f},\n",
          (int)s.frame, (unsigned long long)s.interp_insns, (unsigned long long)s.interp_cycles,
          (unsigned long long)s.cpu_cycles, (unsigned long long)s.master_cycles, s.interp_cycle_pct,
          s.aot_cycle_pct);
}

// Unlike the manifest, the failure count here omits the journal-failed flag.
void Tier2CoverageDumpJson(FILE *f) {
  fprintf(f,
          "  \"tier2_coverage\": {\n    \"total_tier_hits\": %ld,\n    \"distinct_sites\": %d,\n"
          "    \"overflowed_tuples\": %llu,\n    \"journal_write_failures\": %llu,\n    \"discoveries\": [",
          (long)interp_tier_hit_count(), (int)g_tier2_cov_count, (unsigned long long)g_tier2_cov_overflow,
          (unsigned long long)g_tier2_journal_failures);
  for (int32_t i = 0; i < g_tier2_cov_count; i++) {
    fputs(i == 0 ? "\n      " : ",\n      ", f);
    write_row(f, &g_tier2_cov[i]);
  }
  fputs("\n    ]\n  },\n", f);
}

// Null output pointers are skipped.
void interp_tier2_stats(int32_t *count, uint64_t *completedTotal, uint64_t *bailTotal) {
  uint64_t completed = 0, bail = 0;
  for (int32_t i = 0; i < g_tier2_cov_count; i++) {
    completed += g_tier2_cov[i].completed_hits;
    bail += g_tier2_cov[i].bail_hits;
  }
  if (count)
    *count = g_tier2_cov_count;
  if (completedTotal)
    *completedTotal = completed;
  if (bailTotal)
    *bailTotal = bail;
}
