// coproc/dsp1.cpp: the uPD77C25 at instruction level (one instruction per cycle at 7.6 MHz), its
// host port and firmware loading, and the high-level mode that answers the commands directly.
#include "coproc/dsp1.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <sys/stat.h>

#include "coproc/coproc_clock.h"
#include "coproc/dsp1_hle.h"
#include "machine/state_stream.h"
#include "platform/fs.h"

namespace {

constexpr uint32_t kMasterHz = 21477272;

// ---- status register ----

uint16_t statusValue(const Dsp1 *d) {
  // Packs the flag bytes into the 16-bit status word: p0 and p1 in bits 0-1, ei in bit 7, sic
  // through dma in bits 8-11, drs in bit 12, usf0 and usf1 in bits 13-14, rqm in bit 15. drs shows
  // only while drc is 0 (16-bit transfers); in 8-bit mode bit 12 reads 0.
  return (uint16_t)(d->p0 | d->p1 << 1 | d->ei << 7 | d->sic << 8 | d->soc << 9 | d->drc << 10 | d->dma << 11 |
                    (d->drc ? 0 : d->drs << 12) | d->usf0 << 13 | d->usf1 << 14 | d->rqm << 15);
}

void writeStatus(Dsp1 *d, uint16_t b) {
  // The written word supplies bits 0, 1, 7-11, 13 and 14 (mask $6F83). Bits 2-6, 12 (drs) and 15
  // (rqm) keep the value statusValue reports, so a program cannot set drs or rqm this way. While
  // drc is set, statusValue reports drs as 0, so this write clears it.
  uint16_t v = (uint16_t)((b & 0x6F83) | (statusValue(d) & 0x907C));
  d->p0 = v & 1;
  d->p1 = (v >> 1) & 1;
  d->ei = (v >> 7) & 1;
  d->sic = (v >> 8) & 1;
  d->soc = (v >> 9) & 1;
  d->drc = (v >> 10) & 1;
  d->dma = (v >> 11) & 1;
  d->drs = (v >> 12) & 1;
  d->usf0 = (v >> 13) & 1;
  d->usf1 = (v >> 14) & 1;
  d->rqm = (v >> 15) & 1;
}

// Clears the processor, both flag sets, the host-port handshake and the clock bookkeeping. It
// leaves the firmware images, firmwareLoaded, hleMode and the counters alone, so a reset keeps the
// loaded program.
void resetRegisters(Dsp1 *d) {
  memset(d->stack, 0, sizeof d->stack);
  d->pc = d->rp = d->dp = 0;
  d->sp = 0;
  d->si = d->so = d->k = d->l = d->m = d->n = d->a = d->b = d->tr = d->trb = d->dr = 0;
  d->p0 = d->p1 = d->ei = d->sic = d->soc = d->drc = d->dma = d->drs = d->usf0 = d->usf1 = d->rqm = 0;
  d->siAck = d->soAck = 0;
  memset(&d->fa, 0, sizeof d->fa);
  memset(&d->fb, 0, sizeof d->fb);
  d->owed = 0;
  d->remainder = 0;
  d->lastTime = 0;
  d->inSync = 0;
  coproc_clock_reset(&d->anchorPending);
}

// ---- timing trace ----

bool traceOn() {
  // -1 means the variable has not been read yet. It is read once per process and the answer is
  // kept, and only a value starting with '1' turns the trace on.
  static int s_on = -1;
  if (s_on < 0) {
    const char *v = getenv("KESTRIX_DSP1_TIMING_TRACE");
    s_on = v && v[0] == '1';
  }
  return s_on;
}

// Each host-port transfer after a command byte is one stage. The instruction count is taken here
// as the base from which traceRqmRise measures the chip's time to answer. At most seven written
// words are kept.
void traceTransfer(Dsp1 *d, bool wordWritten, uint16_t word) {
  if (!traceOn())
    return;
  d->traceStage++;
  d->traceLastInstructions = d->instructions;
  if (wordWritten && d->traceWordCount < 7)
    d->traceWords[d->traceWordCount++] = word;
}

void traceRqmRise(Dsp1 *d) {
  if (!traceOn())
    return;
  // Instructions run between the last host transfer and this rise of rqm. At one instruction per
  // cycle, this is the chip's reply latency in cycles.
  uint64_t cycles = d->instructions - d->traceLastInstructions;
  fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->traceCommand, d->traceStage,
          (unsigned long long)cycles);
  int params, results;
  // Stage params + 1 means the command byte and every parameter word have arrived. For a
  // two-parameter command: command byte = stage 1, words = stages 2 and 3, so the rise after stage
  // 3 is the compute time.
  if (dsp1_hle_command_shape(d->traceCommand, &params, &results) && d->traceStage == params + 1) {
    fprintf(stderr, "[dsp1-compute] command=%02x input=", d->traceCommand);
    for (int i = 0; i < d->traceWordCount; i++)
      fprintf(stderr, "%s%04x", i ? "," : "", d->traceWords[i]);
    fprintf(stderr, " dsp_cycles=%llu\n", (unsigned long long)cycles);
  }
}

