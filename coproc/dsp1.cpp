// coproc/dsp1.cpp: the uPD77C25 at instruction level (one instruction per cycle at 7.6 MHz), its
// host port and firmware loading, and the high-level mode that answers the commands directly.
#include "coproc/dsp1.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "machine/state_stream.h"

namespace {

constexpr uint32_t kMasterHz = 21477272;

// ---- status register ----

uint16_t statusValue(const Dsp1 *d) {
  return (uint16_t)(d->p0 | d->p1 << 1 | d->ei << 7 | d->sic << 8 | d->soc << 9 | d->drc << 10 | d->dma << 11 |
                    (d->drc ? 0 : d->drs << 12) | d->usf0 << 13 | d->usf1 << 14 | d->rqm << 15);
}

void writeStatus(Dsp1 *d, uint16_t b) {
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
  // The master clock keeps running across a reset; the next sync takes it as the chip's time.
  d->anchorPending = 1;
}

// ---- timing trace ----

bool traceOn() {
  static int s_on = -1;
  if (s_on < 0) {
    const char *v = getenv("KESTRIX_DSP1_TIMING_TRACE");
    s_on = v && v[0] == '1';
  }
  return s_on;
}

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
  uint64_t cycles = d->instructions - d->traceLastInstructions;
  fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->traceCommand, d->traceStage,
          (unsigned long long)cycles);
  int params, results;
  if (dsp1_hle_command_shape(d->traceCommand, &params, &results) && d->traceStage == params + 1) {
    fprintf(stderr, "[dsp1-compute] command=%02x input=", d->traceCommand);
    for (int i = 0; i < d->traceWordCount; i++)
      fprintf(stderr, "%s%04x", i ? "," : "", d->traceWords[i]);
    fprintf(stderr, " dsp_cycles=%llu\n", (unsigned long long)cycles);
  }
}

// ---- instructions ----

void alu(Dsp1 *d, int op, int pselect, int asl, uint16_t bus) {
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
  f.s1 = oldOv1 ? oldS1 : f.s0;
  switch (op) {
    case 4: case 5: case 6: case 7: case 8: case 9: {
      bool add = op == 5 || op == 7 || op == 9;
      f.ov0 = add ? (((oldQ ^ res) & (p ^ res)) >> 15) & 1 : (((oldQ ^ res) & (oldQ ^ p)) >> 15) & 1;
      f.c = (r >> 16) & 1;  // carry out of bit 15, or the borrow
      f.ov1 = (f.ov0 && oldOv1) ? (oldS1 == f.s0) : (f.ov0 | oldOv1);
      break;
    }
    case 11:
      f.c = oldQ & 1;
      f.ov0 = f.ov1 = 0;
      break;
    case 12:
      f.c = oldQ >> 15;
      f.ov0 = f.ov1 = 0;
      break;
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
    case 7: return d->fa.s1 ? 0x7FFF : 0x8000;
    case 8: d->rqm = 1; return d->dr;
    case 9: return d->dr;
    case 10: return statusValue(d);
    case 11: case 12: return d->si;
    case 13: return d->k;
    case 14: return d->l;
    default: return d->dataRam[d->dp & 0xFF];
  }
}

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
    case 11: d->k = b; d->l = d->dataRom[d->rp & 0x3FF]; break;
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
  uint16_t bus = readSource(d, src);
  if (op)
    alu(d, op, pselect, asl, bus);
  writeDestination(d, dst, bus);
  if (dst != 4) {
    uint16_t lo = d->dp & 15;
    switch (dpl) {
      case 1: lo = (lo + 1) & 15; break;
      case 2: lo = (lo - 1) & 15; break;
      case 3: lo = 0; break;
      default: break;
    }
    d->dp = (uint16_t)(((d->dp & 0xF0) ^ (dphm << 4)) | lo);
  }
  if (dst != 5 && rpdcr)
    d->rp = (d->rp - 1) & 0x3FF;
  if (rt) {
    d->sp = (d->sp - 1) & 15;
    d->pc = d->stack[d->sp] & 0x7FF;
  }
}

