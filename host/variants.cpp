/*
 * Keeps a fixed array of content variants: builtin ones registered by the title, and ones declared
 * by a package, which this build marks unsupported. snes_variant_prepare activates one. It builds
 * and creates the variant's save directory, then selects its program module, resets the frame
 * driver, registers its game info, points the runtime's save root at that directory and records
 * the choice on disk. Once per frame the selector rebuilds the active variant's group from the
 * registry, sorted by order. While the trigger byte in work RAM matches, it turns pad presses into
 * browsing and holds back the buttons it used. A chosen switch waits until
 * snes_variant_selector_take_switch collects it, and snes_variant_selector_draw paints the banner
 * from the same state.
 */
#include "host/variants.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "features/snes_overlay_draw.h"
#include "machine/rtl_game_info.h"
#include "machine/save_files.h"
#include "platform/fs.h"
#include "runtime/program_module.h"

namespace {

// Pad bits in PadState order. kPadMask keeps the twelve low bits, so higher bits never reach the
// edge or guard logic.
enum : uint16_t {
  kPadB = 1u << 0, kPadY = 1u << 1, kPadSelect = 1u << 2, kPadStart = 1u << 3, kPadUp = 1u << 4,
  kPadDown = 1u << 5, kPadLeft = 1u << 6, kPadRight = 1u << 7, kPadA = 1u << 8, kPadX = 1u << 9,
  kPadMask = 0x0FFF,
};
// Buttons the game does not see while the player looks at another variant (Select, L and R pass).
constexpr uint16_t kBrowseMask = kPadB | kPadY | kPadStart | kPadUp | kPadDown | kPadLeft | kPadRight | kPadA | kPadX;
constexpr size_t kBaseRootCapacity = 96;  // the runtime's save root holds at most 95 characters

// Links a module id to the game info given through snes_variant_bind_game_info. An entry whose
// info is null stays in the table but is skipped at lookup.
struct Binding {
  char module_id[64];
  const RtlGameInfo *info;
};

// s_active points into s_variants. s_base_root is empty until the first successful prepare and
// then stays fixed.
SnesContentVariant s_variants[kVariantMax];
uint32_t s_count;
SnesContentVariant *s_active;
int s_active_profile = 1;
char s_base_root[kBaseRootCapacity];
Binding s_bound[kVariantBindingMax];
uint32_t s_bound_count;

// Selector state. s_group points into s_variants and is rebuilt on every filtered frame. s_guard
// holds buttons the selector took; each stays hidden from the game until it is released. s_prev is
// last frame's buttons, used for press edges.
SnesContentVariant *s_group[kVariantMax];
int s_group_count;
int s_highlight;
bool s_visible;
int s_profile = 1;
uint16_t s_guard, s_prev;
uint32_t s_frame;
bool s_switch_pending;
const SnesContentVariant *s_switch_variant;
int s_switch_profile;

// snprintf cuts the text to capacity - 1 and terminates it; a null text becomes an empty string.
void copy_text(char *out, size_t capacity, const char *text) { snprintf(out, capacity, "%s", text ? text : ""); }

// Keeps a profile in 1..kVariantProfiles; for example 0 becomes 1 and 5 becomes 3.
int clamp_profile(int profile) { return profile < 1 ? 1 : (profile > kVariantProfiles ? kVariantProfiles : profile); }

SnesContentVariant *find_mut(const char *id) {
  if (!id)
    return nullptr;
  for (uint32_t i = 0; i < s_count; i++)
    if (!strcmp(s_variants[i].id, id))
      return &s_variants[i];
  return nullptr;
}

// Fills empty fields only. A variant with just id "x" gets display name "x", module "main", save
// directory "x" and group "default".
void apply_defaults(SnesContentVariant *v) {
  if (!v->display_name[0])
    copy_text(v->display_name, sizeof v->display_name, v->id);
  if (!v->module_id[0])
    copy_text(v->module_id, sizeof v->module_id, "main");
  if (!v->save_dir[0])
    copy_text(v->save_dir, sizeof v->save_dir, v->id);
  if (!v->profile_group[0])
    copy_text(v->profile_group, sizeof v->profile_group, "default");
}

// A package's id and save directory name become path components under the save root: refuse
// what would leave that directory or name it ambiguously (separators, "..", empty, unterminated).
bool safe_component(const char *name, size_t capacity, bool emptyAllowed) {
  // strnlen reaching capacity means the field holds no NUL, so the name is refused.
  size_t n = strnlen(name, capacity);
  if (n == capacity)
    return false;
  if (n == 0)
    return emptyAllowed;
  if (!strcmp(name, ".."))
    return false;
  return !strchr(name, '/') && !strchr(name, '\\');
}

// Insertion sort that shifts only past strictly larger orders, so variants with equal order keep
// their registry order.
void build_group() {
  s_group_count = 0;
  if (!s_active)
    return;
  for (uint32_t i = 0; i < s_count && s_group_count < kVariantMax; i++) {
    SnesContentVariant *v = &s_variants[i];
    if (strcmp(v->profile_group, s_active->profile_group) != 0)
      continue;
    int at = s_group_count;
    while (at > 0 && s_group[at - 1]->order > v->order) {
      s_group[at] = s_group[at - 1];
      at--;
    }
    s_group[at] = v;
    s_group_count++;
  }
}

// Falls back to 0 when the active variant is not in the group, including an empty group.
int active_index() {
  for (int i = 0; i < s_group_count; i++)
    if (s_group[i] == s_active)
      return i;
  return 0;
}

// Stops at capacity - 1 characters; capacity must be at least 1.
void upper(char *out, size_t capacity, const char *text) {
  size_t i = 0;
  for (; text[i] && i + 1 < capacity; i++)
    out[i] = (char)toupper((unsigned char)text[i]);
  out[i] = 0;
}

}  // namespace