// ---- instructions ----

void alu(Dsp1 *d, int op, int pselect, int asl, uint16_t bus) {
  // The operand comes from data RAM at dp, the bus, m or n (pselect 0-3). asl selects accumulator
  // b and its flags instead of a. Op 0 never gets here because opRt skips the ALU for it.
  uint16_t p;
  switch (pselect) {
    case 0: p = d->dataRam[d->dp & 0xFF]; break;
    case 1: p = bus; break;
    case 2: p = d->m; break;
    default: p = d->n; break;
  }
  uint16_t &q = asl ? d->b : d->a;
  Dsp1Flags &f = asl ? d->fb : d->fa;
  uint8_t c = asl ? d->fa.c : d->fb.c;  // the other accumulator's carry
  uint16_t oldQ = q;
  uint8_t oldOv1 = f.ov1, oldS1 = f.s1;
  uint32_t r;
  switch (op) {
    case 1: r = q | p; break;
    case 2: r = q & p; break;
    case 3: r = q ^ p; break;
    case 4: r = (uint32_t)q - p; break;
    case 5: r = (uint32_t)q + p; break;
    case 6: r = (uint32_t)q - p - c; break;
    case 7: r = (uint32_t)q + p + c; break;
    // Increment and decrement force the operand to 1, so the overflow test below sees the real
    // second operand.
    case 8: p = 1; r = (uint32_t)q - 1; break;
    case 9: p = 1; r = (uint32_t)q + 1; break;
    case 10: r = (uint16_t)~q; break;
    case 11: r = (uint16_t)((q >> 1) | (q & 0x8000)); break;
    case 12: r = (uint16_t)(q << 1 | c); break;
    case 13: r = (uint16_t)(q << 2 | 3); break;
    case 14: r = (uint16_t)(q << 4 | 15); break;
    default: r = (uint16_t)(q << 8 | q >> 8); break;
  }
  uint16_t res = (uint16_t)r;
  f.s0 = res >> 15;
  f.z = res == 0;
  // s1 is held at its old value while an earlier overflow is still flagged in ov1. Otherwise it
  // follows the new sign.
  f.s1 = oldOv1 ? oldS1 : f.s0;
  switch (op) {
    case 4: case 5: case 6: case 7: case 8: case 9: {
      bool add = op == 5 || op == 7 || op == 9;
      // Signed overflow. For an add, the result's sign differs from both operands; $7FFF + 1 =
      // $8000 gives (oldQ^res)&(p^res) = $FFFF&$8001, so bit 15 is set. For a subtract, the
      // operands' signs differ and the result's sign differs from q.
      f.ov0 = add ? (((oldQ ^ res) & (p ^ res)) >> 15) & 1 : (((oldQ ^ res) & (oldQ ^ p)) >> 15) & 1;
      // A subtract is done in 32 bits, so a borrow wraps all high bits. For example, 0 - 1 =
      // $FFFFFFFF has bit 16 set, and c becomes 1.
      f.c = (r >> 16) & 1;  // carry out of bit 15, or the borrow
      // With no overflow now, or none held, ov1 is the OR of the two. When a new overflow meets a
      // held one, ov1 stays set only if the new sign equals the held s1.
      f.ov1 = (f.ov0 && oldOv1) ? (oldS1 == f.s0) : (f.ov0 | oldOv1);
      break;
    }
    // Arithmetic shift right keeps the sign bit, and the bit shifted out of bit 0 becomes the
    // carry.
    case 11:
      f.c = oldQ & 1;
      f.ov0 = f.ov1 = 0;
      break;
    // Shift left takes the other accumulator's carry into bit 0, and bit 15 leaves as the carry.
    case 12:
      f.c = oldQ >> 15;
      f.ov0 = f.ov1 = 0;
      break;
    // Logic ops, complement, the shifts by 2 and 4, and the byte swap all clear carry and both
    // overflow flags.
    default:
      f.c = f.ov0 = f.ov1 = 0;
      break;
  }
  q = res;
}

