// host/variants.h: content variants of one cartridge. Each variant names the generated program
// module that runs it, its own save directory, a group of related variants and up to three save
// profiles. The registry holds the title's builtin variants and those a content package declares;
// one is activated for the launched ROM, the last choice is remembered in
// "<save root>/variants/last-selection.txt", and an in-game banner lets the player browse the
// variants of the active group and pick one and a profile.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/generic_frame_driver.h"

struct RtlGameInfo;
struct SnesProgramModule;

enum { kVariantMax = 32, kVariantBindingMax = 16, kVariantProfiles = 3 };

struct SnesContentVariant {
  char id[64];  // unique in the registry
  char display_name[64];
  char module_id[64];
  char save_dir[64];
  char profile_group[64];
  int32_t order;  // sort key within the group
  uint32_t selector_trigger;
  uint32_t trigger_address;  // work-RAM offset, 0 to 0x1FFFF
  uint8_t trigger_value;     // the banner shows while the byte there equals it
  BootPolicy boot_policy;
  // A declaration handed to snes_variant_register_declared ends here.
  uint32_t builtin;
  uint32_t supported;
  char status[160];
  const SnesProgramModule *module;
};

// Registry.
const SnesContentVariant *snes_variant_register_builtin(const char *id, const char *displayName, const char *moduleId,
                                                        const char *profileGroup, int32_t order,
                                                        uint32_t selectorTrigger, uint32_t triggerAddress,
                                                        uint8_t triggerValue);
const SnesContentVariant *snes_variant_register_declared(const SnesContentVariant *declaration);
void snes_variant_clear_declared(void);
uint32_t snes_variant_count(void);
const SnesContentVariant *snes_variant_at(uint32_t index);
const SnesContentVariant *snes_variant_find(const char *id);
const SnesContentVariant *snes_variant_active(void);
int snes_variant_active_profile(void);
void snes_variant_bind_game_info(const char *moduleId, const RtlGameInfo *info);
const RtlGameInfo *snes_variant_game_info_for(const SnesContentVariant *variant);
void snes_variant_refresh(void);
bool snes_variant_save_root(const SnesContentVariant *variant, int profile, const char *saveRoot, char *buffer,
                            size_t capacity);
bool snes_variant_load_last_selection(const char *saveRoot, char *buffer, size_t capacity, int *outProfile);
bool snes_variant_store_last_selection(const char *saveRoot, const SnesContentVariant *variant, int profile);
bool snes_variant_prepare(const char *id, int profile, const uint8_t *romData, size_t romSize,
                          const uint8_t **outData, size_t *outSize, bool *outOwned, char *message,
                          size_t messageCapacity);
// Creates every directory along the path ('/' or '\' separated) and the path itself.
bool mkdir_p(const char *path);

// Selector banner.
void snes_variant_selector_sync(void);
// Pad-1 buttons in PadState order; returns them without those the selector takes.
uint16_t snes_variant_selector_filter_input(uint16_t buttons, const uint8_t *workRam);
bool snes_variant_selector_visible(void);
int snes_variant_selector_highlight_index(void);
int snes_variant_selector_highlight_profile(void);
bool snes_variant_selector_take_switch(const SnesContentVariant **outVariant, int *outProfile);
void snes_variant_selector_draw(uint32_t *pixels, int pitchBytes, int width, int height);

// For tests: empties the registry, the bindings, the remembered base root and the selector.
void snes_variant_reset_for_tests(void);