// ---- registry ----

const SnesContentVariant *snes_variant_register_builtin(const char *id, const char *displayName, const char *moduleId,
                                                        const char *profileGroup, int32_t order,
                                                        uint32_t selectorTrigger, uint32_t triggerAddress,
                                                        uint8_t triggerValue) {
  if (!id || !*id)
    return nullptr;
  // Ids are unique across builtin and declared variants.
  if (find_mut(id)) {
    fprintf(stderr, "[variant] duplicate builtin id '%s'\n", id);
    return nullptr;
  }
  if (s_count >= kVariantMax) {
    fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", (unsigned)kVariantMax, id);
    return nullptr;
  }
  SnesContentVariant *v = &s_variants[s_count++];
  memset(v, 0, sizeof *v);
  copy_text(v->id, sizeof v->id, id);
  copy_text(v->display_name, sizeof v->display_name, displayName);
  copy_text(v->module_id, sizeof v->module_id, moduleId);
  copy_text(v->profile_group, sizeof v->profile_group, profileGroup);
  v->order = order;
  v->selector_trigger = selectorTrigger;
  v->trigger_address = triggerAddress;
  v->trigger_value = triggerValue;
  apply_defaults(v);
  v->builtin = 1;
  v->supported = 1;
  // The first builtin registered is active until a prepare picks another.
  if (!s_active)
    s_active = v;
  return v;
}

const SnesContentVariant *snes_variant_register_declared(const SnesContentVariant *declaration) {
  if (!declaration)
    return nullptr;
  // The id must be non-empty. An empty save directory is allowed because apply_defaults then uses
  // the id.
  if (!safe_component(declaration->id, sizeof declaration->id, false) ||
      !safe_component(declaration->save_dir, sizeof declaration->save_dir, true)) {
    fprintf(stderr, "[variant] package variant id or directory refused (empty, too long, '..' or a separator)\n");
    return nullptr;
  }
  // Declaring an id again overwrites the same slot, which keeps its position.
  SnesContentVariant *v = find_mut(declaration->id);
  if (v && v->builtin) {
    fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n",
            declaration->id);
    return nullptr;
  }
  if (!v) {
    if (s_count >= kVariantMax) {
      fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", (unsigned)kVariantMax, declaration->id);
      return nullptr;
    }
    v = &s_variants[s_count++];
  }
  memset(v, 0, sizeof *v);
  // Only the declaration part is copied. builtin, supported, status and module stay zero from the
  // memset, so a declared variant starts unsupported.
  memcpy(v, declaration, offsetof(SnesContentVariant, builtin));
  // Texts from a package need not be terminated; each is cut to its field.
  v->display_name[sizeof v->display_name - 1] = 0;
  v->module_id[sizeof v->module_id - 1] = 0;
  v->profile_group[sizeof v->profile_group - 1] = 0;
  // Caps the declared poke count at 8.
  if (v->boot_policy.pokeCount > 8)
    v->boot_policy.pokeCount = 8;
  apply_defaults(v);
  copy_text(v->status, sizeof v->status, "not yet checked");
  return v;
}