uint16_t readSource(Dsp1 *d, int src) {
  switch (src) {
    case 0: return d->trb;
    case 1: return d->a;
    case 2: return d->b;
    case 3: return d->tr;
    case 4: return d->dp;
    case 5: return d->rp;
    case 6: return d->dataRom[d->rp & 0x3FF];
    // The constant follows a's s1: $7FFF when s1 is set, $8000 when it is clear.
    case 7: return d->fa.s1 ? 0x7FFF : 0x8000;
    // Reading dr through source 8 raises rqm, asking the host for the next transfer. Source 9
    // reads it without that request.
    case 8: d->rqm = 1; return d->dr;
    case 9: return d->dr;
    case 10: return statusValue(d);
    case 11: case 12: return d->si;
    case 13: return d->k;
    case 14: return d->l;
    default: return d->dataRam[d->dp & 0xFF];
  }
}

// Destination 0 discards the bus. dp is kept to 8 bits and rp to 10. Writing dr raises rqm, so the
// host sees a result word waiting.
void writeDestination(Dsp1 *d, int dst, uint16_t b) {
  switch (dst) {
    case 1: d->a = b; break;
    case 2: d->b = b; break;
    case 3: d->tr = b; break;
    case 4: d->dp = b & 0xFF; break;
    case 5: d->rp = b & 0x3FF; break;
    case 6: d->dr = b; d->rqm = 1; break;
    case 7: writeStatus(d, b); break;
    case 8: case 9: d->so = b; break;
    case 10: d->k = b; break;
    // Loads k from the bus and l from the data ROM at rp in one step, so the next multiply uses
    // both.
    case 11: d->k = b; d->l = d->dataRom[d->rp & 0x3FF]; break;
    // k comes from data RAM at dp with bit 6 forced on. With dp = $05, k is read from $45.
    case 12: d->l = b; d->k = d->dataRam[(d->dp | 0x40) & 0xFF]; break;
    case 13: d->l = b; break;
    case 14: d->trb = b; break;
    case 15: d->dataRam[d->dp & 0xFF] = b; break;
    default: break;
  }
}

void opRt(Dsp1 *d, uint32_t w, bool rt) {
  int pselect = (w >> 20) & 3, op = (w >> 16) & 15, asl = (w >> 15) & 1;
  int dpl = (w >> 13) & 3, dphm = (w >> 9) & 15, rpdcr = (w >> 8) & 1;
  int src = (w >> 4) & 15, dst = w & 15;
  // The source is read before the ALU and the move, so with pselect 1 the ALU sees the same bus
  // value that is moved.
  uint16_t bus = readSource(d, src);
  if (op)
    alu(d, op, pselect, asl, bus);
  // The move comes after the ALU. If the destination is the accumulator the ALU just wrote, the
  // moved value replaces the result.
  writeDestination(d, dst, bus);
  // A move into dp overrides this instruction's dp adjustment. The same rule applies to rp just
  // below.
  if (dst != 4) {
    uint16_t lo = d->dp & 15;
    switch (dpl) {
      case 1: lo = (lo + 1) & 15; break;
      case 2: lo = (lo - 1) & 15; break;
      case 3: lo = 0; break;
      default: break;
    }
    // dpl steps only the low nibble, wrapping within 0-15 ($1F + 1 gives $10). dphm is XORed into
    // the high nibble: dp $12 with dphm 3 becomes $2x.
    d->dp = (uint16_t)(((d->dp & 0xF0) ^ (dphm << 4)) | lo);
  }
  if (dst != 5 && rpdcr)
    d->rp = (d->rp - 1) & 0x3FF;
  if (rt) {
    // A return first steps sp back by one (mod 16) and then reads pc. This mirrors a call, which
    // stores first and then steps sp forward.
    d->sp = (d->sp - 1) & 15;
    d->pc = d->stack[d->sp] & 0x7FF;
  }
}

