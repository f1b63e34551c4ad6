// ppu/color_lut.cpp: builds the display colour tables. A television's primaries differ from the
// sRGB ones a desktop screen assumes; the table converts linear light through both primary sets.
#include "ppu/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Allocated on the first build and reused for every later kind; the index is red | green << 5 |
// blue << 10 and each value is 0x00RRGGBB.
static uint32_t *g_lut;
static uint8_t g_active;

// sRGB primaries and white point: red x, y, green x, y, blue x, y, white x, y.
static const double kSrgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};

// gamma and scale turn an input level into linear light, black is the level an encoded zero is
// lifted to, and prim follows kSrgb's order.
struct LutKind {
  double gamma, scale, black;
  double prim[8];
};
// Indexed by kind; entry 0 stays zero because both setup functions return before building for kind
// 0.
static const LutKind kKinds[4] = {
    {},
    {2.4, 0.92, 0.004, {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}},
    {2.5, 0.90, 0.012, {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}},
    {2.35, 0.95, 0.002, {0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}},
};

typedef double Mat3[3][3];

static void mat_inverse(const Mat3 m, Mat3 out) {
  double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  out[0][0] = c00 / det;
  out[1][0] = c01 / det;
  out[2][0] = c02 / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

static void mat_mul(const Mat3 a, const Mat3 b, Mat3 out) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// RGB to XYZ for a set of primaries: columns are the primaries' XYZ, scaled so that RGB white
// lands on the white point.
static void rgb_to_xyz(const double p[8], Mat3 out) {
  Mat3 P, Pinv;
  for (int c = 0; c < 3; c++) {
    double x = p[2 * c], y = p[2 * c + 1];
    P[0][c] = x / y;
    P[1][c] = 1.0;
    P[2][c] = (1.0 - x - y) / y;
  }
  double xw = p[6], yw = p[7];
  double W[3] = {xw / yw, 1.0, (1.0 - xw - yw) / yw};
  mat_inverse(P, Pinv);
  // The weights S = P⁻¹·W scale each primary's column so that RGB (1, 1, 1) lands exactly on the
  // white point.
  double S[3];
  for (int i = 0; i < 3; i++)
    S[i] = Pinv[i][0] * W[0] + Pinv[i][1] * W[1] + Pinv[i][2] * W[2];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      out[i][j] = P[i][j] * S[j];
}

// Negative values become the black level, values above 1 clip, and the rest are lifted into
// [black, 1], then sRGB-encoded and rounded: v = 0.5 with black 0.004 gives t = 0.502, e ≈ 0.737,
// output 188.
static uint8_t encode_channel(double v, double black) {
  double t = v < 0 ? black : std::fmin(1.0, v) * (1.0 - black) + black;
  double e = t <= 0.0031308 ? 12.92 * t : 1.055 * std::pow(t, 1.0 / 2.4) - 0.055;
  return (uint8_t)std::floor(std::fmin(1.0, e) * 255.0 + 0.5);
}

// Returns 0 only when the table cannot be allocated; kind must already be 1..3. C maps linear
// light in the display's primaries to linear sRGB.
static int lut_build(int kind) {
  if (!g_lut) {
    g_lut = (uint32_t *)malloc(32768 * sizeof(uint32_t));
    if (!g_lut) {
      g_active = 0;
      return 0;
    }
  }
  const LutKind &k = kKinds[kind];
  Mat3 mSrgb, mSrgbInv, mDisplay, C;
  rgb_to_xyz(kSrgb, mSrgb);
  mat_inverse(mSrgb, mSrgbInv);
  rgb_to_xyz(k.prim, mDisplay);
  mat_mul(mSrgbInv, mDisplay, C);
  for (int i = 0; i < 32768; i++) {
    double in[3] = {(i & 31) / 31.0, ((i >> 5) & 31) / 31.0, (i >> 10) / 31.0};
    double l[3];
    for (int c = 0; c < 3; c++)
      l[c] = std::fmin(1.0, std::pow(in[c], k.gamma) * k.scale);
    uint8_t out[3];
    for (int c = 0; c < 3; c++)
      out[c] = encode_channel(C[c][0] * l[0] + C[c][1] * l[1] + C[c][2] * l[2], k.black);
    g_lut[i] = ((uint32_t)out[0] << 16) | ((uint32_t)out[1] << 8) | out[2];
  }
  return 1;
}

uint8_t snes_color_lut_kind_from_name(const char *name, uint8_t *out) {
  static const char *const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  if (!name)
    return 0;
  for (uint8_t i = 0; i < 4; i++) {
    if (strcmp(name, kNames[i]) == 0) {
      if (out)
        *out = i;
      return 1;
    }
  }
  return 0;
}

const char *snes_color_lut_kind_name(int kind) {
  switch (kind) {
    case 1: return "CRT";
    case 2: return "Composite";
    case 3: return "Trinitron";
    default: return "Raw";
  }
}

// Returns 0 for raw, -1 for an unknown kind or a failed allocation, and 1 when built; the table is
// switched off first, so only a successful build leaves it on.
int snes_color_lut_setup_kind(int kind) {
  g_active = 0;
  if (kind == 0)
    return 0;
  if (kind < 0 || kind > 3)
    return -1;
  if (!lut_build(kind))
    return -1;
  g_active = 1;
  return 1;
}

// An unset, empty, unknown or raw name returns 0 before g_active is touched, so a table switched
// on earlier stays on; a failed build also returns 0 but switches it off.
int snes_color_lut_setup(void) {
  const char *screen = getenv("KESTRIX_SCREEN");
  uint8_t kind;
  if (!screen || !*screen || !snes_color_lut_kind_from_name(screen, &kind) || kind == 0)
    return 0;
  g_active = 0;
  int built = lut_build(kind);
  if (built)
    g_active = 1;
  return built;
}

int snes_color_lut_active(void) { return g_active; }

// Works in place when src equals dst; when inactive it copies with memmove, or does nothing for
// the same buffer.
void snes_color_lut_map(const uint32_t *src, uint32_t *dst, size_t count) {
  if (g_active && g_lut) {
    for (size_t i = 0; i < count; i++) {
      uint32_t a = src[i];
      // Takes the top five bits of each channel of 0xAARRGGBB: 0xFF8040C0 gives red 16, green 8,
      // blue 24, so the index is 16 + 8·32 + 24·1024 = 24848. Alpha is kept.
      uint32_t index = ((a >> 19) & 0x1F) | ((a >> 6) & 0x3E0) | ((a << 7) & 0x7C00);
      dst[i] = (a & 0xFF000000u) | g_lut[index];
    }
  } else if (src != dst) {
    memmove(dst, src, count * sizeof(uint32_t));
  }
}
