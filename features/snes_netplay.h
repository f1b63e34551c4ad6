// features/snes_netplay.h: the netplay seat interface through which the rest of the system would
// take part in a networked session. No networking stands behind it: no session ever starts, and
// every query answers as single-player play does. The settings record and the environment
// variables that fill it are kept for a session layer to use.
#pragma once
#include <cstdint>

struct SnesNetplayConfig {
  int32_t enabled;             // netplay requested
  int32_t local_slot;          // seat of this peer
  int32_t slot_count;          // seats in the session
  int32_t reserved0[2];
  int32_t input_player;        // pad this peer's local input drives; -1 = the local slot's
  int32_t input_delay;         // frames
  int32_t rollback_prediction; // frames
  int32_t mode;                // 1 rollback, 0 other
  uint32_t session_id;
  char bind_address[64];       // "address:port", zero-terminated
  char peer_address[64];
  int32_t transport;           // 0 none, 1 ICE, 2 LAN
  uint8_t reserved1[16];
};
static_assert(sizeof(SnesNetplayConfig) == 188, "the settings record's layout");

// Zeroes the record and stores the defaults (null: nothing).
void snes_netplay_config_defaults(SnesNetplayConfig *config);
// Overrides fields from the SNES_NET* variables that are set and not empty (null: nothing).
void snes_netplay_apply_env(SnesNetplayConfig *config);

void snes_netplay_request_return_to_lobby(void);
void snes_netplay_clear_return_to_lobby(void);
int32_t snes_netplay_return_to_lobby_requested(void);

int32_t snes_netplay_active(void);
int32_t snes_netplay_is_running(void);
int32_t snes_netplay_is_host(void);
int32_t snes_netplay_is_spectator(void);
int32_t snes_netplay_local_slot(void);
int32_t snes_netplay_slot_count(void);
int32_t snes_netplay_input_player(void);
int32_t snes_netplay_input_delay(void);
const char *snes_netplay_transport_name(void);
int32_t snes_netplay_start(const SnesNetplayConfig *config);
int32_t snes_netplay_poll_admit(void);
int32_t snes_netplay_rollback_active(void);
int32_t snes_netplay_quiesced(void);
int32_t snes_netplay_draining(void);
int32_t snes_netplay_ice_failed(void);
int32_t snes_netplay_sim_tick(void);
int32_t snes_netplay_frames_finished(void);
int32_t snes_netplay_connect_timed_out(void);
int32_t snes_netplay_needs_local_sample(void);
int32_t snes_netplay_input_desync(void);
int32_t snes_netplay_peer_disconnected(void);
int32_t snes_netplay_remote_lead(void);
int32_t snes_netplay_published_inputs(void);
int32_t snes_netplay_active_mask(void);
int32_t snes_netplay_refusal(void);
int32_t snes_netplay_menu_open(void);
int32_t snes_netplay_menu_paused(void);
int32_t snes_netplay_menu_ready(void);
int32_t snes_netplay_menu_idle(void);
int32_t snes_netplay_menu_save(int32_t slot);
int32_t snes_netplay_menu_load(int32_t slot);
int32_t snes_netplay_menu_close(void);
int32_t snes_netplay_request_save(int32_t slot);
int32_t snes_netplay_request_load(int32_t slot);
int32_t snes_netplay_state_barrier(void);
void snes_netplay_set_profile_caps(uint32_t caps);
void snes_netplay_set_sync_byte_hooks(uint8_t (*read)(uint32_t address), void (*write)(uint32_t address, uint8_t value));
void snes_netplay_shutdown(void);
void snes_netplay_connect_wait_reset(void);
void snes_netplay_stage_local(uint32_t input);
void snes_netplay_pump(void);
void snes_netplay_apply_host_sync(void);
void snes_netplay_finish_frame(void);
void snes_netplay_menu_cursor(int32_t slot);
void snes_netplay_diag_tick(void);
void snes_netplay_log_peer_disconnect(void);
void snes_netplay_note_slow_operation(const char *what, double milliseconds);
