// The netplay seat interface: the settings' defaults, the variables that override them (with the
// bounds on ports and sizes), and the fixed single-player answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "features/snes_netplay.h"

namespace {

// Every environment variable the tests below set is listed here, so clearing this list returns the
// process environment to having none of them.
const char *const kVars[] = {"SNES_NETPLAY",       "SNES_NET_SLOT", "SNES_NET_SLOTS",    "SNES_NET_INPUT_PLAYER",
                             "SNES_NET_DELAY",     "SNES_NET_SESSION_ID", "SNES_NET_BIND", "SNES_NET_PEER",
                             "SNES_RB_PREDICTION", "SNES_NET_MODE", "SNES_NET_TRANSPORT"};

class Netplay : public testing::Test {
 protected:
  // Clearing in both SetUp and TearDown means no variable set by one test can reach the next.
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char *v : kVars) unsetenv(v);
  }
};

TEST_F(Netplay, DefaultsWithNoVariables) {
  SnesNetplayConfig c;
  // The 0xA5 fill makes any byte the defaults leave unwritten read as nonzero, so the zero checks
  // on the reserved fields and the text tail below prove the defaults write them.
  memset(&c, 0xA5, sizeof(c));
  snes_netplay_config_defaults(&c);
  snes_netplay_apply_env(&c);
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.local_slot, 0);
  EXPECT_EQ(c.slot_count, 2);
  EXPECT_EQ(c.reserved0[0], 0);
  EXPECT_EQ(c.reserved0[1], 0);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_EQ(c.input_delay, 2);
  EXPECT_EQ(c.rollback_prediction, 0);
  EXPECT_EQ(c.mode, 1);
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_STREQ(c.bind_address, "127.0.0.1:7777") << "listening on loopback unless the wildcard is asked for";
  EXPECT_STREQ(c.peer_address, "127.0.0.1:7778");
  EXPECT_EQ(c.transport, 0);
  for (uint8_t b : c.reserved1) EXPECT_EQ(b, 0);
  // The default text is only 14 characters, so a zero at index 63 shows the defaults clear the
  // whole buffer and not just the bytes up to the terminator.
  EXPECT_EQ(c.bind_address[63], 0) << "the tail of the text is zeroed";
  // Both calls take a null config; the test only needs them to return without touching memory.
  snes_netplay_config_defaults(nullptr);
  snes_netplay_apply_env(nullptr);
}

