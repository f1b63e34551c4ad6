// features/snes_netplay.cpp: the netplay seat interface without a session behind it.
#include "features/snes_netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The default listening address is the loopback interface: a session layer only listens on every
// interface when the settings name the wildcard address.
static const char kDefaultBind[] = "127.0.0.1:7777";
// The default peer is the loopback port next to the default listening port.
static const char kDefaultPeer[] = "127.0.0.1:7778";

// Bounds of the numeric settings: the console takes at most eight controllers (through a
// multitap), and input delay and rollback prediction are counted in frames of at most a second.
constexpr int32_t kMaxSeats = 8;
constexpr int32_t kMaxFrames = 60;

// The only state this file keeps: whether a return to the lobby was requested.
static int32_t g_return_to_lobby_stub;

// The defaults give two seats, an input delay of 2 frames and mode 1 (rollback). input_player -1
// means the pad of the local slot.
void snes_netplay_config_defaults(SnesNetplayConfig *c) {
  if (!c) return;
  memset(c, 0, sizeof(*c));
  c->slot_count = 2;
  c->input_player = -1;
  c->input_delay = 2;
  c->mode = 1;
  c->session_id = 1;
  // snprintf always terminates the text, truncating it to fit.
  snprintf(c->bind_address, sizeof(c->bind_address), "%s", kDefaultBind);
  snprintf(c->peer_address, sizeof(c->peer_address), "%s", kDefaultPeer);
}

// An unset variable and an empty one are treated the same: both leave the setting unchanged.
static const char *Var(const char *name) {
  const char *v = getenv(name);
  return v && v[0] ? v : nullptr;
}

// Takes a long so that strtol results beyond int32 are clamped before they are narrowed.
static int32_t Clamp(long v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : (int32_t)v; }

// Copies an "address:port" text (at most 63 characters); a port outside 1..65535 is clamped.
static void CopyAddress(char dst[64], const char *src) {
  snprintf(dst, 64, "%s", src);
  // The last colon is used, so in a text with several colons only the part after the final one
  // counts as the port.
  char *colon = strrchr(dst, ':');
  if (!colon || !colon[1]) return;
  char *end = nullptr;
  unsigned long long port = strtoull(colon + 1, &end, 10);
  // A port with trailing non-digits or a sign is left as written.
  if (*end || colon[1] == '-' || colon[1] == '+') return;  // not a plain port number
  if (port >= 1 && port <= 65535) return;
  // Port 0 becomes 1 and anything above 65535 becomes 65535. Example: "host:70000" becomes
  // "host:65535".
  unsigned clamped = port < 1 ? 1u : 65535u;
  // The room left in the 64-byte buffer after the colon, so the rewritten port stays inside it.
  size_t room = 64 - (size_t)(colon + 1 - dst);
  snprintf(colon + 1, room, "%u", clamped);
}

void snes_netplay_apply_env(SnesNetplayConfig *c) {
  if (!c) return;
  const char *v;
  // Any value not starting with '0' turns netplay on; a value starting with '0' leaves the field
  // as it was.
  if ((v = Var("SNES_NETPLAY")) && v[0] != '0') c->enabled = 1;
  // Non-numeric text parses as 0 and is then clamped into range.
  if ((v = Var("SNES_NET_SLOT"))) c->local_slot = Clamp(strtol(v, nullptr, 10), 0, kMaxSeats - 1);
  if ((v = Var("SNES_NET_SLOTS"))) c->slot_count = Clamp(strtol(v, nullptr, 10), 1, kMaxSeats);
  if ((v = Var("SNES_NET_INPUT_PLAYER"))) c->input_player = Clamp(strtol(v, nullptr, 10), -1, kMaxSeats - 1);
  if ((v = Var("SNES_NET_DELAY"))) c->input_delay = Clamp(strtol(v, nullptr, 10), 0, kMaxFrames);
  // The session id is taken as parsed, without a range check.
  if ((v = Var("SNES_NET_SESSION_ID"))) c->session_id = (uint32_t)strtoul(v, nullptr, 10);
  if ((v = Var("SNES_NET_BIND"))) CopyAddress(c->bind_address, v);
  if ((v = Var("SNES_NET_PEER"))) CopyAddress(c->peer_address, v);
  if ((v = Var("SNES_RB_PREDICTION"))) c->rollback_prediction = Clamp(strtol(v, nullptr, 10), 0, kMaxFrames);
  // Only "rollback" or "rb" select mode 1; any other non-empty text selects 0.
  if ((v = Var("SNES_NET_MODE"))) c->mode = !strcmp(v, "rollback") || !strcmp(v, "rb") ? 1 : 0;
  if ((v = Var("SNES_NET_TRANSPORT"))) {
    // An unrecognized transport name leaves the field unchanged.
    if (!strcmp(v, "ice") || !strcmp(v, "ICE")) c->transport = 1;
    else if (!strcmp(v, "lan") || !strcmp(v, "LAN")) c->transport = 2;
  }
}