void jp(Dsp1 *d, uint32_t w) {
  int code = (w >> 13) & 0x1FF;
  uint16_t target = (w >> 2) & 0x7FF;
  bool take = false;
  switch (code) {
    case 0x000: d->pc = d->so & 0x7FF; return;
    case 0x100: case 0x101: take = true; break;
    case 0x140: case 0x141:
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
  uint32_t w = d->programRom[d->pc & 0x7FF];
  d->pc = (d->pc + 1) & 0x7FF;
  switch (w >> 22 & 3) {
    case 0: opRt(d, w, false); break;
    case 1: opRt(d, w, true); break;
    case 2: jp(d, w); break;
    default: writeDestination(d, w & 15, (uint16_t)(w >> 6)); break;
  }
  int32_t p = (int32_t)(int16_t)d->k * (int16_t)d->l;
  d->m = (uint16_t)(p >> 15);
  d->n = (uint16_t)((uint32_t)p << 1);
  d->instructions++;
  if (!rqmBefore && d->rqm)
    traceRqmRise(d);
}

// ---- firmware ----

bool loadOne(Dsp1 *d, const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  static uint8_t image[8192];
  size_t got = fread(image, 1, sizeof image, f);
  int extra = fgetc(f);
  fclose(f);
  if (got != sizeof image || extra != EOF) {
    fprintf(stderr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", path,
            (unsigned)(got + (extra != EOF ? 1 : 0)));
    return false;
  }
  uint32_t x = image[0] | image[1] << 8 | (uint32_t)image[2] << 16;
  uint32_t y = (uint32_t)image[0] << 16 | image[1] << 8 | image[2];
  bool little;
  if (x == 0x97C000)
    little = true;
  else if (y == 0x97C000)
    little = false;
  else if ((x >> 22) == 3)
    little = true;
  else if ((y >> 22) == 3)
    little = false;
  else
    little = true;
  for (int i = 0; i < 2048; i++) {
    const uint8_t *p = image + 3 * i;
    d->programRom[i] = little ? (uint32_t)(p[0] | p[1] << 8 | p[2] << 16) : (uint32_t)(p[0] << 16 | p[1] << 8 | p[2]);
  }
  for (int j = 0; j < 1024; j++) {
    const uint8_t *p = image + 6144 + 2 * j;
    d->dataRom[j] = little ? (uint16_t)(p[0] | p[1] << 8) : (uint16_t)(p[0] << 8 | p[1]);
  }
  d->firmwareLoaded = 1;
  resetRegisters(d);
  fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", path, little ? "little-endian" : "reversed");
  return true;
}

// ---- high-level mode: arithmetic ----

int16_t sat16(double v) {
  if (v >= 32767)
    return 32767;
  if (v <= -32768)
    return -32768;
  return (int16_t)v;  // toward zero
}

int16_t tableSin(int16_t x) {
  return sat16(sin(x * (3.141592653589793 / 32768.0)) * 32768.0);
}

int16_t hleSin(int16_t a) {
  if (a < 0) {
    if (a == -32768)
      return 0;
    return (int16_t)-hleSin((int16_t)-a);
  }
  int16_t s = tableSin((int16_t)(a & 0xFF00));
  int16_t c = tableSin((int16_t)(uint16_t)((a & 0xFF00) + 0x4000));
  int32_t m = ((a & 0xFF) * 102944) >> 15;
  int32_t r = s + ((c * m) >> 15);
  return (int16_t)(r > 32767 ? 32767 : r);
}

int16_t hleCos(int16_t a) {
  if (a < 0) {
    if (a == -32768)
      return -32768;
    a = (int16_t)-a;
  }
  int16_t s = tableSin((int16_t)(a & 0xFF00));
  int16_t c = tableSin((int16_t)(uint16_t)((a & 0xFF00) + 0x4000));
  int32_t m = ((a & 0xFF) * 102944) >> 15;
  int32_t r = c - ((s * m) >> 15);
  if (c == 32767)
    r = 32767 - ((s * m) >> 15);
  else if (r < -32768)
    r = -32767;
  return (int16_t)r;
}

void hleInverse(int16_t c, int16_t e, int16_t *mant, int16_t *exp) {
  if (c == 0) {
    *mant = 0x7FFF;
    *exp = 47;
    return;
  }
  bool negative = c < 0;
  if (c == -32768) {
    *mant = (int16_t)0xC000;
    *exp = (int16_t)(1 - e);
    return;
  }
  int32_t n = negative ? -c : c;
  while (n < 0x4000) {
    n <<= 1;
    e--;
  }
  if (n == 0x4000) {
    if (negative) {
      *mant = (int16_t)0xC000;
      *exp = (int16_t)(1 - (e - 1));
    } else {
      *mant = 0x7FFF;
      *exp = (int16_t)(1 - e);
    }
    return;
  }
  int32_t nr = n & ~0x7F;
  int32_t g = ((1 << 29) + nr / 2) / nr;
  if (g > 0x7FFF)
    g = 0x7FFF;
  g = (int16_t)(2 * (g + ((-g * ((n * g) >> 15)) >> 15)));
  g = 2 * (g + ((-g * ((n * g) >> 15)) >> 15));
  *mant = (int16_t)(negative ? -g : g);
  *exp = (int16_t)(1 - e);
}

// Normalises a 16-bit value: mantissa and the count of the shift.
int norm16(int16_t v, int16_t *mant) {
  int count = 0;
  int sign = (v >> 15) & 1;
  for (int bit = 14; bit >= 0; bit--) {
    if (((v >> bit) & 1) != sign)
      break;
    count++;
  }
  *mant = (int16_t)(uint16_t)((uint16_t)v << count);
  return count;
}

// Normalises a 32-bit product through its bits 30-15.
int norm32(int32_t p, int16_t *mant) {
  int sign = (p >> 31) & 1, count = 0;
  for (int bit = 30; bit >= 15; bit--) {
    if (((p >> bit) & 1) != sign)
      break;
    count++;
  }
  if (count >= 16) {
    *mant = (int16_t)((p >> 15) & 1 ? 1 : 0);
    return 15;
  }
  *mant = (int16_t)((uint32_t)p << count >> 16);
  return count;
}

int16_t truncate(int16_t m, int x) {
  if (x > 0)
    return m > 0 ? 32767 : m < 0 ? -32767 : 0;
  if (x < 0)
    return -x > 15 ? 0 : (int16_t)(m >> -x);
  return m;
}

bool hleDistance(const int16_t *p, int16_t *out) {
  int64_t s = (int64_t)p[0] * p[0] + (int64_t)p[1] * p[1] + (int64_t)p[2] * p[2];
  uint32_t low = (uint32_t)s;
  if (low == 0) {
    *out = 0;
    return true;
  }
  int sign = (low >> 31) & 1;
  int w = -1;
  for (int bit = 29; bit >= 0; bit--) {
    if (((low >> bit) & 1) != (uint32_t)sign) {
      w = 29 - bit;
      break;
    }
  }
  if (w < 0)
    return false;
  uint32_t e = (uint32_t)(((uint64_t)s << w) & 0xFFFFFFFFu) >> 15;
  int32_t dd;
  if (w == 0)
    dd = (int32_t)(s >> 15);
  else if (w == 4)
    dd = (int32_t)e - (int32_t)((s & 0x7FFF) >> 11);
  else if (w % 2 == 0)
    dd = (int32_t)e;
  else
    dd = (int16_t)(e >> 1);
  if (dd < 8192)
    return false;
  uint32_t k = (uint32_t)dd >> 9;
  auto isqrt = [](uint64_t n) {
    uint64_t r = (uint64_t)sqrtl((long double)n);
    while (r * r > n)
      r--;
    while ((r + 1) * (r + 1) <= n)
      r++;
    return r;
  };
  uint64_t n0 = isqrt(((uint64_t)k * 0x3FFF0005ull) >> 6), n1 = isqrt(((uint64_t)(k + 1) * 0x3FFF0005ull) >> 6);
  int64_t delta = (int64_t)n1 - (int64_t)n0;
  // Linear interpolation between the two nodes. (Taking delta off once more when bit 9 of d is
  // set would put every odd node's result a whole step low: sqrt(25,000,000) would come out 4,894.)
  int64_t r = (int64_t)n0 + (((dd & 0x1FF) * delta) >> 9);
  *out = (int16_t)(r >> (w / 2));
  return true;
}

// Commands without projection state; the projection commands live in the record's block.
bool plainCommand(uint8_t cmd, const int16_t *p, int16_t *r, int *count) {
  switch (cmd) {
    case 0x00: r[0] = (int16_t)(((int32_t)p[0] * p[1]) >> 15); *count = 1; return true;
    case 0x20: r[0] = (int16_t)((((int32_t)p[0] * p[1]) >> 15) | 1); *count = 1; return true;
    case 0x04: {
      int16_t s = hleSin(p[0]), c = hleCos(p[0]);
      r[0] = (int16_t)(((int32_t)p[1] * s) >> 15);
      r[1] = (int16_t)(((int32_t)p[1] * c) >> 15);
      *count = 2;
      return true;
    }
    case 0x08: {
      int32_t s = 2 * ((int32_t)p[0] * p[0] + (int32_t)p[1] * p[1] + (int32_t)p[2] * p[2]);
      r[0] = (int16_t)(s & 0xFFFF);
      r[1] = (int16_t)((uint32_t)s >> 16);
      *count = 2;
      return true;
    }
    case 0x0C: {
      int16_t s = hleSin(p[0]), c = hleCos(p[0]);
      r[0] = (int16_t)((((int32_t)p[1] * c) >> 15) + (((int32_t)p[2] * s) >> 15));
      r[1] = (int16_t)((((int32_t)p[2] * c) >> 15) - (((int32_t)p[1] * s) >> 15));
      *count = 2;
      return true;
    }
    case 0x10: hleInverse(p[0], p[1], &r[0], &r[1]); *count = 2; return true;
    case 0x18:
      r[0] = (int16_t)(((int32_t)p[0] * p[0] + (int32_t)p[1] * p[1] + (int32_t)p[2] * p[2] -
                        (int32_t)p[3] * p[3]) >> 15);
      *count = 1;
      return true;
    case 0x28: *count = 1; return hleDistance(p, &r[0]);
    case 0x80: *count = 0; return true;
    default: return false;
  }
}

// ---- high-level mode: projection ----

enum { kSinAas, kCosAas, kSinAzs, kCosAzs, kNx, kNy, kNz, kGx, kGy, kGz, kLesM, kLesE, kLes, kCzM, kCzE, kVOff,
       kSecM, kSecE };

int16_t mul15(int32_t a, int32_t b) {
  return (int16_t)((a * b) >> 15);
}

bool projectionParameters(Dsp1HleBlock &h, const int16_t *p, int16_t *r) {
  int16_t fx = p[0], fy = p[1], fz = p[2], lfe = p[3], les = p[4], aas = p[5], azs = p[6];
  if (azs < -0x3800 || azs > 0x3800)
    return false;
  int16_t *s = h.proj;
  s[kSinAas] = hleSin(aas), s[kCosAas] = hleCos(aas);
  s[kSinAzs] = hleSin(azs), s[kCosAzs] = hleCos(azs);
  s[kNx] = mul15(s[kSinAzs], -s[kSinAas]);
  s[kNy] = mul15(s[kSinAzs], s[kCosAas]);
  s[kNz] = mul15(s[kCosAzs], 0x7FFF);
  int16_t cx = (int16_t)(fx + mul15(s[kNx], lfe)), cy = (int16_t)(fy + mul15(s[kNy], lfe)),
          cz = (int16_t)(fz + mul15(s[kNz], lfe));
  s[kGx] = (int16_t)(cx - mul15(s[kNx], les));
  s[kGy] = (int16_t)(cy - mul15(s[kNy], les));
  s[kGz] = (int16_t)(cz - mul15(s[kNz], les));
  s[kLes] = les;
  int16_t m;
  s[kLesE] = (int16_t)-norm16(les, &m);
  s[kLesM] = m;
  s[kCzE] = (int16_t)-norm16(cz, &m);
  s[kCzM] = m;
  // Secant of the zenith angle: the inverse of its cosine.
  int16_t secM, secE;
  hleInverse(s[kCosAzs], 0, &secM, &secE);
  int16_t pm;
  int shift = norm32((int32_t)secM * s[kCzM], &pm);
  int16_t c = truncate(pm, secE + s[kCzE] - shift);
  c = mul15(c, s[kSinAzs]);
  r[2] = (int16_t)(cx + mul15(s[kSinAas], c));
  r[3] = (int16_t)(cy - mul15(s[kCosAas], c));
  s[kVOff] = mul15(les, s[kCosAzs]);
  // Vva: the vertical offset times the cosecant of the zenith angle.
  int16_t cscM, cscE, vm;
  hleInverse(s[kSinAzs], 0, &cscM, &cscE);
  int ve = -norm16(s[kVOff], &vm);
  int16_t vvm;
  int vshift = norm32((int32_t)vm * cscM, &vvm);
  r[1] = truncate((int16_t)-vvm, ve + cscE - vshift);
  r[0] = 0;
  s[kSecM] = secM;
  s[kSecE] = secE;
  h.projValid = 1;
  return true;
}

bool projectPoint(Dsp1HleBlock &h, const int16_t *p, int16_t *r) {
  if (!h.projValid)
    return false;
  const int16_t *s = h.proj;
  int32_t dx = p[0] - s[kGx], dy = p[1] - s[kGy], dz = p[2] - s[kGz];
  // The common normalisation of the three differences.
  auto lead = [](int32_t v) {
    int sign = (v >> 31) & 1, count = 0;
    for (int bit = 28; bit >= 0; bit--) {
      if (((v >> bit) & 1) != sign)
        break;
      count++;
    }
    return count;
  };
  int shift = lead(dx);
  if (lead(dy) < shift) shift = lead(dy);
  if (lead(dz) < shift) shift = lead(dz);
  int16_t x = (int16_t)((dx << shift) >> 1), y = (int16_t)((dy << shift) >> 1), z = (int16_t)((dz << shift) >> 1);
  int32_t dot = -((int32_t)x * s[kNx] + (int32_t)y * s[kNy] + (int32_t)z * s[kNz]) >> 15;
  int16_t d16 = (int16_t)dot;
  int sh = 16 - shift;
  int32_t depth = sh >= 0 ? (int32_t)d16 << sh : (int32_t)d16 >> -sh;
  depth >>= 1;
  if (depth == -1)
    depth = 0;
  int32_t sum = depth + s[kLes];
  int16_t sm;
  int se = -norm16((int16_t)sum, &sm);
  int16_t im, ie;
  hleInverse(sm, (int16_t)se, &im, &ie);
  int16_t scale = mul15(im, s[kLesM]);
  int scaleE = ie + s[kLesE];
  int32_t hDot = ((int32_t)x * s[kCosAas] + (int32_t)y * s[kSinAas]) >> 15;
  int32_t vDot = ((int32_t)x * mul15(s[kCosAzs], -s[kSinAas]) + (int32_t)y * mul15(s[kCosAzs], s[kCosAas]) +
                  (int32_t)z * -s[kSinAzs]) >> 15;
  int16_t hm, vm;
  int hs = norm32((int32_t)scale * (int16_t)hDot, &hm);
  int vs = norm32((int32_t)scale * (int16_t)vDot, &vm);
  r[0] = truncate(hm, scaleE - hs - shift + 1);
  r[1] = truncate(vm, scaleE - vs - shift + 1);
  r[2] = truncate(scale, ie - 7);
  return true;
}

bool rasterLine(Dsp1HleBlock &h, const int16_t *p, int16_t *r) {
  if (!h.projValid)
    return false;
  const int16_t *s = h.proj;
  int16_t im, ie;
  hleInverse((int16_t)(mul15(s[kSinAzs], p[0]) + s[kVOff]), 7, &im, &ie);
  int16_t pm;
  int shift = norm32((int32_t)im * s[kCzM], &pm);
  int16_t c1 = truncate(pm, ie + s[kCzE] - shift);
  r[0] = mul15(c1, s[kCosAas]);
  r[2] = mul15(c1, s[kSinAas]);
  int16_t qm;
  int shift2 = norm32((int32_t)pm * s[kSecM], &qm);
  int16_t c2 = truncate(qm, ie + s[kCzE] - shift + s[kSecE] - shift2);
  r[1] = mul15(c2, -s[kSinAas]);
  r[3] = mul15(c2, s[kCosAas]);
  return true;
}

// ---- high-level mode: the host port ----

void hleLog(Dsp1 *d, uint8_t value, bool write) {
  Dsp1HostLog &e = d->hostLog[d->hostLogCount & 31];
  e.time = d->hle.lastAccess;
  e.value = value;
  e.write = write;
  e.status = (uint8_t)(d->drc * 4 + d->drs * 16 + d->rqm * 128);
  e.phase = d->hle.phase;
  e.command = d->hle.command;
  e.paramIndex = d->hle.paramIndex;
  e.resultIndex = d->hle.resultIndex;
  d->hostLogCount++;
}

void hleStop(Dsp1 *d) {
  Dsp1HleBlock &h = d->hle;
  h.phase = 3;
  h.stoppedCommand = h.command;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 0;
  uint64_t n = d->hostLogCount < 32 ? d->hostLogCount : 32;
  for (uint64_t i = 0; i < n; i++) {
    const Dsp1HostLog &e = d->hostLog[(d->hostLogCount - n + i) & 31];
    fprintf(stderr, "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
            (unsigned long long)e.time, e.write ? 'W' : 'R', e.value, e.status, e.phase, e.command, e.paramIndex,
            e.resultIndex);
  }
  fprintf(stderr,
          "[dsp1] HLE stopped on unsupported or invalid command %02x; rebuild with KESTRIX_DSP1_IMPL=LLE and provide "
          "firmware\n",
          h.command);
}

uint32_t commandDelay(const Dsp1HleBlock &h) {
  const uint16_t w0 = (uint16_t)h.param[0], w1 = (uint16_t)h.param[1], w5 = (uint16_t)h.param[5];
  switch (h.command) {
    case 0x00: case 0x04: case 0x0C: case 0x20: return 4;
    case 0x08: case 0x18: return 6;
    case 0x0A: return 130;
    case 0x10: return 40;
    case 0x28: return 65;
    case 0x02:
      if (w0 == 0x0880) return 529;
      if (w0 == 0x0800) return 483;
      if (w0 == 0x0EE0) return w5 == 0x8000 ? 505 : w5 == 0x00C0 ? 517 : 521;
      return 503;
    case 0x06: {
      const uint16_t s0 = (uint16_t)h.last02[0], s5 = (uint16_t)h.last02[5];
      if (s0 == 0x0800)
        return w1 <= 2831 ? 336 : 334;
      if (s0 != 0x0EE0)
        return 338;
      if (w0 < 1073)
        return s5 == 0x00C0 ? 327 : s5 == 0x8000 ? 339 : 334;
      if (w0 == 0x0E60) {
        if (s5 == 0x00C0)
          return (w1 & 0x80) ? 351 : 353;
        return s5 == 0x8000 ? 353 : 356;
      }
      if (w0 == 0x0EE0) {
        if (s5 == 0x00C0)
          return w1 == 2640 ? 342 : (w1 == 2832 || w1 == 3024) ? 346 : 344;
        return s5 == 0x8000 ? 321 : w1 == 3024 ? 298 : 338;
      }
      return 338;
    }
    default: return 2;
  }
}

// Runs the current command; false when the mode stopped.
bool hleRun(Dsp1 *d) {
  Dsp1HleBlock &h = d->hle;
  if (h.command == 0x02)
    memcpy(h.last02, h.param, sizeof h.last02);
  int count = 0;
  bool ok;
  switch (h.command) {
    case 0x02: ok = projectionParameters(h, h.param, h.result); count = 4; break;
    case 0x06: ok = projectPoint(h, h.param, h.result); count = 3; break;
    case 0x0A: ok = rasterLine(h, h.param, h.result); count = 4; break;
    default: ok = plainCommand(h.command, h.param, h.result, &count); break;
  }
  if (!ok) {
    hleStop(d);
    return false;
  }
  h.resultIndex = 0;
  h.resultCount = (uint8_t)count;
  if (count) {
    h.phase = 2;
    d->drc = 0;
    d->drs = 0;
  } else {
    h.phase = 0;
    h.paramCount = h.resultCount = 0;
    h.paramIndex = 0;
    d->drc = 1;
    d->drs = 0;
  }
  d->rqm = 1;
  return true;
}

void hleBusy(Dsp1 *d, uint32_t cycles) {
  d->hle.busy = cycles;
  d->rqm = 0;
}

void hleBackToCommand(Dsp1 *d) {
  Dsp1HleBlock &h = d->hle;
  h.phase = 0;
  d->drc = 1;
  d->drs = 0;
  hleBusy(d, 3);
}

// Two accesses at one master-clock time advance a running countdown by 6 cycles.
void hleSameTime(Dsp1 *d, uint64_t now) {
  Dsp1HleBlock &h = d->hle;
  if (h.lastAccessValid && h.lastAccess == now && h.busy) {
    if (h.busy <= 6) {
      h.busy = 0;
      d->rqm = 1;
    } else {
      h.busy -= 6;
    }
  }
  h.lastAccess = now;
  h.lastAccessValid = 1;
}

void hleWrite(Dsp1 *d, uint8_t v) {
  Dsp1HleBlock &h = d->hle;
  hleSameTime(d, d->lastTime);
  hleLog(d, v, true);
  switch (h.phase) {
    case 0: {
      d->commandCount[v]++;
      h.command = v;
      int params, results;
      if (!dsp1_hle_command_shape(v, &params, &results)) {
        hleStop(d);
        return;
      }
      memset(h.param, 0, sizeof h.param);
      memset(h.result, 0, sizeof h.result);
      h.paramIndex = h.resultIndex = 0;
      h.paramCount = (uint8_t)params;
      h.resultCount = (uint8_t)results;
      h.wroteDuringOutput = 0;
      if (params) {
        h.phase = 1;
        d->drc = 0;
        d->drs = 0;
      } else if (!hleRun(d)) {
        return;
      }
      hleBusy(d, 2);
      return;
    }
    case 1: {
      int word = h.paramIndex / 2;
      if (!(h.paramIndex & 1)) {
        h.param[word] = (int16_t)(((uint16_t)h.param[word] & 0xFF00) | v);
        d->drs = 1;
        h.paramIndex++;
        return;
      }
      h.param[word] = (int16_t)(((uint16_t)h.param[word] & 0x00FF) | v << 8);
      d->drs = 0;
      h.paramIndex++;
      if (h.paramIndex < h.paramCount * 2) {
        hleBusy(d, 2);
        return;
      }
      if (hleRun(d))
        hleBusy(d, commandDelay(h));
      return;
    }
    case 2: {
      h.wroteDuringOutput = 1;
      bool odd = h.resultIndex & 1;
      h.resultIndex++;
      d->drs = odd ? 0 : 1;
      if (h.resultIndex >= h.resultCount * 2)
        hleBackToCommand(d);
      else if (odd)
        hleBusy(d, 2);
      return;
    }
    default: return;
  }
}

uint8_t hleRead(Dsp1 *d) {
  Dsp1HleBlock &h = d->hle;
  hleSameTime(d, d->lastTime);
  uint8_t v = 0;
  if (h.phase == 2 && d->rqm) {
    uint16_t word = (uint16_t)h.result[h.resultIndex / 2];
    bool odd = h.resultIndex & 1;
    v = odd ? word >> 8 : word & 0xFF;
    h.resultIndex++;
    d->drs = odd ? 0 : 1;
    if (h.resultIndex >= h.resultCount * 2) {
      if (h.command == 0x0A && !h.wroteDuringOutput) {
        h.param[0]++;
        if (hleRun(d))
          hleBusy(d, 121);
      } else {
        hleBackToCommand(d);
      }
    } else if (odd) {
      hleBusy(d, 2);
    }
  }
  hleLog(d, v, false);
  return v;
}

void hleEnter(Dsp1 *d) {
  memset(&d->hle, 0, sizeof d->hle);
  d->hle.phase = 0;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 1;
}

}  // namespace