void jp(Dsp1 *d, uint32_t w) {
  // Bits 13-21 choose the branch and bits 2-12 give the 11-bit target. Any code not listed leaves
  // pc at the next instruction.
  int code = (w >> 13) & 0x1FF;
  uint16_t target = (w >> 2) & 0x7FF;
  bool take = false;
  switch (code) {
    // Code 0 jumps to the address held in so.
    case 0x000: d->pc = d->so & 0x7FF; return;
    case 0x100: case 0x101: take = true; break;
    case 0x140: case 0x141:
      // pc has already been advanced by executeOne, so the pushed value is the return address. The
      // 16-entry stack wraps without warning.
      d->stack[d->sp] = d->pc;
      d->sp = (d->sp + 1) & 15;
      take = true;
      break;
    case 0x080: take = !d->fa.c; break;
    case 0x082: take = d->fa.c; break;
    case 0x084: take = !d->fb.c; break;
    case 0x086: take = d->fb.c; break;
    case 0x088: take = !d->fa.z; break;
    case 0x08A: take = d->fa.z; break;
    case 0x08C: take = !d->fb.z; break;
    case 0x08E: take = d->fb.z; break;
    case 0x090: take = !d->fa.ov0; break;
    case 0x092: take = d->fa.ov0; break;
    case 0x094: take = !d->fb.ov0; break;
    case 0x096: take = d->fb.ov0; break;
    case 0x098: take = !d->fa.ov1; break;
    case 0x09A: take = d->fa.ov1; break;
    case 0x09C: take = !d->fb.ov1; break;
    case 0x09E: take = d->fb.ov1; break;
    case 0x0A0: take = !d->fa.s0; break;
    case 0x0A2: take = d->fa.s0; break;
    case 0x0A4: take = !d->fb.s0; break;
    case 0x0A6: take = d->fb.s0; break;
    case 0x0A8: take = !d->fa.s1; break;
    case 0x0AA: take = d->fa.s1; break;
    case 0x0AC: take = !d->fb.s1; break;
    case 0x0AE: take = d->fb.s1; break;
    case 0x0B0: take = (d->dp & 15) == 0; break;
    case 0x0B1: take = (d->dp & 15) != 0; break;
    case 0x0B2: take = (d->dp & 15) == 15; break;
    case 0x0B3: take = (d->dp & 15) != 15; break;
    case 0x0B4: take = !d->siAck; break;
    case 0x0B6: take = d->siAck; break;
    case 0x0B8: take = !d->soAck; break;
    case 0x0BA: take = d->soAck; break;
    case 0x0BC: take = !d->rqm; break;
    case 0x0BE: take = d->rqm; break;
    default: break;
  }
  if (take)
    d->pc = target;
}

void executeOne(Dsp1 *d) {
  uint8_t rqmBefore = d->rqm;
  // pc is advanced before the instruction runs, so jumps overwrite it and calls push the next
  // address.
  uint32_t w = d->programRom[d->pc & 0x7FF];
  d->pc = (d->pc + 1) & 0x7FF;
  switch (w >> 22 & 3) {
    case 0: opRt(d, w, false); break;
    case 1: opRt(d, w, true); break;
    case 2: jp(d, w); break;
    // The load-immediate form puts a 16-bit value from bits 6-21 into the destination in the low
    // four bits.
    default: writeDestination(d, w & 15, (uint16_t)(w >> 6)); break;
  }
  // The multiplier runs after every instruction, whether or not it changed k or l. m takes bits
  // 15-30 of the signed product and n the low 15 bits shifted left one. For k = l = $4000, the
  // product is $10000000, giving m = $2000 and n = 0.
  int32_t p = (int32_t)(int16_t)d->k * (int16_t)d->l;
  d->m = (uint16_t)(p >> 15);
  d->n = (uint16_t)((uint32_t)p << 1);
  d->instructions++;
  // Only a rise of rqm during this instruction is traced, not every instruction that leaves rqm
  // set.
  if (!rqmBefore && d->rqm)
    traceRqmRise(d);
}

// ---- firmware ----

// The first instruction of the DSP-1's program, in either byte order of the image.
constexpr uint32_t kFirstInstruction = 0x97C000;