// Compacts the builtin entries while keeping their order. The active id is saved as text
// beforehand because compaction can move its entry; if the active variant was declared, the first
// builtin becomes active.
void snes_variant_clear_declared(void) {
  char activeId[64] = "";
  if (s_active)
    copy_text(activeId, sizeof activeId, s_active->id);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < s_count; i++)
    if (s_variants[i].builtin) {
      if (kept != i)
        s_variants[kept] = s_variants[i];
      kept++;
    }
  s_count = kept;
  s_active = activeId[0] ? find_mut(activeId) : nullptr;
  if (!s_active && s_count)
    s_active = &s_variants[0];
  // The group is rebuilt by the next sync or filtered frame.
  s_group_count = 0;
}

uint32_t snes_variant_count(void) { return s_count; }
const SnesContentVariant *snes_variant_at(uint32_t index) { return index < s_count ? &s_variants[index] : nullptr; }
const SnesContentVariant *snes_variant_find(const char *id) { return find_mut(id); }
const SnesContentVariant *snes_variant_active(void) { return s_active; }
int snes_variant_active_profile(void) { return s_active_profile; }

// Binding the same module again replaces its info. Once kVariantBindingMax modules are bound, new
// ones are dropped without notice.
void snes_variant_bind_game_info(const char *moduleId, const RtlGameInfo *info) {
  if (!moduleId || !*moduleId)
    return;
  for (uint32_t i = 0; i < s_bound_count; i++)
    if (!strcmp(s_bound[i].module_id, moduleId)) {
      s_bound[i].info = info;
      return;
    }
  if (s_bound_count >= kVariantBindingMax)
    return;
  copy_text(s_bound[s_bound_count].module_id, sizeof s_bound[0].module_id, moduleId);
  s_bound[s_bound_count++].info = info;
}

const RtlGameInfo *snes_variant_game_info_for(const SnesContentVariant *variant) {
  if (!variant)
    return nullptr;
  for (uint32_t i = 0; i < s_bound_count; i++)
    if (s_bound[i].info && !strcmp(s_bound[i].module_id, variant->module_id))
      return s_bound[i].info;
  // With no bound info, asks the generic frame driver for info named by the display name.
  return snes_generic_frame_driver_game_info(variant->display_name);
}

void snes_variant_refresh(void) {
  for (uint32_t i = 0; i < s_count; i++) {
    SnesContentVariant *v = &s_variants[i];
    v->module = snes_program_module_find(v->module_id);
    // Declared variants become unsupported and get a message for the banner; builtin ones get an
    // empty status.
    v->supported = v->builtin ? 1 : 0;
    copy_text(v->status, sizeof v->status, v->builtin ? "" : "this build has no mod support");
  }
}

bool snes_variant_save_root(const SnesContentVariant *variant, int profile, const char *saveRoot, char *buffer,
                            size_t capacity) {
  if (!buffer || !capacity)
    return false;
  const char *root = saveRoot && *saveRoot ? saveRoot : "saves";
  int n;
  // A builtin variant at profile 1 or below uses the root itself. Otherwise, root "saves",
  // save_dir "hack" and profile 2 give "saves/variants/hack/p2". The call returns false when the
  // path is cut.
  if (!variant || (variant->builtin && profile <= 1))
    n = snprintf(buffer, capacity, "%s", root);
  else
    n = snprintf(buffer, capacity, "%s/variants/%s/p%d", root, variant->save_dir, clamp_profile(profile));
  return n >= 0 && (size_t)n < capacity;
}

