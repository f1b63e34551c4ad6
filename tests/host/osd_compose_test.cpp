// The host lays the on-screen display over the picture: the status image at (2, 2) and the volume
// bar centred on the right edge, both at half size on a native-size surface.
#include <gtest/gtest.h>

#include <vector>

#include "features/snes_osd.h"
#include "host/host_main.h"

namespace {

uint32_t g_now = 5000;
uint32_t Ticks(void) { return g_now; }

TEST(HostOsdCompose, StatusAndVolumeLandWhereTheDisplayPutsThem) {
  snes_osd_set_clocks(Ticks, nullptr, nullptr);
  snes_osd_push("HI", 1000);  // image 16 x 2 + 8 = 40 by 24, blitted as 20 x 12 at (2, 2)
  snes_osd_note_volume(100);  // 60 x 160, blitted as 30 x 80 with its right edge 2 from the border
  const int W = 256, H = 224;
  std::vector<uint32_t> surface((size_t)W * H, 0xFF0000FFu);
  ComposeOsd(surface.data(), W * 4, W, H, 2);
  auto at = [&](int x, int y) { return surface[(size_t)y * W + x]; };
  EXPECT_EQ(at(1, 2), 0xFF0000FFu);
  EXPECT_EQ(at(2, 2), 0xFF202020u) << "the message image's dark background";
  EXPECT_EQ(at(21, 2), 0xFF202020u);
  EXPECT_EQ(at(22, 2), 0xFF0000FFu);
  EXPECT_EQ(at(2, 13), 0xFF202020u);
  EXPECT_EQ(at(2, 14), 0xFF0000FFu);
  // The bar: x = 256 - 2 - 30 = 224, y = (224 - 80) / 2 = 72; its translucent grey blends.
  uint32_t blended = 0xFF000000u | (((0x20 * 0xC0 + 0x00 * 0x3F) / 255) << 16) |
                     (((0x20 * 0xC0 + 0x00 * 0x3F) / 255) << 8) | ((0x20 * 0xC0 + 0xFF * 0x3F) / 255);
  EXPECT_EQ(at(224, 72), blended);
  EXPECT_EQ(at(223, 72), 0xFF0000FFu);
  EXPECT_EQ(at(253, 72), blended);
  EXPECT_EQ(at(254, 72), 0xFF0000FFu);
  EXPECT_EQ(at(224, 71), 0xFF0000FFu);
  EXPECT_EQ(at(240, 40), 0xFF0000FFu);
  // Both gone after their time: nothing is laid over the picture.
  g_now += 2000;
  std::vector<uint32_t> later((size_t)W * H, 0xFF0000FFu);
  ComposeOsd(later.data(), W * 4, W, H, 2);
  for (uint32_t p : later) ASSERT_EQ(p, 0xFF0000FFu);
  snes_osd_set_clocks(nullptr, nullptr, nullptr);
}

}  // namespace
