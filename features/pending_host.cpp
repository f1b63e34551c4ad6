// temporary until run-ahead lands
// features/pending_host.cpp: run-ahead as the host calls it, doing nothing: it leaves every frame
// to the host (rewind and the save-state browser have their own inactive forms).
#include <cstdint>

void snes_runahead_set_frames(int) {}
void snes_runahead_configure(void) {}
void snes_runahead_set_capture(void (*)(void *, int), void *) {}
int snes_runahead_run_frame(uint32_t) { return 0; }
void snes_runahead_shutdown(void) {}
