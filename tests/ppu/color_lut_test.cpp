// Display colour tables against an independent reference: primaries to XYZ by solving the linear
// systems with Gaussian elimination (the table uses cofactor inverses), then the same television
// model (gamma, scale, black level) and sRGB encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ppu/color_lut.h"

namespace {

struct Kind {
  double gamma, scale, black;
  double p[8];
};
const Kind kRefKinds[4] = {
    {},
    {2.4, 0.92, 0.004, {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}},
    {2.5, 0.90, 0.012, {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}},
    {2.35, 0.95, 0.002, {0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}},
};
// The sRGB primaries and white point, in the same x,y layout as Kind::p.
const double kSrgbRef[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};

// Solves A x = b (3 x 3) by Gaussian elimination with partial pivoting.
void Solve(double A[3][3], const double b[3], double x[3]) {
  double m[3][4];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++)
      m[i][j] = A[i][j];
    m[i][3] = b[i];
  }
  // For each column the row with the largest magnitude is swapped up, then that column is cleared
  // in every other row. The matrix ends diagonal, so each x is a single division.
  for (int c = 0; c < 3; c++) {
    int piv = c;
    for (int r = c + 1; r < 3; r++)
      if (std::fabs(m[r][c]) > std::fabs(m[piv][c]))
        piv = r;
    for (int j = 0; j < 4; j++)
      std::swap(m[c][j], m[piv][j]);
    for (int r = 0; r < 3; r++) {
      if (r == c)
        continue;
      double f = m[r][c] / m[c][c];
      for (int j = c; j < 4; j++)
        m[r][j] -= f * m[c][j];
    }
  }
  for (int i = 0; i < 3; i++)
    x[i] = m[i][3] / m[i][i];
}

// Each column of P is one primary's XYZ scaled so that Y = 1. Solving P s = white gives the
// weights under which full red, green and blue add up to the white point. M is P with column j
// multiplied by s[j], mapping linear RGB to XYZ.
void ToXyz(const double p[8], double M[3][3]) {
  double P[3][3];
  for (int c = 0; c < 3; c++) {
    double x = p[2 * c], y = p[2 * c + 1];
    P[0][c] = x / y;
    P[1][c] = 1;
    P[2][c] = (1 - x - y) / y;
  }
  double w[3] = {p[6] / p[7], 1, (1 - p[6] - p[7]) / p[7]};
  double s[3];
  Solve(P, w, s);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      M[i][j] = P[i][j] * s[j];
}

uint32_t Reference(int kind, int index) {
  const Kind &k = kRefKinds[kind];
  double srgb[3][3], disp[3][3];
  ToXyz(kSrgbRef, srgb);
  ToXyz(k.p, disp);
  double lin[3];
  // The index keeps red in bits 0-4, green in bits 5-9 and blue in bits 10-14; for example 0x1234
  // gives red 20, green 17 and blue 4.
  int comp[3] = {index & 31, (index >> 5) & 31, index >> 10};
  for (int c = 0; c < 3; c++)
    lin[c] = std::min(1.0, std::pow(comp[c] / 31.0, k.gamma) * k.scale);
  // XYZ of the display's light, then the sRGB linear values that give the same XYZ.
  double xyz[3];
  for (int i = 0; i < 3; i++)
    xyz[i] = disp[i][0] * lin[0] + disp[i][1] * lin[1] + disp[i][2] * lin[2];
  double rgb[3];
  Solve(srgb, xyz, rgb);
  uint32_t out = 0;
  for (int c = 0; c < 3; c++) {
    // A negative value, a colour outside the sRGB gamut, becomes the black level. Any other value
    // is capped at 1 and lifted: t = black + v(1 - black).
    double t = rgb[c] < 0 ? k.black : std::min(1.0, rgb[c]) * (1 - k.black) + k.black;
    double e = t <= 0.0031308 ? 12.92 * t : 1.055 * std::pow(t, 1 / 2.4) - 0.055;
    // Red is shifted in first, so out is 0xRRGGBB, and floor(x + 0.5) rounds each channel to the
    // nearest step.
    out = out << 8 | (uint32_t)std::floor(std::min(1.0, e) * 255 + 0.5);
  }
  return out;
}

// A pixel whose top five bits of each channel form the BGR15 index.
uint32_t PixelFor(int index) {
  // For example, index 0x7FFF gives 0xF8F8F8.
  return (uint32_t)((index & 31) << 19 | ((index >> 5) & 31) << 11 | (index >> 10) << 3);
}

uint32_t Mapped(int index) {
  // Setting the low three bits of the blue byte checks that the map ignores them, since the result
  // is still compared with the reference for the index alone.
  uint32_t in = PixelFor(index) | 0x07, out = 0;
  snes_color_lut_map(&in, &out, 1);
  return out;
}

// Each of the three low bytes may differ by at most 1, which absorbs rounding differences between
// the table's cofactor inverses and this elimination; the top byte is not compared.
void ExpectNear(uint32_t got, uint32_t want) {
  for (int shift = 0; shift < 24; shift += 8) {
    int g = (got >> shift) & 0xFF, w = (want >> shift) & 0xFF;
    EXPECT_LE(std::abs(g - w), 1) << std::hex << "got " << got << " want " << want;
  }
}

