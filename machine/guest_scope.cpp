// machine/guest_scope.cpp: see guest_scope.h.
#include "machine/guest_scope.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/common_rtl.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/snapshot.h"
#include "machine/snes.h"
#include "machine/state_stream.h"
#include "ppu/ppu.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"

// Set only between the callback's start and its return or abandonment.
static bool s_guest_scope_active;
static uint32_t s_guest_scope_budget;
static jmp_buf s_guest_scope_jump;

bool RtlGuestScopeActive(void) { return s_guest_scope_active; }

// Counts the budget down; e.g. with budget 3, the third checkpoint longjmps back into
// RtlGuestScopeRun.
void RtlGuestScopeCheckpoint(void) {
  if (!s_guest_scope_active || !s_guest_scope_budget)
    return;
  if (--s_guest_scope_budget == 0)
    longjmp(s_guest_scope_jump, 1);
}

// Everything the scope puts back.
struct GuestScopeKept {
  std::vector<uint8_t> machine;
  RtlRbResidue residue;
  RtlLoadTransients transients;
  std::unique_ptr<uint8_t[]> ppu;
  uint8_t speculative;
  const char *lastFunc;
  CpuTailcallContext tail;
  uint32_t ringWrite;
};

static bool keep(GuestScopeKept *k) {
  MemoryStateStream ms;
  snes_saveload_set_version(kSnapshotVersion);
  // First pass, with no buffer, only measures the size; the second pass writes into the vector
  // sized from it.
  state_stream_memory_init(&ms, nullptr, 0, true);
  uint8_t e = g_snes->cpu->e;
  snes_saveload(g_snes, &ms.base);
  k->machine.resize((size_t)ms.position);
  state_stream_memory_init(&ms, k->machine.data(), k->machine.size(), true);
  snes_saveload(g_snes, &ms.base);
  // The CPU's e flag is put back after both passes, so capturing leaves it as it was.
  g_snes->cpu->e = e;
  if (ms.failed)
    return false;
  k->ppu.reset(new (std::nothrow) uint8_t[sizeof(Ppu)]);
  if (!k->ppu)
    return false;
  rtl_rb_residue_capture(&k->residue);
  rtl_load_transients_keep(&k->transients);
  memcpy(k->ppu.get(), g_snes->ppu, sizeof(Ppu));
  k->speculative = g_rtl_speculative_frame;
  k->lastFunc = g_last_recomp_func;
  cpu_tailcall_context_save(&k->tail);
  k->ringWrite = dsp_output_ring_write(g_snes->apu->dsp);
  return true;
}

// Puts the machine back; false when its state did not load.
static bool put_back(GuestScopeKept *k) {
  g_rtl_speculative_frame = k->speculative;
  g_last_recomp_func = k->lastFunc;
  cpu_tailcall_context_restore(&k->tail);
  // The output ring belongs to the audio thread's timeline: keep what it has drained, drop what
  // the scope produced.
  Dsp *dsp = g_snes->apu->dsp;
  // After the load overwrites the ring, the drained samples are put back. The write index then
  // goes back to its kept value, which drops the samples made inside the scope.
  static DspOutputRing ring;
  dsp_output_ring_save(dsp, &ring);
  MemoryStateStream ms;
  state_stream_memory_init(&ms, k->machine.data(), k->machine.size(), false);
  snes_saveload_set_version(kSnapshotVersion);
  snes_saveload(g_snes, &ms.base);
  dsp_output_ring_restore(dsp, &ring);
  dsp_output_ring_set_write(dsp, k->ringWrite);
  rtl_load_transients_put_back(&k->transients);
  memcpy(g_snes->ppu, k->ppu.get(), sizeof(Ppu));
  rtl_rb_residue_apply(&k->residue);
  return !ms.failed;
}

uint8_t RtlGuestScopeRun(RtlGuestScopeFn *fn, void *user, uint32_t budget) {
  if (!fn || !budget || !g_snes || !rtl_on_guest_thread() || s_guest_scope_active ||
      g_recomp_stack_top != 0 || cpu_interrupt_context_active() || !interp_bridge_guest_scope_idle())
    return 0;
  GuestScopeKept *k = new (std::nothrow) GuestScopeKept;
  if (!k)
    return 0;
  // The APU lock covers both capture and restore. The snapshot version changed by keep is put back
  // afterwards.
  RtlApuLock();
  uint32_t version = snes_saveload_get_version();
  bool kept = keep(k);
  snes_saveload_set_version(version);
  RtlApuUnlock();
  if (!kept) {
    delete k;
    return 0;
  }
  s_guest_scope_active = true;
  ppu_setGuestScope(1);
  s_guest_scope_budget = budget;
  RtlSetSpeculativeFrame(true);
  // volatile keeps the value across the longjmp; an abandoned run leaves it 0.
  volatile uint8_t result = 0;
  if (setjmp(s_guest_scope_jump) == 0)
    result = fn(user);
  // The active flag is cleared first, so checkpoints reached while unwinding do not jump.
  s_guest_scope_active = false;
  s_guest_scope_budget = 0;
  ppu_setGuestScope(0);
  interp_bridge_guest_scope_unwind();
  cpu_guest_scope_unwind();
  RtlApuLock();
  bool back = put_back(k);
  snes_saveload_set_version(version);
  RtlApuUnlock();
  delete k;
  // Even a finished callback yields 0 if the machine failed to load back.
  return back ? result : 0;
}
