// title/quirn_cheats.cpp: the cheats of the five games of the combination cartridge.
#include "title/quirn_cheats.h"

#include <cstring>

#include "host/sha256.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "title/quirn_main.h"

// The expected dump's SHA-256 is the same build setting the entry point checks against.
#ifndef KESTRIX_ROM_SHA256
#define KESTRIX_ROM_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
// Expected converts this to bytes once, and Gate compares those bytes with the cartridge's digest.
static const char kExpectedHex[] = KESTRIX_ROM_SHA256;
static_assert(sizeof(kExpectedHex) == 65, "KESTRIX_ROM_SHA256 must be 64 hexadecimal digits");

// Gate accepts only a ROM of exactly this size, before any hashing.
constexpr uint32_t kRomSize = 0x280000;
constexpr int kKinds = 4;
constexpr int kGames = 5;

// One flag per game 1..5 and cheat kind, in the layout that Flag computes. Only quirn_cheats_reset
// clears them.
static uint8_t enabled[kGames * kKinds];
// checked_cart and checked_rom are the Cart and ROM pointers of the last hash, and correct_cart
// holds that verdict. Gate hashes again only when either pointer changes.
static const Cart *checked_cart;
static const uint8_t *checked_rom;
static uint8_t correct_cart;
static uint8_t expected[32];
static bool expected_ready;

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any character that is not a hex digit counts as 0.
  return 0;
}

static const uint8_t *Expected(void) {
  if (!expected_ready) {
    // Digit 2i is the high nibble and digit 2i + 1 the low nibble of byte i.
    for (int i = 0; i < 32; i++) expected[i] = (uint8_t)(HexValue(kExpectedHex[2 * i]) << 4 | HexValue(kExpectedHex[2 * i + 1]));
    expected_ready = true;
  }
  return expected;
}

static void ClearCheck(void) {
  checked_cart = nullptr;
  checked_rom = nullptr;
  correct_cart = 0;
}

// The running game's index (0..10) when every cheat condition outside the scene holds, else -1.
static int Gate(void) {
  const Cart *cart = g_snes ? g_snes->cart : nullptr;
  // A missing or wrongly sized ROM also drops the cached verdict, so a later cartridge is hashed
  // even if it reuses the same pointers.
  if (!cart || !cart->rom || cart->romSize != kRomSize) {
    ClearCheck();
    return -1;
  }
  // The full 0x280000-byte image is hashed only here, when the cart or its ROM buffer is new to
  // the cache.
  if (cart != checked_cart || cart->rom != checked_rom) {
    uint8_t digest[32];
    sha256_compute(cart->rom, kRomSize, digest);
    checked_cart = cart;
    checked_rom = cart->rom;
    correct_cart = memcmp(digest, Expected(), 32) == 0;
  }
  if (!correct_cart) return -1;
  // The shell keeps a flag at save-RAM offset 0x1FF2; while it is set the games' counters are not
  // the player's to change.
  if (!g_sram || g_sram_size <= 0x1FF2 || g_sram[0x1FF2] != 0) return -1;
  int game = quirn_combo_game(g_ram, sizeof(g_ram));
  // The shell (0) passes the gate, but Applies and Flag give it no cheat.
  return game >= 0 && game <= 10 ? game : -1;
}

static inline uint8_t Ram(uint32_t a) { return g_ram[a]; }

static bool TimerDigitsValid(uint32_t first) {
  uint8_t a = Ram(first), b = Ram(first + 1), c = Ram(first + 2);
  // Three bytes of at most 9 each, not all zero. For example, 0,0,0 and 1,10,0 both fail, and the
  // timer cheat is then not offered.
  return a <= 9 && b <= 9 && c <= 9 && (a | b | c) != 0;
}

static bool InScene(int game) {
  switch (game) {
    case 2:
    // Indices 2 and 4 share one set of addresses here and in every switch below.
    case 4: return Ram(0x0770) == 1 && Ram(0x0772) == 3;
    case 6: return Ram(0x0100) == 0xC0 && Ram(0x0217) == 0x80 && (Ram(0x0775) & 7) == 1;
    case 8: {
      uint8_t mode = Ram(0x0100), area = Ram(0x070A);
      // The masked test accepts modes 0x80 and 0xA0.
      bool modeOk = (mode & 0xDF) == 0x80 || mode == 0xC0 || mode == 0x95;
      // Byte 0x0726 must be 0 or 1 because the lives cheat adds it to 0x0736, reaching 0x0736 or
      // 0x0737.
      return modeOk && area >= 1 && area <= 14 && area != 7 && Ram(0x0726) <= 1;
    }
    case 10: return Ram(0x0100) == 0x14;
    default: return false;
  }
}

static bool Game5Calm(void) { return Ram(0x0071) == 0 && Ram(0x1493) == 0 && Ram(0x1434) == 0; }