void snes_netplay_request_return_to_lobby(void) { g_return_to_lobby_stub = 1; }
void snes_netplay_clear_return_to_lobby(void) { g_return_to_lobby_stub = 0; }
int32_t snes_netplay_return_to_lobby_requested(void) { return g_return_to_lobby_stub; }

// With no session behind it, each query answers as single-player play does.
int32_t snes_netplay_active(void) { return 0; }
int32_t snes_netplay_is_running(void) { return 0; }
int32_t snes_netplay_is_host(void) { return 0; }
int32_t snes_netplay_is_spectator(void) { return 0; }
int32_t snes_netplay_local_slot(void) { return -1; }
int32_t snes_netplay_slot_count(void) { return 2; }
int32_t snes_netplay_input_player(void) { return 0; }
int32_t snes_netplay_input_delay(void) { return 2; }
const char *snes_netplay_transport_name(void) { return "none"; }
// Starting always fails with -1.
int32_t snes_netplay_start(const SnesNetplayConfig *) { return -1; }
int32_t snes_netplay_poll_admit(void) { return 1; }
int32_t snes_netplay_rollback_active(void) { return 0; }
int32_t snes_netplay_quiesced(void) { return 0; }
int32_t snes_netplay_draining(void) { return 0; }
int32_t snes_netplay_ice_failed(void) { return 0; }
int32_t snes_netplay_sim_tick(void) { return 0; }
int32_t snes_netplay_frames_finished(void) { return 0; }
int32_t snes_netplay_connect_timed_out(void) { return 0; }
int32_t snes_netplay_needs_local_sample(void) { return 0; }
int32_t snes_netplay_input_desync(void) { return 0; }
int32_t snes_netplay_peer_disconnected(void) { return 0; }
int32_t snes_netplay_remote_lead(void) { return 0; }
int32_t snes_netplay_published_inputs(void) { return 0; }
int32_t snes_netplay_active_mask(void) { return 0; }
int32_t snes_netplay_refusal(void) { return 0; }
int32_t snes_netplay_menu_open(void) { return 0; }
int32_t snes_netplay_menu_paused(void) { return 0; }
int32_t snes_netplay_menu_ready(void) { return 0; }
int32_t snes_netplay_menu_idle(void) { return 0; }
int32_t snes_netplay_menu_save(int32_t) { return 0; }
int32_t snes_netplay_menu_load(int32_t) { return 0; }
int32_t snes_netplay_menu_close(void) { return 0; }
int32_t snes_netplay_request_save(int32_t) { return 0; }
int32_t snes_netplay_request_load(int32_t) { return 0; }
int32_t snes_netplay_state_barrier(void) { return 0; }
void snes_netplay_set_profile_caps(uint32_t) {}
void snes_netplay_set_sync_byte_hooks(uint8_t (*)(uint32_t), void (*)(uint32_t, uint8_t)) {}
void snes_netplay_shutdown(void) {}
void snes_netplay_connect_wait_reset(void) {}
void snes_netplay_stage_local(uint32_t) {}
void snes_netplay_pump(void) {}
void snes_netplay_apply_host_sync(void) {}
void snes_netplay_finish_frame(void) {}
void snes_netplay_menu_cursor(int32_t) {}
void snes_netplay_diag_tick(void) {}
void snes_netplay_log_peer_disconnect(void) {}
void snes_netplay_note_slow_operation(const char *, double) {}
