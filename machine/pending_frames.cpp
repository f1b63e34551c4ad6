// machine/pending_frames.cpp: definitions the runtime library's top calls before their owners
// provide them.
#include <cstdint>

// temporary until MSU-1 lands
void msu1_init(void) {}