// Reads two lines, an id and then a profile. An unknown id gives false. A missing or out-of-range
// profile gives 1.
bool snes_variant_load_last_selection(const char *saveRoot, char *buffer, size_t capacity, int *outProfile) {
  char path[1024];
  int n = snprintf(path, sizeof path, "%s/variants/last-selection.txt", saveRoot && *saveRoot ? saveRoot : "saves");
  if (n < 0 || (size_t)n >= sizeof path)
    return false;
  FILE *f = fopen(path, "r");
  if (!f)
    return false;
  char id[128] = "", profileLine[32] = "";
  bool got = fgets(id, sizeof id, f) != nullptr;
  if (got && !fgets(profileLine, sizeof profileLine, f))
    profileLine[0] = 0;
  fclose(f);
  if (!got)
    return false;
  id[strcspn(id, "\r\n")] = 0;
  if (!find_mut(id))
    return false;
  if (buffer && capacity)
    snprintf(buffer, capacity, "%s", id);
  int profile = 0;
  if (sscanf(profileLine, "%d", &profile) != 1 || profile < 1 || profile > kVariantProfiles)
    profile = 1;
  if (outProfile)
    *outProfile = profile;
  return true;
}

// Works on a copy with backslashes turned into '/'. Paths of 1024 characters or more are refused.
bool mkdir_p(const char *path) {
  if (!path || !*path)
    return false;
  char copy[1024];
  if (snprintf(copy, sizeof copy, "%s", path) >= (int)sizeof copy)
    return false;
  for (char *c = copy; *c; c++)
    if (*c == '\\')
      *c = '/';
  return platform_make_dirs(copy);
}

bool snes_variant_store_last_selection(const char *saveRoot, const SnesContentVariant *variant, int profile) {
  if (!variant)
    return false;
  char dir[1024], path[1100];
  const char *root = saveRoot && *saveRoot ? saveRoot : "saves";
  int n = snprintf(dir, sizeof dir, "%s/variants", root);
  if (n < 0 || (size_t)n >= sizeof dir || !mkdir_p(dir))
    return false;
  snprintf(path, sizeof path, "%s/last-selection.txt", dir);
  char text[128];
  n = snprintf(text, sizeof text, "%s\n%d\n", variant->id, profile);
  // Writes "id\nprofile\n" through the platform's atomic file write.
  return n > 0 && (size_t)n < sizeof text && platform_write_file_atomic(path, text, (size_t)n, nullptr);
}

bool snes_variant_prepare(const char *id, int profile, const uint8_t *romData, size_t romSize,
                          const uint8_t **outData, size_t *outSize, bool *outOwned, char *message,
                          size_t messageCapacity) {
  auto fail = [&](const char *text) {
    if (message && messageCapacity)
      snprintf(message, messageCapacity, "%s", text);
    return false;
  };
  if (!id || !outData || !outSize || !outOwned)
    return fail("invalid variant request");
  SnesContentVariant *v = s_count ? find_mut(id) : nullptr;
  if (!v)
    return fail("unknown variant");
  // Declared variants always fail here, with their status set to the reason.
  if (!v->builtin) {
    v->module = snes_program_module_find(v->module_id);
    v->supported = 0;
    copy_text(v->status, sizeof v->status, "this build has no mod support");
    return fail(v->status);
  }
  v->module = snes_program_module_find(v->module_id);
  if (!romData || !romSize)
    return fail("no launched ROM");
  profile = clamp_profile(profile);

  // The save directory must fit the runtime's save root whole: a cut path would put this
  // variant's saves into another directory. The run's first root is kept only once a variant is
  // active, and the directory is made before anything is selected or registered, so that a
  // failure leaves the program as it was.
  char baseRoot[kBaseRootCapacity];
  // After the first activation the runtime's save root points at a variant directory. Later
  // switches therefore build on the stored base root, so directories never nest inside each other.
  if (s_base_root[0]) {
    copy_text(baseRoot, sizeof baseRoot, s_base_root);
  } else {
    const char *root = RtlSaveRoot();
    copy_text(baseRoot, sizeof baseRoot, root && *root ? root : "saves");
  }
  char dir[kBaseRootCapacity];
  // dir has the runtime's 96-byte capacity, so a path that would not fit whole is refused before
  // anything changes.
  if (!snes_variant_save_root(v, profile, baseRoot, dir, sizeof dir))
    return fail("variant save directory path too long");
  if (!mkdir_p(dir))
    return fail("cannot create the variant save directory");

  copy_text(s_base_root, sizeof s_base_root, baseRoot);
  v->supported = 1;
  // Selects the module and resets the driver, with no boot policy, before registering game info
  // and moving the save root.
  snes_program_module_select(v->module);
  snes_generic_frame_driver_set_boot_policy(nullptr);
  snes_generic_frame_driver_reset();
  RtlRegisterGame(snes_variant_game_info_for(v));
  RtlSetSaveRoot(dir);
  RtlEnsureSaveDir();

  s_active = v;
  s_active_profile = profile;
  // A failure to record the choice does not fail the activation.
  snes_variant_store_last_selection(s_base_root, v, profile);
  fprintf(stderr, "[variant] active '%s' (module %s) profile %d saves=%s\n", v->id,
          v->module && v->module->id ? v->module->id : "default", profile, dir);
  *outData = romData;
  *outSize = romSize;
  *outOwned = false;
  return true;
}