// Lower-case names are accepted. A failed lookup leaves the output at 0xAA, display names are
// capitalised, an unknown kind number is named "Raw", and null arguments return 0.
TEST(ColorLut, NamesAndKinds) {
  struct {
    const char *name;
    uint8_t ok, kind;
  } cases[] = {{"raw", 1, 0}, {"crt", 1, 1}, {"composite", 1, 2}, {"trinitron", 1, 3},
               {"pal", 0, 0xAA}, {"", 0, 0xAA}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out = 0xAA;
    EXPECT_EQ(snes_color_lut_kind_from_name(c.name, &out), c.ok);
    EXPECT_EQ(out, c.kind);
  }
  EXPECT_EQ(snes_color_lut_kind_from_name(nullptr, nullptr), 0);
  EXPECT_STREQ(snes_color_lut_kind_name(0), "Raw");
  EXPECT_STREQ(snes_color_lut_kind_name(1), "CRT");
  EXPECT_STREQ(snes_color_lut_kind_name(2), "Composite");
  EXPECT_STREQ(snes_color_lut_kind_name(3), "Trinitron");
  EXPECT_STREQ(snes_color_lut_kind_name(9), "Raw");
}

TEST(ColorLut, TablesMatchTheReference) {
  const int kIndexes[] = {0, 1, 31, 0x3E0, 0x7C00, 0x7FFF, 0x1234, 0x4210, 0x2D6B, 0x56B5, 0x001F,
                          0x03FF, 0x7C1F, 0x1084};
  // Kind 0 is raw and is skipped.
  for (int kind = 1; kind <= 3; kind++) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(snes_color_lut_setup_kind(kind), 1);
    EXPECT_EQ(snes_color_lut_active(), 1);
    for (int index : kIndexes) {
      SCOPED_TRACE(index);
      ExpectNear(Mapped(index), Reference(kind, index));
    }
  }
}

TEST(ColorLut, CrtWhiteIsNeutralAndBlackIsTheBlackLevel) {
  ASSERT_EQ(snes_color_lut_setup_kind(1), 1);
  // A neutral white has equal red, green and blue bytes.
  uint32_t white = Mapped(0x7FFF);
  EXPECT_EQ((white >> 16) & 0xFF, (white >> 8) & 0xFF);
  EXPECT_EQ((white >> 8) & 0xFF, white & 0xFF);
  // Black level 0.004 lies in the linear part of the sRGB curve: 12.92 x 0.004 x 255 = 13.2.
  EXPECT_EQ(Mapped(0), 0x000D0D0Du);
}

// An out-of-range kind returns -1 and switches the table off even after kind 2 was on. Kind 0
// returns 0 and leaves it off.
TEST(ColorLut, SetupKindResults) {
  EXPECT_EQ(snes_color_lut_setup_kind(2), 1);
  EXPECT_EQ(snes_color_lut_setup_kind(4), -1);
  EXPECT_EQ(snes_color_lut_active(), 0);
  EXPECT_EQ(snes_color_lut_setup_kind(2), 1);
  EXPECT_EQ(snes_color_lut_setup_kind(0), 0);
  EXPECT_EQ(snes_color_lut_active(), 0);
}

TEST(ColorLut, MapPassesTheTopByteAndCopiesWithoutATable) {
  ASSERT_EQ(snes_color_lut_setup_kind(3), 1);
  uint32_t in[2] = {0xFF000000u | PixelFor(0x7C00), PixelFor(31)}, out[2];
  snes_color_lut_map(in, out, 2);
  EXPECT_EQ(out[0] >> 24, 0xFFu);
  ExpectNear(out[0] & 0xFFFFFF, Reference(3, 0x7C00));
  ExpectNear(out[1], Reference(3, 31));

  // With kind 0 there is no table, and the map copies its input unchanged, both in place and into
  // another buffer.
  snes_color_lut_setup_kind(0);
  uint32_t same[3] = {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F};
  snes_color_lut_map(same, same, 3);
  EXPECT_EQ(same[0], 0x12345678u);
  EXPECT_EQ(same[2], 0x0F0F0F0Fu);
  uint32_t copy[3] = {};
  snes_color_lut_map(same, copy, 3);
  EXPECT_EQ(0, memcmp(same, copy, sizeof(copy)));
}

TEST(ColorLut, SetupFromTheEnvironment) {
  snes_color_lut_setup_kind(0);
  unsetenv("KESTRIX_SCREEN");
  // With the variable unset, setup returns 0 and changes nothing. A table name returns 1 and
  // switches that table on.
  EXPECT_EQ(snes_color_lut_setup(), 0);
  setenv("KESTRIX_SCREEN", "composite", 1);
  EXPECT_EQ(snes_color_lut_setup(), 1);
  EXPECT_EQ(snes_color_lut_active(), 1);
  ExpectNear(Mapped(0x1234), Reference(2, 0x1234));
  // "raw" and unknown names change nothing: the composite table stays on.
  setenv("KESTRIX_SCREEN", "raw", 1);
  EXPECT_EQ(snes_color_lut_setup(), 0);
  setenv("KESTRIX_SCREEN", "sepia", 1);
  EXPECT_EQ(snes_color_lut_setup(), 0);
  EXPECT_EQ(snes_color_lut_active(), 1);
  // The variable and the table are reset so that later tests start with raw colours.
  unsetenv("KESTRIX_SCREEN");
  snes_color_lut_setup_kind(0);
}

}  // namespace
