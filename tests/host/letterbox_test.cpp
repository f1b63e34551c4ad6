// The SDL presenter's letterbox rule and the picture-size rule, as pure arithmetic.
#include <gtest/gtest.h>

#include "host/host_main.h"

namespace {

TEST(Letterbox, Table) {
  struct Case {
    const char *name;
    int fw, fh, ow, oh, aspect;
    bool ignore;
    SnesViewportRect want;
  };
  const Case cases[] = {
      // u = 256 x 7/6 = 298.67, s = min(1280/298.67, 720/224) = 3.214: 960 x 720, bars of 160.
      {"4:3 in 16:9", 256, 224, 1280, 720, 0, false, {160, 0, 960, 720}},
      // Square pixels fill 960 x 840 exactly (s = 3.75 both ways).
      {"square pixels exact", 256, 224, 960, 840, 1, false, {0, 0, 960, 840}},
      // Three spare columns are less than ceil(963/256) = 4: stretched, not barred.
      {"slack within a source pixel", 256, 224, 963, 840, 1, false, {0, 0, 963, 840}},
      // Five spare columns exceed 4: centred with a bar of 2 on the left.
      {"slack beyond a source pixel", 256, 224, 965, 840, 1, false, {2, 0, 960, 840}},
      // 7:8: u = 224, a square 224 x 224 picture scaled 3x into 1000 x 672.
      {"square frame", 256, 224, 1000, 672, 2, false, {164, 0, 672, 672}},
      {"aspect above 2 reads as 4:3", 256, 224, 1280, 720, 7, false, {160, 0, 960, 720}},
      {"ignore aspect ratio", 256, 224, 1280, 720, 0, true, {0, 0, 1280, 720}},
      {"no output size", 256, 224, 0, 0, 0, false, {0, 0, 1, 1}},
      // Tall output: s = 640/298.67 = 2.143, 480 high, bars of 240 above and below.
      {"pillar turned letterbox", 256, 224, 640, 960, 0, false, {0, 240, 640, 480}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SnesViewportRect r;
    host_letterbox_rect(c.fw, c.fh, c.ow, c.oh, c.aspect, c.ignore, &r);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
}

TEST(FrameSize, Table) {
  struct Case { const char *name; bool wide; int w, h, wantW, wantH; };
  const Case cases[] = {
      {"plain", false, 256, 224, 256, 224},
      {"widescreen within limit", true, 800, 240, 800, 240},
      {"widescreen too wide", true, 900, 224, 256, 224},
      {"zero height", true, 400, 0, 400, 224},
      {"legacy layout allows 1024", false, 1024, 240, 1024, 240},
      {"legacy layout 1025", false, 1025, 241, 256, 224},
      {"negative width", true, -2, 100, 256, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int w = c.w, h = c.h;
    host_clamp_frame_size(c.wide, &w, &h);
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
  }
}

}  // namespace
