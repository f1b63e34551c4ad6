// Player features that run every frame or every audio block: the pause menu's drawing (panel
// built and scaled over a 512 x 448 frame) and the add-on mixer with all eight voices busy.
#include <benchmark/benchmark.h>

#include <vector>

#include "features/mod_audio.h"
#include "machine/audio_lock.h"
#include "title/quirn_menu.h"
#include "support/upper_hooks.h"

// The program fills the hook records at start-up, before the machine runs; so does this benchmark.
[[maybe_unused]] static const bool kUpperHooksInstalled = (install_machine_hooks_for_tests(), install_runtime_hooks_for_tests(), true);

static void BM_Features_MenuDraw(benchmark::State &state) {
  quirn_menu_init(nullptr);
  quirn_menu_open();
  std::vector<uint32_t> frame(512 * 448, 0x00406080u);
  for (auto _ : state) {
    quirn_menu_draw(frame.data(), 512 * 4, 512, 448);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations());  // frames drawn
}
BENCHMARK(BM_Features_MenuDraw);

static void BM_Features_ModAudioMix8Voices(benchmark::State &state) {
  std::vector<int16_t> clip(32000 * 2);
  for (size_t i = 0; i < clip.size(); i++) clip[i] = (int16_t)(i * 37);
  int32_t id = snes_mod_audio_register_pcm_s16(clip.data(), 32000, 32000, 2);
  for (int v = 0; v < kModAudioVoices; v++) snes_mod_audio_play_loop(id, 60, 0, 0);
  std::vector<int16_t> block(1024 * 2);
  for (auto _ : state) {
    RtlApuLock();
    snes_mod_audio_mix(block.data(), 1024, 48000, 2);
    RtlApuUnlock();
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * 1024);  // output frames
  snes_mod_audio_stop_all();
  snes_mod_audio_unregister(id);
}
BENCHMARK(BM_Features_ModAudioMix8Voices);