bool loadOne(Dsp1 *d, const char *path) {
  FILE *f = platform_fopen_regular(path);
  if (!f) {
    if (errno == EISDIR || errno == ENODEV)
      fprintf(stderr, "[dsp1] %s is not a regular file - ignoring\n", path);
    return false;
  }
  static uint8_t image[8192];
  // One byte past 8192 is read so that a longer file is rejected as well as a short one. The size
  // printed adds that one extra byte.
  size_t got = fread(image, 1, sizeof image, f);
  int extra = fgetc(f);
  fclose(f);
  if (got != sizeof image || extra != EOF) {
    fprintf(stderr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", path,
            (unsigned)(got + (extra != EOF ? 1 : 0)));
    return false;
  }
  // The first three bytes are read both ways. The known first instruction decides the byte order;
  // failing that, the order whose top two bits are 3 (a load immediate) decides; failing that,
  // little-endian.
  uint32_t x = image[0] | image[1] << 8 | (uint32_t)image[2] << 16;
  uint32_t y = (uint32_t)image[0] << 16 | image[1] << 8 | image[2];
  bool little;
  if (x == kFirstInstruction)
    little = true;
  else if (y == kFirstInstruction)
    little = false;
  else if ((x >> 22) == 3)
    little = true;
  else if ((y >> 22) == 3)
    little = false;
  else
    little = true;
  // The image holds 2,048 three-byte program words (bytes 0-6143), then 1,024 two-byte data words
  // (bytes 6144-8191): 6144 + 2048 = 8192.
  for (int i = 0; i < 2048; i++) {
    const uint8_t *p = image + 3 * i;
    d->programRom[i] = little ? (uint32_t)(p[0] | p[1] << 8 | p[2] << 16) : (uint32_t)(p[0] << 16 | p[1] << 8 | p[2]);
  }
  for (int j = 0; j < 1024; j++) {
    const uint8_t *p = image + 6144 + 2 * j;
    d->dataRom[j] = little ? (uint16_t)(p[0] | p[1] << 8) : (uint16_t)(p[0] << 8 | p[1]);
  }
  d->firmwareLoaded = 1;
  // The registers are cleared after loading, so the new program starts at pc 0 with empty state.
  resetRegisters(d);
  fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", path, little ? "little-endian" : "reversed");
  // Any file of the right size loads; one that does not start as the chip's program does is most
  // likely something else, and the chip will run garbage.
  if (x != kFirstInstruction && y != kFirstInstruction)
    fprintf(stderr,
            "[dsp1] warning: %s does not start with the DSP-1 program's first instruction ($%06X in either byte "
            "order); it may not be a DSP-1 firmware image\n",
            path, kFirstInstruction);
  return true;
}

}  // namespace

// ---- life cycle ----

Dsp1 *dsp1_create(void) {
  // calloc zeroes every field, so a new chip has no firmware, runs in low-level mode and owes no
  // cycles.
  Dsp1 *d = (Dsp1 *)calloc(1, sizeof(Dsp1));
  if (d)
    coproc_clock_reset(&d->anchorPending);
  return d;
}

void dsp1_destroy(Dsp1 *d) {
  free(d);
}

void dsp1_reset(Dsp1 *d) {
  if (!d)
    return;
  resetRegisters(d);
  // Reset keeps the mode. In high-level mode, its state is entered again after the registers are
  // cleared.
  if (d->hleMode)
    dsp1_hle_enter(d);
}

int dsp1_load_firmware(Dsp1 *d, const char *path) {
  if (!d)
    return 0;
  // Both are cleared first, so a failed search leaves a chip that runs nothing in low-level mode.
  d->firmwareLoaded = 0;
  d->hleMode = 0;
  fprintf(stderr, "[dsp1] implementation=%s (build-fixed)\n", "LLE");
  const char *env = getenv("KESTRIX_DSP1_ROM");
  if (env && *env) {
    if (loadOne(d, env))
      return 1;
    // A named file that exists but is the wrong size has already printed its own line. This one
    // covers only a missing file.
    if (!platform_file_exists(env))
      fprintf(stderr, "[dsp1] KESTRIX_DSP1_ROM names %s, which does not exist\n", env);
  }
  // The order is the environment variable, then six names in the working directory, then three
  // names beside path. The first file that loads wins.
  for (const char *candidate : {"dsp1b.rom", "dsp1.rom", "dsp1.bin", "firmware/dsp1b.rom", "firmware/dsp1.rom",
                                "firmware/dsp1.bin"})
    if (loadOne(d, candidate))
      return 1;
  if (path && *path)
    for (const char *name : {"dsp1b.rom", "dsp1.rom", "dsp1.bin"}) {
      char candidate[PATH_MAX];
      if (platform_path_beside(path, name, candidate, sizeof candidate) && loadOne(d, candidate))
        return 1;
    }
  resetRegisters(d);
  fprintf(stderr, "[dsp1] LLE build requires an 8192-byte DSP-1 firmware image. Set KESTRIX_DSP1_ROM or place "
                  "dsp1b.rom/dsp1.rom nearby. DSP-1 will not execute without firmware.\n");
  return 0;
}

