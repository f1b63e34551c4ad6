// temporary until the host report, the post-mortem report and frame dumps land
// diag/pending_host.cpp: the diagnostics the host calls, reduced to what needs no files: the
// fatal reason is kept for nobody, no post-mortem report and no frame dumps are written.
#include <cstdint>

struct Ppu;

void FrameDump_Init(const char *) {}
void FrameDump_Present(uint32_t, const void *, int, int, int) {}
void FrameDump_Ppu(uint32_t, const Ppu *) {}
