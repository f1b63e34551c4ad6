// coproc/dsp1_hle.cpp: the DSP-1's high-level mode: the host-port protocol of the firmware's
// commands, answered by fixed-point arithmetic with a countdown that imitates the chip's response
// time. Nothing switches the mode on but a host or a test (dsp1_set_hle_mode).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "coproc/dsp1.h"
#include "coproc/dsp1_hle.h"

namespace {

// ---- high-level mode: arithmetic ----

int16_t sat16(double v) {
  // Values are clamped to the int16 range first; the cast then drops any fraction toward zero, so
  // -1.5 becomes -1.
  if (v >= 32767)
    return 32767;
  if (v <= -32768)
    return -32768;
  return (int16_t)v;  // toward zero
}

// The angle is a signed 16-bit fraction of a half turn, and the sine is scaled by 32768 and
// saturated, so a quarter turn (0x4000) gives 32767 rather than 32768.
int16_t tableSin(int16_t x) {
  return sat16(sin(x * (3.141592653589793 / 32768.0)) * 32768.0);
}

// The sine is odd, so negative angles mirror the positive result; -32768 is a half turn, so it
// answers 0 directly because its negation does not fit in int16.
int16_t hleSin(int16_t a) {
  if (a < 0) {
    if (a == -32768)
      return 0;
    return (int16_t)-hleSin((int16_t)-a);
  }
  // The high byte picks a table node, and the low byte adds a first-order step along the node's
  // cosine (the slope of sine); scaling by 102944 and shifting by 15 turns the low byte into that
  // step. For a = 0x4000, the low byte is 0, so the result is the node value 32767.
  int16_t s = tableSin((int16_t)(a & 0xFF00));
  // The node's cosine is read as the sine a quarter turn ahead; going through uint16_t lets 0x7F00
  // + 0x4000 wrap into the negative half instead of overflowing.
  int16_t c = tableSin((int16_t)(uint16_t)((a & 0xFF00) + 0x4000));
  int32_t m = ((a & 0xFF) * 102944) >> 15;
  int32_t r = s + ((c * m) >> 15);
  return (int16_t)(r > 32767 ? 32767 : r);
}

// The cosine is even, so a negative angle is negated and reused; -32768 cannot be negated and is
// answered as -32768 (a half turn).
int16_t hleCos(int16_t a) {
  if (a < 0) {
    if (a == -32768)
      return -32768;
    a = (int16_t)-a;
  }
  int16_t s = tableSin((int16_t)(a & 0xFF00));
  int16_t c = tableSin((int16_t)(uint16_t)((a & 0xFF00) + 0x4000));
  int32_t m = ((a & 0xFF) * 102944) >> 15;
  // Here the step is subtracted along the node's sine (the slope of cosine is minus sine), and
  // results below the int16 range are pinned to -32767.
  int32_t r = c - ((s * m) >> 15);
  if (c == 32767)
    r = 32767 - ((s * m) >> 15);
  else if (r < -32768)
    r = -32767;
  return (int16_t)r;
}

// The reciprocal of c·2^e is returned as a Q15 mantissa and an exponent, so 1/(c·2^e) ≈
// mant·2^exp. Zero has no reciprocal and answers 0x7FFF with exponent 47, the largest magnitude
// the callers can see.
void hleInverse(int16_t c, int16_t e, int16_t *mant, int16_t *exp) {
  if (c == 0) {
    *mant = 0x7FFF;
    *exp = 47;
    return;
  }
  bool negative = c < 0;
  // -32768 is -1.0; its reciprocal -1·2^-e is written as -0.5·2^(1-e) so the mantissa stays in
  // range.
  if (c == -32768) {
    *mant = (int16_t)0xC000;
    *exp = (int16_t)(1 - e);
    return;
  }
  int32_t n = negative ? -c : c;
  // The magnitude is shifted until bit 14 is set (0x4000 to 0x7FFF, i.e. 0.5 to just under 1), and
  // each shift lowers e, so the value stays equal.
  while (n < 0x4000) {
    n <<= 1;
    e--;
  }
  // An exact 0.5 has reciprocal 2, taken directly. For example, c = 0x2000, e = 0 shifts once to n
  // = 0x4000 with e = -1, giving 0x7FFF with exponent 2, i.e. about 4 = 1/0.25.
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
  // The seed is a rounded 2^29/n, computed with the low 7 bits of n cleared. This falls just above
  // 0x4000 up to 0x8000, so only 0x8000 needs clamping.
  int32_t g = ((1 << 29) + nr / 2) / nr;
  if (g > 0x7FFF)
    g = 0x7FFF;
  // There are two refinement steps of the form g·(2 − n·g) in Q15 arithmetic. Each roughly doubles
  // the correct bits of the seed.
  g = (int16_t)(2 * (g + ((-g * ((n * g) >> 15)) >> 15)));
  g = 2 * (g + ((-g * ((n * g) >> 15)) >> 15));
  *mant = (int16_t)(negative ? -g : g);
  *exp = (int16_t)(1 - e);
}

// Normalises a 16-bit value: mantissa and the count of the shift.
int norm16(int16_t v, int16_t *mant) {
  // The count is the number of bits below the sign bit that repeat it, and shifting by that count
  // puts the first differing bit at bit 14. For example, 0x0100 counts 6 and gives 0x4000. Zero
  // and -1 both count 15.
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
  // Only bits 30 to 15 are examined, so at most 16 shifts are counted. When all of them repeat the
  // sign, the product is too small to normalise: the mantissa becomes bit 15 alone and the count
  // is capped at 15.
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

// This applies a binary exponent to a mantissa. A positive exponent cannot be represented, so it
// saturates to ±32767, keeping the sign, or stays 0. A negative exponent shifts right
// arithmetically, and any shift past 15 gives 0.
int16_t truncate(int16_t m, int x) {
  if (x > 0)
    return m > 0 ? 32767 : m < 0 ? -32767 : 0;
  if (x < 0)
    return -x > 15 ? 0 : (int16_t)(m >> -x);
  return m;
}

bool hleDistance(const int16_t *p, int16_t *out) {
  // The sum of squares is formed in 64 bits, but only its low 32 bits are normalised below. An
  // all-zero input answers 0 without failing.
  int64_t s = (int64_t)p[0] * p[0] + (int64_t)p[1] * p[1] + (int64_t)p[2] * p[2];
  uint32_t low = (uint32_t)s;
  if (low == 0) {
    *out = 0;
    return true;
  }
  int sign = (low >> 31) & 1;
  // w counts the bits from 29 downward that repeat bit 31. When every one does, there is nothing
  // to normalise and the command fails.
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
  // The normalised value dd is chosen by w: for w = 0 it is taken straight from s, for w = 4 bits
  // 11 to 14 of s are taken off, other even w use e, and odd w use half of e. The final shift by
  // w/2 undoes the normalisation, which is why odd and even w are treated apart.
  if (w == 0)
    dd = (int32_t)(s >> 15);
  else if (w == 4)
    dd = (int32_t)e - (int32_t)((s & 0x7FFF) >> 11);
  else if (w % 2 == 0)
    dd = (int32_t)e;
  else
    dd = (int16_t)(e >> 1);
  // Values below 8192 fall outside the node range and fail. Above it, the top bits (dd >> 9) pick
  // a node and the low 9 bits interpolate.
  if (dd < 8192)
    return false;
  uint32_t k = (uint32_t)dd >> 9;
  // The floating square root is only a first guess; the two loops correct it to the exact integer
  // floor.
  auto isqrt = [](uint64_t n) {
    uint64_t r = (uint64_t)sqrtl((long double)n);
    while (r * r > n)
      r--;
    while ((r + 1) * (r + 1) <= n)
      r++;
    return r;
  };
  // Two neighbouring nodes are built from the same scaled index. For example, p = (0x4000, 0, 0)
  // gives w = 1, dd = 8192 and k = 16, so n0 = isqrt(268419073) = 16383, which is also the result.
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
  // Every case sets *count to the number of result words. 0x28 can still fail through hleDistance,
  // and unknown commands return false without touching the outputs.
  switch (cmd) {
    case 0x00: r[0] = (int16_t)(((int32_t)p[0] * p[1]) >> 15); *count = 1; return true;
    // This is the same Q15 product as 0x00, with bit 0 forced on.
    case 0x20: r[0] = (int16_t)((((int32_t)p[0] * p[1]) >> 15) | 1); *count = 1; return true;
    case 0x04: {
      int16_t s = hleSin(p[0]), c = hleCos(p[0]);
      r[0] = (int16_t)(((int32_t)p[1] * s) >> 15);
      r[1] = (int16_t)(((int32_t)p[1] * c) >> 15);
      *count = 2;
      return true;
    }
    case 0x08: {
      // The doubled sum of squares is returned as two words, the low word first.
      int32_t s = 2 * ((int32_t)p[0] * p[0] + (int32_t)p[1] * p[1] + (int32_t)p[2] * p[2]);
      r[0] = (int16_t)(s & 0xFFFF);
      r[1] = (int16_t)((uint32_t)s >> 16);
      *count = 2;
      return true;
    }
    case 0x0C: {
      int16_t s = hleSin(p[0]), c = hleCos(p[0]);
      // This rotates (p[1], p[2]) by the angle p[0] in Q15.
      r[0] = (int16_t)((((int32_t)p[1] * c) >> 15) + (((int32_t)p[2] * s) >> 15));
      r[1] = (int16_t)((((int32_t)p[2] * c) >> 15) - (((int32_t)p[1] * s) >> 15));
      *count = 2;
      return true;
    }
    case 0x10: hleInverse(p[0], p[1], &r[0], &r[1]); *count = 2; return true;
    // This is the sum of the first three squares minus the fourth, scaled back by 15 bits.
    case 0x18:
      r[0] = (int16_t)(((int32_t)p[0] * p[0] + (int32_t)p[1] * p[1] + (int32_t)p[2] * p[2] -
                        (int32_t)p[3] * p[3]) >> 15);
      *count = 1;
      return true;
    case 0x28: *count = 1; return hleDistance(p, &r[0]);
    // 0x80 takes nothing and answers nothing; it succeeds with no results.
    case 0x80: *count = 0; return true;
    default: return false;
  }
}

// ---- high-level mode: projection ----

enum { kSinAas, kCosAas, kSinAzs, kCosAzs, kNx, kNy, kNz, kGx, kGy, kGz, kLesM, kLesE, kLes, kCzM, kCzE, kVOff,
       // These index h.proj in the order listed in the header's field comment; the projection
       // commands below share the block through them.
       kSecM, kSecE };

// This is a Q15 product: multiply, then drop 15 bits with an arithmetic shift.
int16_t mul15(int32_t a, int32_t b) {
  return (int16_t)((a * b) >> 15);
}

// Parameters are read in the order Fx, Fy, Fz, Lfe, Les, Aas, Azs. A zenith angle beyond ±0x3800
// is rejected before anything is stored, so the previous projection stays valid.
bool projectionParameters(Dsp1HleBlock &h, const int16_t *p, int16_t *r) {
  int16_t fx = p[0], fy = p[1], fz = p[2], lfe = p[3], les = p[4], aas = p[5], azs = p[6];
  if (azs < -0x3800 || azs > 0x3800)
    return false;
  int16_t *s = h.proj;
  s[kSinAas] = hleSin(aas), s[kCosAas] = hleCos(aas);
  s[kSinAzs] = hleSin(azs), s[kCosAzs] = hleCos(azs);
  // N is the viewing direction built from the two angles. C lies Lfe along N from F, and G lies
  // Les back from C; projectPoint measures points from G.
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
  // Les and the centre's Z are kept as normalised mantissas with negated shift counts as
  // exponents, so later products can be renormalised exactly.
  s[kLesE] = (int16_t)-norm16(les, &m);
  s[kLesM] = m;
  s[kCzE] = (int16_t)-norm16(cz, &m);
  s[kCzM] = m;
  // Secant of the zenith angle: the inverse of its cosine.
  int16_t secM, secE;
  hleInverse(s[kCosAzs], 0, &secM, &secE);
  int16_t pm;
  int shift = norm32((int32_t)secM * s[kCzM], &pm);
  // The exponents of the secant, of Cz and of the product are combined. Exponent sums that come
  // out positive saturate through truncate.
  int16_t c = truncate(pm, secE + s[kCzE] - shift);
  c = mul15(c, s[kSinAzs]);
  r[2] = (int16_t)(cx + mul15(s[kSinAas], c));
  r[3] = (int16_t)(cy - mul15(s[kCosAas], c));
  s[kVOff] = mul15(les, s[kCosAzs]);
  // Vva: the vertical offset times the cosecant of the zenith angle.
  int16_t cscM, cscE, vm;
  // When the zenith sine is 0, the cosecant exponent is 47. truncate then saturates r[1] to ±32767
  // unless the vertical offset is zero.
  hleInverse(s[kSinAzs], 0, &cscM, &cscE);
  int ve = -norm16(s[kVOff], &vm);
  int16_t vvm;
  int vshift = norm32((int32_t)vm * cscM, &vvm);
  r[1] = truncate((int16_t)-vvm, ve + cscE - vshift);
  // The first result word is always 0.
  r[0] = 0;
  s[kSecM] = secM;
  s[kSecE] = secE;
  // Only a successful $02 sets this flag; $06 and $0A fail while it is clear.
  h.projValid = 1;
  return true;
}

bool projectPoint(Dsp1HleBlock &h, const int16_t *p, int16_t *r) {
  // This needs a projection from $02; without one, the mode stops.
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
  // The common shift is the smallest leading count of the three differences, so all three are
  // scaled alike.
  int shift = lead(dx);
  if (lead(dy) < shift) shift = lead(dy);
  if (lead(dz) < shift) shift = lead(dz);
  int16_t x = (int16_t)((dx << shift) >> 1), y = (int16_t)((dy << shift) >> 1), z = (int16_t)((dz << shift) >> 1);
  int32_t dot = -((int32_t)x * s[kNx] + (int32_t)y * s[kNy] + (int32_t)z * s[kNz]) >> 15;
  int16_t d16 = (int16_t)dot;
  int sh = 16 - shift;
  int32_t depth = sh >= 0 ? (int32_t)d16 << sh : (int32_t)d16 >> -sh;
  depth >>= 1;
  // A depth of -1, the result of shifting a small negative value right, is treated as 0.
  if (depth == -1)
    depth = 0;
  int32_t sum = depth + s[kLes];
  int16_t sm;
  int se = -norm16((int16_t)sum, &sm);
  int16_t im, ie;
  // The inverse of the normalised distance (depth plus Les) is multiplied by Les's mantissa, and
  // the exponents are added, giving the perspective scale.
  hleInverse(sm, (int16_t)se, &im, &ie);
  int16_t scale = mul15(im, s[kLesM]);
  int scaleE = ie + s[kLesE];
  // hDot and vDot are the point's coordinates along the screen's horizontal and vertical axes.
  int32_t hDot = ((int32_t)x * s[kCosAas] + (int32_t)y * s[kSinAas]) >> 15;
  int32_t vDot = ((int32_t)x * mul15(s[kCosAzs], -s[kSinAas]) + (int32_t)y * mul15(s[kCosAzs], s[kCosAas]) +
                  (int32_t)z * -s[kSinAzs]) >> 15;
  int16_t hm, vm;
  int hs = norm32((int32_t)scale * (int16_t)hDot, &hm);
  int vs = norm32((int32_t)scale * (int16_t)vDot, &vm);
  r[0] = truncate(hm, scaleE - hs - shift + 1);
  r[1] = truncate(vm, scaleE - vs - shift + 1);
  // The third result is the scale itself, with its exponent reduced by 7.
  r[2] = truncate(scale, ie - 7);
  return true;
}

// p[0] is the raster line. Its inverse distance, scaled by Cz, gives the first pair of results
// (r[0], r[2]), and the same value times the secant gives the second pair (r[1], r[3]).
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
  // This second normalisation works on the already-normalised mantissa pm, so both shift counts
  // are taken off the exponent.
  int shift2 = norm32((int32_t)pm * s[kSecM], &qm);
  int16_t c2 = truncate(qm, ie + s[kCzE] - shift + s[kSecE] - shift2);
  r[1] = mul15(c2, -s[kSinAas]);
  r[3] = mul15(c2, s[kCosAas]);
  return true;
}

// ---- high-level mode: the host port ----

void hleLog(Dsp1 *d, uint8_t value, bool write) {
  // The log is a ring of 32 entries indexed by the running count. The status byte packs drc into
  // bit 2, drs into bit 4 and rqm into bit 7.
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

// Phase 3 is final until dsp1_hle_enter: writes fall to the default case and reads answer 0.
// Clearing rqm means the host never sees the chip ready.
void hleStop(Dsp1 *d) {
  Dsp1HleBlock &h = d->hle;
  h.phase = 3;
  h.stoppedCommand = h.command;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 0;
  // This dumps at most the last 32 accesses, oldest first, starting from the ring slot after the
  // newest.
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

// The commands the mode answers: command byte, parameter words, result words.
struct CommandShape {
  uint8_t command, params, results;
};
// hleRun's result counts for $02, $06 and $0A must match the table's 4, 3 and 4, because reads are
// limited by resultCount.
constexpr CommandShape kCommandShapes[] = {{0x00, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x06, 3, 3},
                                           {0x08, 3, 2}, {0x0A, 1, 4}, {0x0C, 3, 2}, {0x10, 2, 2},
                                           {0x18, 4, 1}, {0x20, 2, 1}, {0x28, 3, 1}, {0x80, 0, 0}};

// Countdowns in chip cycles: between the bytes of a transfer, from the last result byte back to the
// command phase, and to the next raster line of a repeated $0A.
constexpr uint32_t kByteDelay = 2, kReturnDelay = 3, kNextLineDelay = 121;

// Chip cycles from a command's last parameter byte until its results can be read.
constexpr uint32_t commandDelay(const Dsp1HleBlock &h) {
  // Only the first, second and sixth parameter words affect the delay.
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
      // The delay of $06 depends on the last $02's first and sixth words, which hleRun copies into
      // last02.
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
    // 0x80 has no parameters and so never reaches here from the host port; only longestBusy asks
    // for it.
    default: return 2;
  }
}

// The longest countdown the mode starts. commandDelay is asked for every command of the table,
// with the words it reads (the first, second and sixth parameters, the first and sixth words of the
// last $02) taken from the values its branches tell apart; the countdowns between bytes count too.
constexpr uint32_t longestBusy() {
  constexpr uint16_t kFirst[] = {0x0000, 0x0431, 0x0800, 0x0880, 0x0E60, 0x0EE0};  // 0x0431: 1073
  constexpr uint16_t kSecond[] = {0x0000, 0x0080, 2640, 2831, 2832, 3024, 0xFFFF};
  constexpr uint16_t kSixth[] = {0x0000, 0x00C0, 0x8000};
  constexpr uint16_t kLast02First[] = {0x0000, 0x0800, 0x0EE0};
  constexpr uint32_t kBetweenBytes[] = {kByteDelay, kReturnDelay, kNextLineDelay};
  // Evaluated at compile time, the result is 529, the delay of $02 with first word 0x0880.
  uint32_t longest = 0;
  for (uint32_t d : kBetweenBytes)
    longest = d > longest ? d : longest;
  for (const CommandShape &c : kCommandShapes)
    for (uint16_t w0 : kFirst)
      for (uint16_t w1 : kSecond)
        for (uint16_t w5 : kSixth)
          for (uint16_t s0 : kLast02First)
            for (uint16_t s5 : kSixth) {
              // Value-initialising the block leaves every word commandDelay does not read at zero.
              Dsp1HleBlock h{};
              h.command = c.command;
              h.param[0] = (int16_t)w0, h.param[1] = (int16_t)w1, h.param[5] = (int16_t)w5;
              h.last02[0] = (int16_t)s0, h.last02[5] = (int16_t)s5;
              const uint32_t d = commandDelay(h);
              longest = d > longest ? d : longest;
            }
  return longest;
}
constexpr uint32_t kLongestBusy = longestBusy();

// Runs the current command; false when the mode stopped.
bool hleRun(Dsp1 *d) {
  Dsp1HleBlock &h = d->hle;
  // The copy happens before the command runs, so a later $06 can time itself by this $02.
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
  // With results, the mode enters phase 2 for 16-bit transfers (drc 0). Without results, it goes
  // straight back to waiting for a command byte (drc 1).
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
  // Every caller follows a success with hleBusy, which clears rqm again until the countdown ends.
  d->rqm = 1;
  return true;
}

// This replaces any running countdown rather than adding to it; rqm returns only when
// dsp1_hle_tick or hleSameTime runs the countdown out.
void hleBusy(Dsp1 *d, uint32_t cycles) {
  d->hle.busy = cycles;
  d->rqm = 0;
}

void hleBackToCommand(Dsp1 *d) {
  Dsp1HleBlock &h = d->hle;
  h.phase = 0;
  d->drc = 1;
  d->drs = 0;
  hleBusy(d, kReturnDelay);
}

// Two accesses at one master-clock time advance a running countdown by 6 cycles.
void hleSameTime(Dsp1 *d, uint64_t now) {
  Dsp1HleBlock &h = d->hle;
  // Time is recorded even when idle; hleLog stamps the entry with it, which is why this runs
  // first.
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

}  // namespace

void dsp1_hle_write(Dsp1 *d, uint8_t v) {
  Dsp1HleBlock &h = d->hle;
  hleSameTime(d, d->lastTime);
  hleLog(d, v, true);
  switch (h.phase) {
    // A command byte is always counted in commandCount, even when it is unknown and stops the
    // mode.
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
      hleBusy(d, kByteDelay);
      return;
    }
    case 1: {
      int word = h.paramIndex / 2;
      // Words arrive low byte first. drs 1 marks a half-received word, and no countdown starts
      // between a word's two bytes.
      if (!(h.paramIndex & 1)) {
        h.param[word] = (int16_t)(((uint16_t)h.param[word] & 0xFF00) | v);
        d->drs = 1;
        h.paramIndex++;
        return;
      }
      h.param[word] = (int16_t)(((uint16_t)h.param[word] & 0x00FF) | v << 8);
      d->drs = 0;
      h.paramIndex++;
      // paramIndex counts bytes. For example, 0x00 takes 4 bytes, and the fourth runs the command
      // and starts a countdown of 4.
      if (h.paramIndex < h.paramCount * 2) {
        hleBusy(d, kByteDelay);
        return;
      }
      if (hleRun(d))
        hleBusy(d, commandDelay(h));
      return;
    }
    case 2: {
      // A write during the results consumes a result byte as a read would, and it cancels the
      // automatic repeat of $0A.
      h.wroteDuringOutput = 1;
      bool odd = h.resultIndex & 1;
      h.resultIndex++;
      d->drs = odd ? 0 : 1;
      if (h.resultIndex >= h.resultCount * 2)
        hleBackToCommand(d);
      else if (odd)
        hleBusy(d, kByteDelay);
      return;
    }
    default: return;
  }
}

uint8_t dsp1_hle_read(Dsp1 *d) {
  Dsp1HleBlock &h = d->hle;
  hleSameTime(d, d->lastTime);
  uint8_t v = 0;
  // Nothing is read while the countdown runs or outside phase 2; such reads answer 0 but are still
  // logged.
  if (h.phase == 2 && d->rqm) {
    uint16_t word = (uint16_t)h.result[h.resultIndex / 2];
    bool odd = h.resultIndex & 1;
    v = odd ? word >> 8 : word & 0xFF;
    h.resultIndex++;
    d->drs = odd ? 0 : 1;
    if (h.resultIndex >= h.resultCount * 2) {
      // $0A repeats itself: after its last byte the line number advances and the next line's
      // results follow after 121 cycles, until a write interrupts.
      if (h.command == 0x0A && !h.wroteDuringOutput) {
        h.param[0]++;
        if (hleRun(d))
          hleBusy(d, kNextLineDelay);
      } else {
        hleBackToCommand(d);
      }
    } else if (odd) {
      hleBusy(d, kByteDelay);
    }
  }
  hleLog(d, v, false);
  return v;
}

void dsp1_hle_enter(Dsp1 *d) {
  // Clearing the whole block also drops projValid and last02, so projection commands fail until a
  // new $02.
  memset(&d->hle, 0, sizeof d->hle);
  d->hle.phase = 0;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 1;
}


void dsp1_hle_tick(Dsp1 *d, int64_t cycles) {
  if (!d->hle.busy)
    return;
  // A countdown that the elapsed cycles cover ends at once, and the data register is ready again.
  if ((uint64_t)cycles >= d->hle.busy) {
    d->hle.busy = 0;
    d->rqm = 1;
  } else {
    d->hle.busy -= (uint32_t)cycles;
  }
}

int dsp1_hle_active(const Dsp1 *d) {
  // These accessors answer 0 for a null chip.
  return d ? (int)d->hleMode : 0;
}
int dsp1_hle_failed(const Dsp1 *d) {
  return d && d->hle.phase == 3 ? 1 : 0;
}
int dsp1_hle_failed_command(const Dsp1 *d) {
  // This keeps the command that stopped the mode; dsp1_hle_enter clears it.
  return d ? d->hle.stoppedCommand : 0;
}

// Either output pointer may be null when only the lookup is wanted.
bool dsp1_hle_command_shape(uint8_t command, int *params, int *results) {
  for (const CommandShape &s : kCommandShapes) {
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

uint32_t dsp1_hle_longest_busy(void) {
  return kLongestBusy;
}

int dsp1_hle_execute(uint8_t command, const int16_t *params, int paramCount, int16_t *results, int capacity,
                     int *resultCount) {
  int want, have;
  // Unknown commands, too few parameters, too little room or no result buffer all fail before any
  // work is done.
  if (!dsp1_hle_command_shape(command, &want, &have) || paramCount < want || capacity < have || !results)
    return 0;
  if (command == 0x02 || command == 0x06 || command == 0x0A)
    return 0;  // these need projection state
  // Parameters are copied into a zeroed local buffer, so plainCommand never reads past what the
  // caller passed.
  int16_t p[7] = {0};
  for (int i = 0; i < want; i++)
    p[i] = params[i];
  int16_t r[4] = {0};
  int count = 0;
  if (!plainCommand(command, p, r, &count))
    return 0;
  for (int i = 0; i < count; i++)
    results[i] = r[i];
  // resultCount is optional. 0x80 succeeds with a count of 0.
  if (resultCount)
    *resultCount = count;
  return 1;
}