void dsp1_sync(Dsp1 *d, uint64_t t) {
  // inSync stops a sync started from inside this one from running the chip again.
  if (!d || d->inSync)
    return;
  uint64_t gap;
  if (!coproc_clock_elapsed(&d->lastTime, &d->anchorPending, t, &gap) || gap == 0)
    return;
  // Master-clock ticks are converted to chip cycles, and the fraction is carried in remainder.
  // Successive gaps then add up to the same cycle total as a single gap of their sum.
  uint64_t x = gap * kDsp1Hz + d->remainder;
  d->remainder = (uint32_t)(x % kMasterHz);
  int64_t cycles = (int64_t)(x / kMasterHz);
  if (d->hleMode) {
    dsp1_hle_tick(d, cycles);
    return;
  }
  // Each owed cycle runs one instruction. A loaded state can start owed below zero, and then short
  // gaps first pay that back.
  d->owed += cycles;
  if (d->owed <= 0)
    return;
  d->inSync = 1;
  int64_t budget = d->owed + 4096;
  while (d->owed > 0) {
    if (budget <= 0)
      break;
    budget--;
    if (!d->firmwareLoaded) {
      // Reported once per chip, and the owed cycles are dropped so they do not pile up until
      // firmware appears.
      if (d->missingReports++ == 0)
        fprintf(stderr, "[dsp1] firmware missing; DSP-1 will not execute. Set KESTRIX_DSP1_ROM or place "
                        "dsp1b.rom/dsp1.rom nearby.\n");
      d->owed = 0;
      d->inSync = 0;
      return;
    }
    executeOne(d);
    d->owed--;
  }
  if (budget <= 0) {
    static bool s_reported;
    if (!s_reported) {
      s_reported = true;
      fprintf(stderr, "[dsp1] sync guard tripped; DSP is not converging\n");
    }
    d->owed = 0;
  }
  d->inSync = 0;
}

uint8_t dsp1_read(Dsp1 *d, int reg) {
  if (!d)
    return 0;
  d->hostReads++;
  // Odd registers read the top byte of the status word (sic through rqm) and never touch the data
  // handshake.
  if (reg & 1)
    return statusValue(d) >> 8;
  if (d->hleMode)
    return dsp1_hle_read(d);
  // In 8-bit mode, each read takes the low byte of dr and ends the transfer.
  if (d->drc) {
    d->rqm = 0;
    traceTransfer(d, false, 0);
    return d->dr & 0xFF;
  }
  // In 16-bit mode, drs counts the bytes: the first read gives the low byte, and the second gives
  // the high byte and ends the transfer.
  if (!d->drs) {
    d->drs = 1;
    return d->dr & 0xFF;
  }
  d->rqm = 0;
  d->drs = 0;
  traceTransfer(d, false, 0);
  return d->dr >> 8;
}

void dsp1_write(Dsp1 *d, int reg, uint8_t v) {
  // Writes to odd registers are ignored.
  if (!d || (reg & 1))
    return;
  d->hostWrites++;
  if (d->hleMode) {
    dsp1_hle_write(d, v);
    return;
  }
  if (d->drc) {
    // A byte that arrives while rqm is set, in 8-bit mode, counts as a command. It is tallied, and
    // the trace for it starts over.
    if (d->rqm) {
      d->commandCount[v]++;
      d->traceCommand = v;
      d->traceStage = 0;
      d->traceWordCount = 0;
    }
    d->dr = (uint16_t)((d->dr & 0xFF00) | v);
    d->rqm = 0;
    traceTransfer(d, false, 0);
    return;
  }
  if (!d->drs) {
    d->dr = (uint16_t)((d->dr & 0xFF00) | v);
    d->drs = 1;
    return;
  }
  // The high byte completes the word, clears rqm for the program, and is traced with the full
  // word.
  d->dr = (uint16_t)((d->dr & 0x00FF) | v << 8);
  d->drs = 0;
  d->rqm = 0;
  traceTransfer(d, true, d->dr);
}