// Whether the kind applies to this game in its current scene.
static bool Applies(int game, int kind) {
  // Every kind first needs the game's scene test, so a game outside its scene has no cheat at all.
  if (kind < 0 || kind >= kKinds || !InScene(game)) return false;
  switch (game) {
    case 2:
    case 4:
      if (kind == kQuirnCheatLives) return true;
      if (kind == kQuirnCheatTimer) return Ram(0x000F) == 8 && TimerDigitsValid(0x07E9);
      if (kind == kQuirnCheatStar) return Ram(0x000F) == 8;
      return false;
    // Index 6 has every kind but the timer; the other games have every kind but hearts.
    case 6: return kind != kQuirnCheatTimer;
    case 8:
      if (kind == kQuirnCheatLives) return true;
      if (kind == kQuirnCheatTimer) return Ram(0x0559) == 0 && TimerDigitsValid(0x05EE);
      if (kind == kQuirnCheatStar) return Ram(0x0559) == 0;
      return false;
    case 10:
      if (kind == kQuirnCheatLives) return true;
      if (kind == kQuirnCheatTimer) return Game5Calm() && TimerDigitsValid(0x0F31);
      if (kind == kQuirnCheatStar) return Game5Calm();
      return false;
    default: return false;
  }
}

// Flags exist for games 1..5 (even indices 2..10) only; the shell has none.
static uint8_t *Flag(int game, int kind) {
  if (game < 2 || game > 10 || (game & 1) || kind < 0 || kind >= kKinds) return nullptr;
  // Example: game index 6 with kind 3 gives slot (3 - 1) * 4 + 3 = 11.
  return &enabled[(game / 2 - 1) * kKinds + kind];
}

bool quirn_cheats_supported(int kind) {
  int game = Gate();
  return game >= 0 && Applies(game, kind);
}

bool quirn_cheats_get(int kind) {
  int game = Gate();
  if (game < 0 || !Applies(game, kind)) return false;
  const uint8_t *flag = Flag(game, kind);
  return flag && *flag;
}

void quirn_cheats_set(int kind, bool on) {
  int game = Gate();
  if (game < 0 || !Applies(game, kind)) return;
  // A flag keeps its value while the game leaves the scene; quirn_cheats_after_frame writes only
  // once Applies holds again.
  if (uint8_t *flag = Flag(game, kind)) *flag = on ? 1 : 0;
}

static void RaiseTo(uint32_t a, uint8_t floor) {
  // Only raises the byte; a higher value is left alone.
  if (g_ram[a] < floor) g_ram[a] = floor;
}

static void LivesToNine(uint32_t a) {
  // Values of 8 or less become 9; anything above 8 is kept.
  if (g_ram[a] <= 8) g_ram[a] = 9;
}

void quirn_cheats_after_frame(void) {
  int game = Gate();
  if (game < 0) return;
  for (int kind = 0; kind < kKinds; kind++) {
    const uint8_t *flag = Flag(game, kind);
    // Applies is checked again every frame, so a switched-on cheat writes only in scenes where its
    // counters mean what it expects.
    if (!flag || !*flag || !Applies(game, kind)) continue;
    switch (game) {
      case 2:
      case 4:
        // Lives and star are raised to a floor, while the timer byte is overwritten every frame.
        if (kind == kQuirnCheatLives) LivesToNine(0x075A);
        else if (kind == kQuirnCheatTimer) g_ram[0x078F] = 24;
        else if (kind == kQuirnCheatStar) RaiseTo(0x07AF, 16);
        break;
      case 6:
        if (kind == kQuirnCheatLives) LivesToNine(0x04EE);
        else if (kind == kQuirnCheatHearts) {
          uint8_t containers = Ram(0x04C4);
          // This applies only with at most 2 containers and a full low nibble. For example, 2
          // containers raise byte 0x04C3 to at least 0x3F.
          if (containers <= 2 && (Ram(0x04C3) & 0x0F) == 0x0F) RaiseTo(0x04C3, (uint8_t)(((containers + 1) << 4) | 0x0F));
        } else if (kind == kQuirnCheatStar) RaiseTo(0x04E1, 32);
        break;
      case 8:
        if (kind == kQuirnCheatLives) LivesToNine(0x0736u + Ram(0x0726));
        else if (kind == kQuirnCheatTimer) g_ram[0x05F1] = 40;
        else if (kind == kQuirnCheatStar) RaiseTo(0x0553, 64);
        break;
      case 10:
        if (kind == kQuirnCheatLives) LivesToNine(0x0DBE);
        else if (kind == kQuirnCheatTimer) g_ram[0x0F30] = 40;
        else if (kind == kQuirnCheatStar) RaiseTo(0x1490, 32);
        break;
      default: break;
    }
  }
}

void quirn_cheats_reset(void) {
  // ClearCheck makes the next Gate hash the cartridge again.
  memset(enabled, 0, sizeof(enabled));
  ClearCheck();
}
