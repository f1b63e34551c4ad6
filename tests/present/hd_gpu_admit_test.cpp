// Admission of HD frames by size, scale, texture limit and budget (no GL needed).
#include <gtest/gtest.h>

#include "present/hd_gpu.h"

namespace {

// Checks SnesHdGpuAdmit against a table, with no GL, on a zeroed SnesHdGpu whose only set field is
// max_texture_size. Each case gives a native width, line count, scale, texture limit and byte
// budget, and expects either a refusal or the granted output size. The granted sizes show both
// sides halving together until the texture limit and the budget are met. A null compositor is
// refused.
TEST(HdGpuAdmit, Table) {
  struct Case {
    const char *name;
    uint32_t maxTexture, width, lines, scale;
    uint64_t budget;
    bool ok;
    uint32_t w, h;
  };
  // 0x8000000 bytes is 128 MiB, the budget in most rows.
  const uint64_t MiB128 = 0x8000000;
  const Case kCases[] = {
      // (2048 + 257 * 4) * 1792 * 4 = 22,048,768 bytes.
      {"scale 8", 16384, 256, 224, 8, MiB128, true, 2048, 1792},
      // 16384 x 14336 and 8192 x 7168 exceed the budget; (4096 + 1028) * 3584 * 4 = 73,457,664 fits.
      {"scale 64 halves twice", 16384, 256, 224, 64, MiB128, true, 4096, 3584},
      {"scale 64 under a 4096 texture limit", 4096, 256, 224, 64, MiB128, true, 4096, 3584},
      // Both sides halve although only the width is too large: 2048 x 112.
      {"one side over the texture limit", 2048, 1024, 14, 4, MiB128, true, 2048, 28},
      {"exactly the budget", 16384, 256, 224, 1, (256ull + 257 * 4) * 224 * 4, true, 256, 224},
      {"one byte short halves", 16384, 256, 224, 1, (256ull + 257 * 4) * 224 * 4 - 1, true, 128, 112},
      {"width 1025", 16384, 1025, 224, 1, MiB128, false, 0, 0},
      {"no lines", 16384, 256, 0, 1, MiB128, false, 0, 0},
      {"513 lines", 16384, 256, 513, 1, MiB128, false, 0, 0},
      {"scale 0", 16384, 256, 224, 0, MiB128, false, 0, 0},
      {"scale 65", 16384, 256, 224, 65, MiB128, false, 0, 0},
      {"budget 3", 16384, 256, 224, 1, 3, false, 0, 0},
      {"every halving fails down to 1 x 1", 16384, 1024, 1, 1, 4, false, 0, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Zeroing the struct per case keeps any state from one case out of the next.
    SnesHdGpu gpu = {};
    gpu.max_texture_size = c.maxTexture;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(SnesHdGpuAdmit(&gpu, c.width, c.lines, c.scale, c.budget, &w, &h), c.ok);
    // Refused cases leave w and h unchecked, so only granted sizes are compared.
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
  uint32_t w, h;
  EXPECT_FALSE(SnesHdGpuAdmit(nullptr, 256, 224, 1, 0x8000000, &w, &h));
}

}  // namespace