// A chip at rest owes no cycles: each sync runs them all. A loaded block that owes more than a frame
// of cycles was not saved by this chip (a sync would never work them off).
constexpr int64_t kDsp1FrameCycles = (int64_t)(kCoprocMaxCatchUp * kDsp1Hz / kMasterHz) + 1;
// The last byte of the register block, after the status bits, carries the pending re-anchor.
constexpr int kDsp1RegsAnchorPending = 75;

// The high-level block's counts and byte indexes index its parameter and result words, and its
// countdown holds the host port busy no longer than the slowest command does.
static bool hleBlockValid(const Dsp1HleBlock &h) {
  // Each word is two bytes, so an index of twice the count marks a finished transfer. The flag
  // fields may only be 0 or 1.
  if (h.phase > 3 || h.paramCount > 7 || h.resultCount > 4 || h.paramIndex > 2 * h.paramCount ||
      h.resultIndex > 2 * h.resultCount || h.projValid > 1 || h.wroteDuringOutput > 1 || h.lastAccessValid > 1 ||
      h.busy > dsp1_hle_longest_busy())
    return false;
  // Receiving parameters, the next byte is one of them; sending results, the next byte is one too.
  if (h.phase == 1 && h.paramIndex >= 2 * h.paramCount)
    return false;
  if (h.phase == 2 && h.resultIndex >= 2 * h.resultCount)
    return false;
  return true;
}

void dsp1_saveload(Dsp1 *d, StateStream *ss) {
  if (!d || !ss)
    return;
  // Every block is built from the chip first and goes through these copies, so that a refused
  // load leaves the chip as it was (and a stream that copies nothing leaves the chip's values).
  uint16_t dataRam[256];
  memcpy(dataRam, d->dataRam, sizeof dataRam);
  // Layout: stack at 0-31; pc, rp and dp at 32, 34 and 36; sp at 38 with 39 left 0; eleven words
  // at 40-61; thirteen bit flags at 62-74; the re-anchor flag at 75.
  uint8_t regs[76] = {0};
  auto put16 = [&](int at, uint16_t v) {
    regs[at] = v & 0xFF;
    regs[at + 1] = v >> 8;
  };
  auto get16 = [&](int at) { return (uint16_t)(regs[at] | regs[at + 1] << 8); };
  // The same two tables drive both save and load, so their order fixes the layout at bytes 40-61
  // and 62-74.
  uint16_t *words[] = {&d->si, &d->so, &d->k, &d->l, &d->m, &d->n, &d->a, &d->b, &d->tr, &d->trb, &d->dr};
  uint8_t *bits[] = {&d->p0, &d->p1, &d->ei, &d->sic, &d->soc, &d->drc, &d->dma, &d->drs,
                     &d->usf0, &d->usf1, &d->rqm, &d->siAck, &d->soAck};
  for (int i = 0; i < 16; i++)
    put16(2 * i, d->stack[i]);
  put16(32, d->pc);
  put16(34, d->rp);
  put16(36, d->dp);
  regs[38] = d->sp;
  for (int i = 0; i < 11; i++)
    put16(40 + 2 * i, *words[i]);
  for (int i = 0; i < 13; i++)
    regs[62 + i] = *bits[i];
  // A reset's pending re-anchor (coproc_clock.h); states from before it was kept hold 0 here.
  regs[kDsp1RegsAnchorPending] = d->anchorPending;
  Dsp1Flags fa = d->fa, fb = d->fb;
  int64_t owed = d->owed;
  uint32_t remainder = d->remainder;
  Dsp1HleBlock hle = d->hle;
  state_stream_transfer(ss, dataRam, sizeof dataRam);
  state_stream_transfer(ss, regs, sizeof regs);
  state_stream_transfer(ss, &fa, 6);
  state_stream_transfer(ss, &fb, 6);
  state_stream_transfer(ss, &owed, 8);
  state_stream_transfer(ss, &remainder, 4);
  // The high-level block is transferred whole at its in-memory size, so its layout is part of the
  // state format.
  state_stream_transfer(ss, &hle, sizeof hle);
  // Only loaded bytes are taken: a save and a check of a state leave the chip as it is.
  if (!state_stream_loaded(ss))
    return;
  // remainder is a remainder after division by kMasterHz and must be below it. Owed cycles must
  // lie within one frame either way.
  if (owed < -kDsp1FrameCycles || owed > kDsp1FrameCycles || remainder >= kMasterHz) {
    fprintf(stderr, "[dsp1] state refused: it owes %lld cycles (remainder %u), more than the chip can\n",
            (long long)owed, remainder);
    RtlStateStreamFail(ss);
    return;
  }
  if (!hleBlockValid(hle)) {
    fprintf(stderr, "[dsp1] state refused: its high-level block holds values the chip cannot\n");
    RtlStateStreamFail(ss);
    return;
  }
  if (!coproc_clock_anchor_valid(regs[kDsp1RegsAnchorPending])) {
    fprintf(stderr, "[dsp1] state refused: its pending re-anchor is %u, not 0 or 1\n", regs[kDsp1RegsAnchorPending]);
    RtlStateStreamFail(ss);
    return;
  }
  memcpy(d->dataRam, dataRam, sizeof dataRam);
  for (int i = 0; i < 16; i++)
    d->stack[i] = get16(2 * i);
  // Loaded values are cut to the widths the chip uses: pc 11 bits, rp 10, dp 8, sp 4, and each
  // flag 1.
  d->pc = get16(32) & 0x7FF;
  d->rp = get16(34) & 0x3FF;
  d->dp = get16(36) & 0xFF;
  d->sp = regs[38] & 15;
  for (int i = 0; i < 11; i++)
    *words[i] = get16(40 + 2 * i);
  for (int i = 0; i < 13; i++)
    *bits[i] = regs[62 + i] & 1;
  d->fa = fa;
  d->fb = fb;
  d->owed = owed;
  d->remainder = remainder;
  d->hle = hle;
  // A load never lands inside a sync.
  d->inSync = 0;
  coproc_clock_loaded(&d->anchorPending, regs[kDsp1RegsAnchorPending]);
}