TEST_F(Netplay, VariableTable) {
  struct Case {
    const char *name, *var, *value;
    // A pointer to member lets one loop read whichever int32_t field a row names, through
    // cfg.*c.field.
    int32_t SnesNetplayConfig::*field;
    int32_t want;
  };
  // Worked outcomes: "yes" turns netplay on while "0", "0x1" and an empty value leave it off; a
  // slot of 99 becomes 7 even though slot_count is 2 here; slots clamp to 1..8; the input player
  // stops at -1; the delay clamps to 0..60 and text that is not a number gives 0; any mode text
  // other than "rb" or "rollback" gives 0 although the default is 1; transport accepts "ice" in
  // either case but "LAN" only in upper case.
  const Case cases[] = {
      {"netplay 0 stays off", "SNES_NETPLAY", "0", &SnesNetplayConfig::enabled, 0},
      {"netplay 0x stays off", "SNES_NETPLAY", "0x1", &SnesNetplayConfig::enabled, 0},
      {"netplay yes", "SNES_NETPLAY", "yes", &SnesNetplayConfig::enabled, 1},
      {"netplay empty is unset", "SNES_NETPLAY", "", &SnesNetplayConfig::enabled, 0},
      {"slot", "SNES_NET_SLOT", "1", &SnesNetplayConfig::local_slot, 1},
      {"slot above the seats", "SNES_NET_SLOT", "99", &SnesNetplayConfig::local_slot, 7},
      {"negative slot", "SNES_NET_SLOT", "-4", &SnesNetplayConfig::local_slot, 0},
      {"slots", "SNES_NET_SLOTS", "4", &SnesNetplayConfig::slot_count, 4},
      {"slots 0", "SNES_NET_SLOTS", "0", &SnesNetplayConfig::slot_count, 1},
      {"slots huge", "SNES_NET_SLOTS", "100000", &SnesNetplayConfig::slot_count, 8},
      {"input player", "SNES_NET_INPUT_PLAYER", "3", &SnesNetplayConfig::input_player, 3},
      {"input player below -1", "SNES_NET_INPUT_PLAYER", "-9", &SnesNetplayConfig::input_player, -1},
      {"delay", "SNES_NET_DELAY", "5", &SnesNetplayConfig::input_delay, 5},
      {"delay negative", "SNES_NET_DELAY", "-1", &SnesNetplayConfig::input_delay, 0},
      {"delay beyond a second", "SNES_NET_DELAY", "600", &SnesNetplayConfig::input_delay, 60},
      {"delay not a number", "SNES_NET_DELAY", "abc", &SnesNetplayConfig::input_delay, 0},
      {"prediction", "SNES_RB_PREDICTION", "7", &SnesNetplayConfig::rollback_prediction, 7},
      {"mode rb", "SNES_NET_MODE", "rb", &SnesNetplayConfig::mode, 1},
      {"mode rollback", "SNES_NET_MODE", "rollback", &SnesNetplayConfig::mode, 1},
      {"mode rbx", "SNES_NET_MODE", "rbx", &SnesNetplayConfig::mode, 0},
      {"mode lockstep", "SNES_NET_MODE", "lockstep", &SnesNetplayConfig::mode, 0},
      {"transport ice", "SNES_NET_TRANSPORT", "ice", &SnesNetplayConfig::transport, 1},
      {"transport ICE", "SNES_NET_TRANSPORT", "ICE", &SnesNetplayConfig::transport, 1},
      {"transport LAN", "SNES_NET_TRANSPORT", "LAN", &SnesNetplayConfig::transport, 2},
      {"transport Lan leaves it", "SNES_NET_TRANSPORT", "Lan", &SnesNetplayConfig::transport, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty environment, so the previous row's variable cannot change this
    // row's result.
    Clear();
    setenv(c.var, c.value, 1);
    SnesNetplayConfig cfg;
    snes_netplay_config_defaults(&cfg);
    snes_netplay_apply_env(&cfg);
    EXPECT_EQ(cfg.*c.field, c.want);
  }
  // Netplay is never switched off by a later "0", and the session id is unsigned decimal.
  SnesNetplayConfig cfg;
  snes_netplay_config_defaults(&cfg);
  cfg.enabled = 1;
  setenv("SNES_NETPLAY", "0", 1);
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so this value only survives if
  // the whole unsigned range is parsed.
  setenv("SNES_NET_SESSION_ID", "4000000000", 1);
  snes_netplay_apply_env(&cfg);
  EXPECT_EQ(cfg.enabled, 1);
  EXPECT_EQ(cfg.session_id, 4000000000u);
}

// Worked outcomes: ports clamp to 1..65535, so 65536 and the overlong digit run give 65535 and 0
// gives 1. A non-numeric port and text with no colon are kept as they are.
TEST_F(Netplay, AddressesAreCutAndTheirPortsBounded) {
  struct Case { const char *value, *want; };
  const Case cases[] = {
      {"0.0.0.0:7777", "0.0.0.0:7777"},
      {"192.168.1.4:65535", "192.168.1.4:65535"},
      {"192.168.1.4:65536", "192.168.1.4:65535"},
      {"192.168.1.4:0", "192.168.1.4:1"},
      {"192.168.1.4:999999999999999999999", "192.168.1.4:65535"},
      {"host.example:http", "host.example:http"},
      {"nohostport", "nohostport"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    // No Clear is needed between rows, because setenv with overwrite 1 replaces both variables
    // each time.
    setenv("SNES_NET_BIND", c.value, 1);
    setenv("SNES_NET_PEER", c.value, 1);
    SnesNetplayConfig cfg;
    snes_netplay_config_defaults(&cfg);
    snes_netplay_apply_env(&cfg);
    EXPECT_STREQ(cfg.bind_address, c.want);
    EXPECT_STREQ(cfg.peer_address, c.want);
  }
  // 100 characters are cut to the first 63, and strlen of 63 shows the result is still terminated
  // inside the buffer.
  std::string longText(100, 'a');
  setenv("SNES_NET_BIND", longText.c_str(), 1);
  SnesNetplayConfig cfg;
  snes_netplay_config_defaults(&cfg);
  snes_netplay_apply_env(&cfg);
  EXPECT_EQ(strlen(cfg.bind_address), 63u);
  EXPECT_EQ(std::string(cfg.bind_address), longText.substr(0, 63));
}

// With no session, the getters give fixed answers. Some differ from the config defaults:
// local_slot is -1 and input_player is 0, where the config holds 0 and -1.
TEST_F(Netplay, FixedAnswersOfTheInactiveSeat) {
  EXPECT_EQ(snes_netplay_active(), 0);
  EXPECT_EQ(snes_netplay_is_running(), 0);
  EXPECT_EQ(snes_netplay_is_host(), 0);
  EXPECT_EQ(snes_netplay_is_spectator(), 0);
  EXPECT_EQ(snes_netplay_local_slot(), -1);
  EXPECT_EQ(snes_netplay_slot_count(), 2);
  EXPECT_EQ(snes_netplay_input_player(), 0);
  EXPECT_EQ(snes_netplay_input_delay(), 2);
  EXPECT_STREQ(snes_netplay_transport_name(), "none");
  SnesNetplayConfig cfg;
  snes_netplay_config_defaults(&cfg);
  cfg.enabled = 1;
  // Even an enabled config is refused with -1, and no session becomes active afterwards.
  EXPECT_EQ(snes_netplay_start(&cfg), -1);
  EXPECT_EQ(snes_netplay_active(), 0) << "no session after a start";
  // poll_admit is the one query here expected to answer 1 without a session.
  EXPECT_EQ(snes_netplay_poll_admit(), 1);
  // All these queries share the int32_t(void) signature, so one table and one loop can check that
  // each returns 0.
  int32_t (*const zeros[])(void) = {
      snes_netplay_rollback_active, snes_netplay_quiesced,         snes_netplay_draining,
      snes_netplay_ice_failed,      snes_netplay_sim_tick,         snes_netplay_frames_finished,
      snes_netplay_connect_timed_out, snes_netplay_needs_local_sample, snes_netplay_input_desync,
      snes_netplay_peer_disconnected, snes_netplay_remote_lead,     snes_netplay_published_inputs,
      snes_netplay_active_mask,     snes_netplay_refusal,          snes_netplay_menu_open,
      snes_netplay_menu_paused,     snes_netplay_menu_ready,       snes_netplay_menu_idle,
      snes_netplay_menu_close,      snes_netplay_state_barrier};
  for (auto f : zeros) EXPECT_EQ(f(), 0);
  EXPECT_EQ(snes_netplay_menu_save(3), 0);
  EXPECT_EQ(snes_netplay_menu_load(3), 0);
  EXPECT_EQ(snes_netplay_request_save(1), 0);
  EXPECT_EQ(snes_netplay_request_load(1), 0);
  // These calls return nothing; they are made to show they run without a session, and the session
  // stays inactive after shutdown.
  snes_netplay_menu_cursor(4);
  snes_netplay_pump();
  snes_netplay_shutdown();
  EXPECT_EQ(snes_netplay_active(), 0);
}

TEST_F(Netplay, ReturnToLobbyFlag) {
  // The fixture only resets environment variables, not this flag, so it is cleared first to start
  // from a known value.
  snes_netplay_clear_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
  snes_netplay_request_return_to_lobby();
  // Shutdown does not reset the request; only the explicit clear below does.
  snes_netplay_shutdown();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 1);
  snes_netplay_clear_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
}

}  // namespace
