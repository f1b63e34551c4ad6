// machine/pending_frames.cpp: definitions the runtime library's top calls before their owners
// provide them.
#include <cstdint>

// temporary until snapshots land
typedef uint64_t RtlStateExtraBoundFn(void);
static RtlStateExtraBoundFn *s_state_extra_bound;
void RtlSetStateExtraBound(RtlStateExtraBoundFn *fn) { s_state_extra_bound = fn; }