void dsp1_saveload_clock(Dsp1 *d, StateStream *ss) {
  if (!d || !ss)
    return;
  // Only lastTime goes through here. The chip's other state travels in dsp1_saveload.
  coproc_clock_saveload(&d->lastTime, ss);
}

// ---- accessors ----

uint8_t dsp1_read_data_ram(const Dsp1 *d, uint16_t address) {
  if (!d)
    return 0;
  // Each word holds two bytes, low at the even address. Address $1FF is the high byte of word 255,
  // and $200 wraps to word 0.
  uint16_t w = d->dataRam[(address / 2) & 255];
  return address & 1 ? w >> 8 : w & 0xFF;
}

void dsp1_write_data_ram(Dsp1 *d, uint16_t address, uint8_t v) {
  if (!d)
    return;
  uint16_t &w = d->dataRam[(address / 2) & 255];
  w = address & 1 ? (uint16_t)((w & 0x00FF) | v << 8) : (uint16_t)((w & 0xFF00) | v);
}

const char *dsp1_build_implementation(void) {
  return "LLE";
}
int dsp1_firmware_loaded(const Dsp1 *d) {
  return d ? (int)d->firmwareLoaded : 0;
}
uint64_t dsp1_instructions_executed(const Dsp1 *d) {
  return d ? d->instructions : 0;
}
uint64_t dsp1_host_reads(const Dsp1 *d) {
  return d ? d->hostReads : 0;
}
uint64_t dsp1_host_writes(const Dsp1 *d) {
  return d ? d->hostWrites : 0;
}
uint64_t dsp1_command_count(const Dsp1 *d, uint8_t command) {
  return d ? d->commandCount[command] : 0;
}

void dsp1_set_hle_mode(Dsp1 *d, int on) {
  if (!d)
    return;
  d->hleMode = on ? 1 : 0;
  // Switching modes either way clears the registers. Turning the mode on then enters the
  // high-level state.
  resetRegisters(d);
  if (on)
    dsp1_hle_enter(d);
}
