// host/util.h: the small text helpers every line-oriented reader of the host shares (configuration,
// shader presets, scripts), the whole-file reader and a growable byte buffer.
//
// The helpers work on NUL-terminated text and, where they say so, cut it in place by writing NULs,
// so the readers keep one heap copy of a file and hand out pointers into it.
#pragma once
#include <cstddef>
#include <cstdint>

// Reports a fatal condition and ends the process with exit code 1; provided by the host's start-up.
[[noreturn]] void Die(const char *message);

// Skips blanks at *cursor, cuts the text at the next ch and moves *cursor behind it (null when there
// is no further ch). Returns the field, or null when *cursor is already null.
char *NextDelim(char **cursor, int ch);

// Equality ignoring ASCII case (only A to Z fold).
bool StringEqualsNoCase(const char *a, const char *b);
// The rest of text after prefix, ignoring ASCII case; null when text does not begin with it.
const char *StringStartsWithNoCase(const char *text, const char *prefix);
// The rest of text after prefix, case-sensitive; null when text does not begin with it.
const char *SkipPrefix(const char *text, const char *prefix);

// The next line at *cursor: cut at the newline (the cursor moves behind it, or to null at the end),
// cut at the first '#', trailing spaces, tabs, CR and LF removed, leading spaces and tabs skipped.
// Null when *cursor is null.
char *NextLineStripComments(char **cursor);

// Skips blanks; a token that begins with '"' runs to the next '"' (quotes excluded), any other token
// to the next space or tab. The character that ends the token is cut, the blanks after it skipped,
// and *cursor left on what follows.
char *NextPossiblyQuotedString(char **cursor);

// Cuts line at its first '=', trims blanks before it and returns the value with its leading blanks
// skipped; null when the line has no '='.
char *SplitKeyValue(char *line);

// A new heap string: the directory part of path (through its last '/' or '\') followed by name; just
// name when path has no directory part. The caller frees it.
char *ReplaceFilenameWithNewPath(const char *path, const char *name);

// Replaces the heap string in *slot with a copy of text (null text leaves null) and frees the old.
void StrSet(char **slot, const char *text);

// Accepts "0", "1" and, ignoring case, "false", "true", "no", "yes", "off", "on". With a non-null out
// it stores 0 or 1 there and returns true, or returns false and leaves out alone; with a null out it
// returns the parsed value (false for anything it does not accept).
bool ParseBool(const char *text, bool *out);

// The whole file as a heap buffer with a NUL after its last byte; null when it cannot be opened. The
// length goes to *length when length is given. The caller frees it.
uint8_t *ReadWholeFile(const char *path, size_t *length);
// The same without the fatal ending: null with errno set when the file cannot be opened or read
// (a directory, an I/O error), so that a caller can tell a missing file from an unreadable one.
uint8_t *ReadWholeFileOrNull(const char *path, size_t *length);

// Configuration files (config.ini and what it includes, keybinds.ini, rom.cfg) are small text files
// written by hand or by this program; nothing larger is one of them.
constexpr size_t kConfigFileMaxSize = 1 << 20;
// The one reader of configuration files: the text with a NUL after it, as ReadWholeFileOrNull, but
// only for a regular file of at most kConfigFileMaxSize bytes. A directory, a device, a pipe or a
// larger file is refused without being read (a pipe is never opened for blocking reads), with
// errno EISDIR, ENODEV or EFBIG; a missing file gives ENOENT. Nothing is printed.
char *ReadConfigFileText(const char *path, size_t *length);
// Why ReadConfigFileText refused, for a message: "is a directory", "is not a regular file", "is
// larger than 1 MiB", or the system's text for any other errno.
const char *ConfigReadRefusal(int error);

struct ByteArray {
  uint8_t *data;
  size_t size;      // bytes in use
  size_t capacity;  // bytes allocated
};

void ByteArray_Resize(ByteArray *array, size_t size);
void ByteArray_AppendData(ByteArray *array, const uint8_t *data, size_t length);
void ByteArray_AppendByte(ByteArray *array, uint8_t value);
void ByteArray_Destroy(ByteArray *array);