// ---- life cycle ----

Dsp1 *dsp1_create(void) {
  Dsp1 *d = (Dsp1 *)calloc(1, sizeof(Dsp1));
  if (d)
    d->anchorPending = 1;
  return d;
}

void dsp1_destroy(Dsp1 *d) {
  free(d);
}

void dsp1_reset(Dsp1 *d) {
  if (!d)
    return;
  resetRegisters(d);
  if (d->hleMode)
    hleEnter(d);
}

int dsp1_load_firmware(Dsp1 *d, const char *path) {
  if (!d)
    return 0;
  d->firmwareLoaded = 0;
  d->hleMode = 0;
  fprintf(stderr, "[dsp1] implementation=%s (build-fixed)\n", "LLE");
  const char *env = getenv("KESTRIX_DSP1_ROM");
  if (env && *env && loadOne(d, env))
    return 1;
  for (const char *candidate : {"dsp1b.rom", "dsp1.rom", "dsp1.bin", "firmware/dsp1b.rom", "firmware/dsp1.rom",
                                "firmware/dsp1.bin"})
    if (loadOne(d, candidate))
      return 1;
  if (path && *path && strlen(path) <= 1003) {
    char dir[1024];
    snprintf(dir, sizeof dir, "%s", path);
    char *cut = nullptr;
    for (char *p = dir; *p; p++)
      if (*p == '/' || *p == '\\')
        cut = p;
    if (cut)
      cut[1] = 0;
    else
      dir[0] = 0;
    for (const char *name : {"dsp1b.rom", "dsp1.rom", "dsp1.bin"}) {
      char candidate[1040];
      snprintf(candidate, sizeof candidate, "%s%s", dir, name);
      if (loadOne(d, candidate))
        return 1;
    }
  }
  resetRegisters(d);
  fprintf(stderr, "[dsp1] LLE build requires an 8192-byte DSP-1 firmware image. Set KESTRIX_DSP1_ROM or place "
                  "dsp1b.rom/dsp1.rom nearby. DSP-1 will not execute without firmware.\n");
  return 0;
}

