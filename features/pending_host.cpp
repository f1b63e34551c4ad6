// temporary until run-ahead and the overlay drawing land
// features/pending_host.cpp: the player features as the host calls them, doing nothing: run-ahead
// leaves every frame to the host and the overlay primitives draw nothing (rewind, the save-state
// browser and the on-screen display have their own inactive forms).
#include <cstdint>

void snes_runahead_set_frames(int) {}
void snes_runahead_configure(void) {}
void snes_runahead_set_capture(void (*)(void *, int), void *) {}
int snes_runahead_run_frame(uint32_t) { return 0; }
void snes_runahead_shutdown(void) {}
void snes_ovl_upscale_frame(uint32_t *, int, int, int, const uint32_t *, int, int, int) {}
void snes_ovl_blit_panel(uint32_t *, int, int, int, const uint32_t *, int, int) {}
void snes_ovl_blit_panel_rect(uint32_t *, int, int, int, const uint32_t *, int, int, int, int, int, int) {}