// ---- selector ----

void snes_variant_selector_sync(void) {
  // Realigns the selector with the active variant and profile, dropping any uncollected switch and
  // any held buttons.
  build_group();
  s_highlight = active_index();
  s_profile = s_active_profile;
  s_switch_pending = false;
  s_switch_variant = nullptr;
  s_switch_profile = 0;
  s_guard = 0;
}

uint16_t snes_variant_selector_filter_input(uint16_t buttons, const uint8_t *workRam) {
  s_frame++;
  build_group();
  buttons &= kPadMask;
  // Guard bits clear once their button is released; pressed holds only the buttons newly down this
  // frame.
  s_guard &= buttons;
  uint16_t pressed = buttons & (uint16_t)~s_prev;
  s_prev = buttons;

  // The banner needs at least two variants in the group, a nonzero selector_trigger, and the
  // trigger byte equal to trigger_value.
  bool visible = s_group_count >= 2 && s_active && s_active->selector_trigger && workRam &&
                 s_active->trigger_address <= 0x1FFFF && workRam[s_active->trigger_address] == s_active->trigger_value;
  if (!visible) {
    s_visible = false;
    s_highlight = active_index();
    return buttons & (uint16_t)~s_guard;
  }
  s_visible = true;
  if (s_highlight < 0 || s_highlight >= s_group_count)
    s_highlight = active_index();
  int activeAt = active_index();
  if (pressed & (kPadLeft | kPadRight)) {
    uint16_t b = (pressed & kPadLeft) ? kPadLeft : kPadRight;
    // Wraps around the group; with three variants, Left from 0 gives (0 + 2) % 3 = 2.
    s_highlight = (s_highlight + (b == kPadLeft ? s_group_count - 1 : 1)) % s_group_count;
    s_profile = s_highlight == activeAt ? s_active_profile : 1;
    s_guard |= b;
  } else if (pressed && s_highlight != activeAt) {
    if (pressed & kPadUp) {
      // Profiles wrap: Up from 1 goes to kVariantProfiles, and Down from the last goes to 1.
      s_profile = s_profile <= 1 ? kVariantProfiles : s_profile - 1;
      s_guard |= kPadUp;
    } else if (pressed & kPadDown) {
      s_profile = s_profile >= kVariantProfiles ? 1 : s_profile + 1;
      s_guard |= kPadDown;
    } else if (pressed & (kPadA | kPadStart)) {
      const SnesContentVariant *v = s_group[s_highlight];
      // An unsupported variant queues no switch, but A or Start is still taken from the game.
      if (v->supported) {
        s_switch_pending = true;
        s_switch_variant = v;
        s_switch_profile = s_profile;
      }
      s_guard |= pressed & (kPadA | kPadStart);
    } else if (pressed & (kPadB | kPadX | kPadY)) {
      s_highlight = activeAt;
      s_profile = s_active_profile;
      s_guard |= pressed & (kPadB | kPadX | kPadY);
    }
  }
  uint16_t out = buttons & (uint16_t)~s_guard;
  // While browsing another variant, the game sees only Select, L and R.
  if (s_highlight != activeAt)
    out &= (uint16_t)~kBrowseMask;
  return out;
}

bool snes_variant_selector_visible(void) { return s_visible; }
int snes_variant_selector_highlight_index(void) { return s_highlight; }
int snes_variant_selector_highlight_profile(void) { return s_profile; }

