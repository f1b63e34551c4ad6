// The HD compositor on a context limited to OpenGL 3.3: no double-precision program, so frames with
// double-precision affine lines are refused, every time, without giving up on other frames.
#include <gtest/gtest.h>

#include <memory>

#include "gl_fixture.h"
#include "present/hd_gpu.h"

namespace {

TEST(HdGpu33, DoubleLinesRefusedWithoutStickiness) {
  if (!gl_have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  // Mesa reads these when the first context of the process is made.
  setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
  setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 1);
  GlWindow w;
  ASSERT_TRUE(gl_window_open(&w, 32, 32)) << SDL_GetError();
  if (gl_context_version() != 33) {
    gl_window_close(&w);
    GTEST_SKIP() << "the driver would not limit itself to 3.3";
  }
  testing::internal::CaptureStderr();
  SnesHdGpu *gpu = SnesHdGpuCreate();
  testing::internal::GetCapturedStderr();
  ASSERT_NE(gpu, nullptr);
  EXPECT_FALSE(SnesHdGpuSupportsAffine(gpu));

  std::vector<uint16_t> vram(0x8000, 0x0101);
  auto make = [&](uint8_t kind) {
    SnesHdFrame *f = SnesHdFrameCreate(8, 2);
    SnesHdFrameAddPicture(f, vram.data());
    auto l = std::make_unique<SnesHdFrameLine>();
    for (uint32_t y = 0; y < 2; y++) {
      memset(l.get(), 0, sizeof(SnesHdFrameLine));
      l->kind = y == 1 ? kind : (uint8_t)kSnesHdLineMode7;
      l->brightness = 15;
      l->drawRight = 8;
      l->m7StepX[0] = 256;
      l->m7StepY[1] = 256;
      l->affine[2] = 256;
      l->affine[5] = 256;
      for (int x = 0; x < 8; x++) l->layerMask[x] = 1;
      EXPECT_TRUE(SnesHdFrameSetLine(f, y, l.get()));
    }
    EXPECT_TRUE(SnesHdFrameSeal(f));
    return f;
  };
  SnesHdFrame *doubles = make(kSnesHdLineDoubleAffine), *plain = make(kSnesHdLineMode7);
  GlTarget target = gl_target_make(16, 4);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SnesHdGpuDraw(gpu, doubles, 2, 16, 4));
  EXPECT_FALSE(SnesHdGpuDraw(gpu, doubles, 2, 16, 4));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "refused without a message";
  EXPECT_FALSE(gpu->failed);
  EXPECT_TRUE(SnesHdGpuDraw(gpu, plain, 2, 16, 4)) << "other frames still draw";
  gl_target_free(&target);
  SnesHdFrameDestroy(doubles);
  SnesHdFrameDestroy(plain);
  SnesHdGpuDestroy(gpu);
  gl_window_close(&w);
}

}  // namespace
