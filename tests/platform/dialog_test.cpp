// The non-interactive mode of the message box and the file picker.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dialog.h"

namespace {

// Runs fn in a child that an alarm ends after 5 s, so a dialog that blocks shows as a failure
// rather than a hung test. Returns the child's exit code, or -signal.
int run_bounded(int (*fn)()) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(5);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

TEST(PlatformDialog, NoDialogsSwitch) {
  struct Case { const char *name; const char *value; bool disabled; };
  const Case cases[] = {
      {"unset", nullptr, false}, {"empty", "", false}, {"zero", "0", false},
      {"zero prefix", "0x", false}, {"one", "1", true}, {"word", "yes", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value)
      setenv("KESTRIX_NO_DIALOGS", c.value, 1);
    else
      unsetenv("KESTRIX_NO_DIALOGS");
    EXPECT_EQ(platform_dialogs_disabled(), c.disabled);
  }
  setenv("KESTRIX_NO_DIALOGS", "1", 1);
}

TEST(PlatformDialog, PickerAnswersCancelledAtOnce) {
  setenv("KESTRIX_NO_DIALOGS", "1", 1);
  // Pretend a display exists, so only the switch can keep the picker from opening.
  setenv("DISPLAY", ":99", 1);
  int code = run_bounded([] {
    char out[64] = "stale";
    PlatformPickResult r = platform_open_file_dialog("Open ROM", "ROM images", "sfc;smc", nullptr,
                                                     out, sizeof out);
    return (r == kPickCancelled && out[0] == 0) ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(PlatformDialog, BoxOnlyPrintsWhenDisabled) {
  setenv("KESTRIX_NO_DIALOGS", "1", 1);
  setenv("DISPLAY", ":99", 1);
  testing::internal::CaptureStderr();
  int code = run_bounded([] {
    platform_message_box(kBoxWarning, "Kestrix", "This file is not the expected ROM.");
    return 0;
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find("Kestrix: This file is not the expected ROM.\n"), std::string::npos) << err;
}