void dsp1_sync(Dsp1 *d, uint64_t t) {
  if (!d || d->inSync)
    return;
  if (d->anchorPending) {
    d->anchorPending = 0;
    d->lastTime = t;
    return;
  }
  uint64_t last = d->lastTime;
  d->lastTime = t;
  if (last >= t)
    return;
  // At most one frame is caught up; longer gaps (a late reset, a load) are dropped, which also
  // keeps the product below 2^64.
  uint64_t gap = t - last;
  if (gap > kDsp1MaxCatchUp)
    gap = kDsp1MaxCatchUp;
  uint64_t x = gap * kDsp1Hz + d->remainder;
  d->remainder = (uint32_t)(x % kMasterHz);
  int64_t cycles = (int64_t)(x / kMasterHz);
  if (d->hleMode) {
    if (d->hle.busy) {
      if ((uint64_t)cycles >= d->hle.busy) {
        d->hle.busy = 0;
        d->rqm = 1;
      } else {
        d->hle.busy -= (uint32_t)cycles;
      }
    }
    return;
  }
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
  if (reg & 1)
    return statusValue(d) >> 8;
  if (d->hleMode)
    return hleRead(d);
  if (d->drc) {
    d->rqm = 0;
    traceTransfer(d, false, 0);
    return d->dr & 0xFF;
  }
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
  if (!d || (reg & 1))
    return;
  d->hostWrites++;
  if (d->hleMode) {
    hleWrite(d, v);
    return;
  }
  if (d->drc) {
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
  d->dr = (uint16_t)((d->dr & 0x00FF) | v << 8);
  d->drs = 0;
  d->rqm = 0;
  traceTransfer(d, true, d->dr);
}

void dsp1_saveload(Dsp1 *d, StateStream *ss) {
  if (!d || !ss)
    return;
  state_stream_transfer(ss, d->dataRam, sizeof d->dataRam);
  uint8_t regs[76] = {0};
  bool saving = state_stream_saving(ss);
  auto put16 = [&](int at, uint16_t v) {
    regs[at] = v & 0xFF;
    regs[at + 1] = v >> 8;
  };
  auto get16 = [&](int at) { return (uint16_t)(regs[at] | regs[at + 1] << 8); };
  uint16_t *words[] = {&d->si, &d->so, &d->k, &d->l, &d->m, &d->n, &d->a, &d->b, &d->tr, &d->trb, &d->dr};
  uint8_t *bits[] = {&d->p0, &d->p1, &d->ei, &d->sic, &d->soc, &d->drc, &d->dma, &d->drs,
                     &d->usf0, &d->usf1, &d->rqm, &d->siAck, &d->soAck};
  if (saving) {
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
  }
  state_stream_transfer(ss, regs, sizeof regs);
  if (!saving) {
    for (int i = 0; i < 16; i++)
      d->stack[i] = get16(2 * i);
    d->pc = get16(32) & 0x7FF;
    d->rp = get16(34) & 0x3FF;
    d->dp = get16(36) & 0xFF;
    d->sp = regs[38] & 15;
    for (int i = 0; i < 11; i++)
      *words[i] = get16(40 + 2 * i);
    for (int i = 0; i < 13; i++)
      *bits[i] = regs[62 + i] & 1;
  }
  state_stream_transfer(ss, &d->fa, 6);
  state_stream_transfer(ss, &d->fb, 6);
  state_stream_transfer(ss, &d->owed, 8);
  state_stream_transfer(ss, &d->remainder, 4);
  state_stream_transfer(ss, &d->hle, sizeof d->hle);
  if (!saving) {
    d->inSync = 0;
    d->anchorPending = 0;  // the stored time is kept; sync bounds how far it may lag
  }
}

// ---- accessors ----

uint8_t dsp1_read_data_ram(const Dsp1 *d, uint16_t address) {
  if (!d)
    return 0;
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
  resetRegisters(d);
  if (on)
    hleEnter(d);
}
int dsp1_hle_active(const Dsp1 *d) {
  return d ? (int)d->hleMode : 0;
}
int dsp1_hle_failed(const Dsp1 *d) {
  return d && d->hle.phase == 3 ? 1 : 0;
}
int dsp1_hle_failed_command(const Dsp1 *d) {
  return d ? d->hle.stoppedCommand : 0;
}

bool dsp1_hle_command_shape(uint8_t command, int *params, int *results) {
  static const struct {
    uint8_t command, params, results;
  } kShapes[] = {{0x00, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x06, 3, 3}, {0x08, 3, 2}, {0x0A, 1, 4},
                 {0x0C, 3, 2}, {0x10, 2, 2}, {0x18, 4, 1}, {0x20, 2, 1}, {0x28, 3, 1}, {0x80, 0, 0}};
  for (const auto &s : kShapes) {
    if (s.command == command) {
      if (params)
        *params = s.params;
      if (results)
        *results = s.results;
      return true;
    }
  }
  return false;
}

int dsp1_hle_execute(uint8_t command, const int16_t *params, int paramCount, int16_t *results, int capacity,
                     int *resultCount) {
  int want, have;
  if (!dsp1_hle_command_shape(command, &want, &have) || paramCount < want || capacity < have || !results)
    return 0;
  if (command == 0x02 || command == 0x06 || command == 0x0A)
    return 0;  // these need projection state
  int16_t p[7] = {0};
  for (int i = 0; i < want; i++)
    p[i] = params[i];
  int16_t r[4] = {0};
  int count = 0;
  if (!plainCommand(command, p, r, &count))
    return 0;
  for (int i = 0; i < count; i++)
    results[i] = r[i];
  if (resultCount)
    *resultCount = count;
  return 1;
}
