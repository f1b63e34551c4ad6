// The OpenGL presenter's aspect fit, worked out by hand from the display aspect tables.
#include <gtest/gtest.h>

#include "present/opengl.h"

namespace {

TEST(OpenGLFit, Table) {
  struct Case {
    const char *name;
    int32_t drawW, drawH, winW, winH, aspect;
    bool ignore;
    int32_t want[4];
  };
  const Case kCases[] = {
      // 4:3: displayed width 256 * 7 / 6 = 298.67, scale 1080 / 224 = 4.82, width 1440.
      {"4:3 in 1920 x 1080", 256, 224, 1920, 1080, 0, false, {240, 0, 1440, 1080}},
      // The slack of 5 is within ceil(1445 / 256) = 6 columns: the picture takes the whole width.
      {"small slack snaps to the window", 256, 224, 1445, 1080, 0, false, {0, 0, 1445, 1080}},
      {"square pixels", 256, 224, 1920, 1080, 1, false, {343, 0, 1234, 1080}},
      // 1:1 frame: 256 * 7 / 8 = 224 wide, so a square; 1080 x 1080 centred.
      {"square frame", 256, 224, 1920, 1080, 2, false, {420, 0, 1080, 1080}},
      {"aspect 5 reads as 4:3", 256, 224, 1920, 1080, 5, false, {240, 0, 1440, 1080}},
      {"ignore the aspect", 256, 224, 1920, 1080, 0, true, {0, 0, 1920, 1080}},
      {"nothing drawn yet", 0, 0, 1920, 1080, 0, false, {0, 0, 1920, 1080}},
      {"window of 0 x 0", 256, 224, 0, 0, 0, false, {0, 0, 1, 1}},
      // Tall window: vertical bars, 1280 / 298.67 = 4.286 scale, height 960, slack 64 > 5.
      {"letterbox top and bottom", 256, 224, 1280, 1024, 0, false, {0, 32, 1280, 960}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    int32_t vp[4];
    OpenGLRenderer_FitViewport(c.drawW, c.drawH, c.winW, c.winH, c.aspect, c.ignore, vp);
    for (int i = 0; i < 4; i++) EXPECT_EQ(vp[i], c.want[i]) << "field " << i;
  }
}

}  // namespace
