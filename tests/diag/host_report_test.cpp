// Breadcrumbs: their echo line, their time base and the cut of long messages.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "diag/host_report.h"
#include "platform/clock.h"

static std::string crumb(const char *text) {
  testing::internal::CaptureStderr();
  host_report_breadcrumb("%s", text);
  return testing::internal::GetCapturedStderr();
}

TEST(HostReport, BreadcrumbLineAndTimeBase) {
  // The first crumb sets the time base, so it reads +0.000s (give or take the call's own time).
  testing::internal::CaptureStderr();
  host_report_breadcrumb("first audio callback (len=%d)", 4096);
  std::string first = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, "[host +0.000s] first audio callback (len=4096)\n");

  platform_sleep_ms(30);
  std::string second = crumb("later");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(second, m, std::regex(R"(\[host \+(\d+)\.(\d{3})s\] later\n)")))
      << second;
  unsigned ms = (unsigned)std::stoul(m[1]) * 1000 + (unsigned)std::stoul(m[2]);
  EXPECT_GE(ms, 30u);
  EXPECT_LT(ms, 60000u);
}

TEST(HostReport, LongMessagesAreCutTo191Characters) {
  std::string text(400, 'x');
  std::string line = crumb(text.c_str());
  size_t close = line.find("] ");
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(line.substr(close + 2), std::string(191, 'x') + "\n");
}