// One-shot: returns the pending switch once and clears it.
bool snes_variant_selector_take_switch(const SnesContentVariant **outVariant, int *outProfile) {
  if (!s_switch_pending)
    return false;
  if (outVariant)
    *outVariant = s_switch_variant;
  if (outProfile)
    *outProfile = s_switch_profile;
  s_switch_pending = false;
  s_switch_variant = nullptr;
  s_switch_profile = 0;
  return true;
}

void snes_variant_selector_draw(uint32_t *pixels, int pitchBytes, int width, int height) {
  if (!pixels || !s_visible || s_highlight < 0 || s_highlight >= s_group_count || width <= 0 || height <= 0)
    return;
  // The overlay primitives draw on packed rows: the surface is the pitch wide and every shape
  // stays inside the visible width.
  int surfaceWidth = pitchBytes / 4;
  if (surfaceWidth < width)
    return;
  // Doubles every size for widths of 512 and more.
  const int s = width < 512 ? 1 : 2;
  const int panelY = 4 * s, panelH = 26 * s;
  snes_ovl_fill_rect(pixels, surfaceWidth, height, 0, panelY, width, panelH, 0xC0101018u);

  const SnesContentVariant *v = s_group[s_highlight];
  bool onActive = v == s_active;
  char name[64];
  upper(name, sizeof name, v->display_name);
  // Glyphs are 8 pixels times the scale; "MAIN" at scale 1 is 32 pixels wide and is centred.
  int nameW = (int)strlen(name) * 8 * s;
  int nameX = (width - nameW) / 2;
  snes_ovl_draw_text(pixels, surfaceWidth, height, nameX, 7 * s, name, onActive ? 0xFF6BE06Bu : 0xFFF0F0F0u, s);

  char second[192], line[192];
  if (onActive)
    snprintf(second, sizeof second, "PLAYING  PROFILE %d", s_active_profile);
  else if (v->supported)
    snprintf(second, sizeof second, "PROFILE %d/%d  A: PLAY  B: BACK", s_profile, (int)kVariantProfiles);
  else
    snprintf(second, sizeof second, "%s", v->status);
  upper(line, sizeof line, second);
  // On the active variant the arrows blink, 16 frames on and 16 off from bit 4 of s_frame; while
  // browsing they stay lit.
  bool arrows = s_group_count > 1 && ((s_frame & 16) || !onActive);
  uint32_t secondColour = 0xFF8A8A96u;
  if (arrows && !onActive)
    secondColour = v->supported ? 0xFFF0F0F0u : 0xFFFF8A6Bu;
  if (arrows) {
    snes_ovl_draw_text(pixels, surfaceWidth, height, nameX - 16 * s, 7 * s, "<", 0xFFFFD24Du, s);
    snes_ovl_draw_text(pixels, surfaceWidth, height, nameX + nameW + 8 * s, 7 * s, ">", 0xFFFFD24Du, s);
  }
  int lineW = (int)strlen(line) * 8 * s;
  snes_ovl_draw_text(pixels, surfaceWidth, height, (width - lineW) / 2, 17 * s, line, secondColour, s);

  const int dotW = 4 * s, dotH = 2 * s, step = 6 * s;
  // Dots are one step apart; three variants at scale 1 span 2 * 6 + 4 = 16 pixels, centred near
  // the bottom of the panel.
  int rowW = (s_group_count - 1) * step + dotW;
  int dotY = panelY + panelH - 3 * s - dotH;
  for (int i = 0; i < s_group_count; i++)
    snes_ovl_fill_rect(pixels, surfaceWidth, height, (width - rowW) / 2 + i * step, dotY, dotW, dotH,
                       i == s_highlight ? 0xFFFFD24Du : 0xFF8A8A96u);
}

// Also clears the remembered base root, so the next prepare reads the runtime's save root again.
void snes_variant_reset_for_tests(void) {
  memset(s_variants, 0, sizeof s_variants);
  s_count = 0;
  s_active = nullptr;
  s_active_profile = 1;
  s_base_root[0] = 0;
  s_bound_count = 0;
  s_group_count = 0;
  s_highlight = 0;
  s_visible = false;
  s_profile = 1;
  s_guard = s_prev = 0;
  s_frame = 0;
  s_switch_pending = false;
  s_switch_variant = nullptr;
  s_switch_profile = 0;
}
