// temporary until the host report, the post-mortem report and frame dumps land
// diag/pending_host.cpp: the diagnostics the host calls, reduced to what needs no files: the
// fatal reason is kept for nobody, no post-mortem report and no frame dumps are written.
#include <cstdint>

struct Ppu;

void host_report_init(const char *, const char *) {}
void host_report_fatal(const char *) {}
void host_report_crash_test_tick(void) {}
void recomp_post_mortem_dump(const char *, const void *) {}
void FrameDump_Init(const char *) {}
void FrameDump_Present(uint32_t, const void *, int, int, int) {}
void FrameDump_Ppu(uint32_t, const Ppu *) {}
