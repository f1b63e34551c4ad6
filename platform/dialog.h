// platform/dialog.h: the message box and the open-file picker.
#pragma once
#include <cstddef>

// True when dialogs must not appear: KESTRIX_NO_DIALOGS is switched on (tests, scripted runs).
// Boxes then only print and the picker answers "cancelled" at once.
bool platform_dialogs_disabled(void);

enum PlatformBoxKind { kBoxInfo, kBoxWarning, kBoxError };
// Shows a modal box and waits for it to be dismissed. When no box can be shown (dialogs disabled,
// no display) the message goes to stderr as "title: message" instead, so it is never lost.
void platform_message_box(PlatformBoxKind kind, const char *title, const char *message);

enum PlatformPickResult { kPickChosen = 0, kPickCancelled = 1, kPickFailed = 2 };
// Asks the user for one existing file. filterName/filterPatterns (e.g. "ROM images",
// "sfc;smc") may be null. With kPickChosen the path is in out; a path longer than the buffer
// counts as kPickFailed.
PlatformPickResult platform_open_file_dialog(const char *title, const char *filterName,
                                             const char *filterPatterns, const char *startDir,
                                             char *out, size_t capacity);
