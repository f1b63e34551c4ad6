// host/util.cpp: text helpers, whole-file reader and byte buffer shared by the host's readers.
#include "host/util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

static char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Skips leading blanks and writes a NUL over the first ch, leaving trailing blanks in place. For
// example, cursor " a, b" with ',' returns "a" and leaves the cursor at " b". With no delimiter
// the whole rest is returned and the cursor becomes null, so the next call returns null.
char *NextDelim(char **cursor, int ch) {
  char *s = *cursor;
  if (!s) return nullptr;
  while (IsBlank(*s)) s++;
  char *end = strchr(s, ch);
  if (end) {
    *end = 0;
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return s;
}

// Folds only ASCII letters. The loop stops at the first difference, or returns true when both
// strings end on the same step.
bool StringEqualsNoCase(const char *a, const char *b) {
  for (;;) {
    char ca = ToLowerAscii(*a++), cb = ToLowerAscii(*b++);
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

// Returns the position in text just past the prefix, so an empty prefix returns text itself. A
// shorter text fails when its NUL meets a prefix character.
const char *StringStartsWithNoCase(const char *text, const char *prefix) {
  for (;; text++, prefix++) {
    if (!*prefix) return text;
    if (ToLowerAscii(*text) != ToLowerAscii(*prefix)) return nullptr;
  }
}

// The same walk as StringStartsWithNoCase, but case-sensitive.
const char *SkipPrefix(const char *text, const char *prefix) {
  for (;; text++, prefix++) {
    if (!*prefix) return text;
    if (*text != *prefix) return nullptr;
  }
}

// Cuts the buffer in place at the newline and at the first '#', even inside quotes. It then trims
// trailing blanks and '\r', so CRLF lines come out like LF lines.
char *NextLineStripComments(char **cursor) {
  char *line = *cursor;
  if (!line) return nullptr;
  char *nl = strchr(line, '\n');
  if (nl) {
    *nl = 0;
    *cursor = nl + 1;
  } else {
    *cursor = nullptr;
  }
  char *hash = strchr(line, '#');
  if (hash) *hash = 0;
  size_t n = strlen(line);
  while (n && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r' || line[n - 1] == '\n'))
    line[--n] = 0;
  while (IsBlank(*line)) line++;
  return line;
}

// A quoted token may hold blanks. An unterminated quote takes the rest of the text.
char *NextPossiblyQuotedString(char **cursor) {
  char *s = *cursor;
  if (!s) return nullptr;
  while (IsBlank(*s)) s++;
  char *token, *end;
  if (*s == '"') {
    token = s + 1;
    end = strchr(token, '"');
  } else {
    token = s;
    end = token + strcspn(token, " \t");
    if (!*end) end = nullptr;
  }
  if (!end) {
    // The token runs to the end of the text; nothing follows it.
    *cursor = token + strlen(token);
    return token;
  }
  *end++ = 0;
  while (IsBlank(*end)) end++;
  *cursor = end;
  return token;
}

// Example: "name  = foo" leaves line as "name" and returns "foo"; trailing blanks of the value
// stay. Without '=' the line is untouched and null is returned.
char *SplitKeyValue(char *line) {
  char *eq = strchr(line, '=');
  if (!eq) return nullptr;
  char *kend = eq;
  while (kend > line && IsBlank(kend[-1])) kend--;
  *kend = 0;
  char *value = eq + 1;
  while (IsBlank(*value)) value++;
  return value;
}

char *ReplaceFilenameWithNewPath(const char *path, const char *name) {
  const char *slash = strrchr(path, '/');
  const char *bslash = strrchr(path, '\\');
  // Takes whichever separator comes last, so "roms\\a/b.sfc" with "c.cfg" gives "roms\\a/c.cfg". A
  // path with no separator yields just name. The caller frees the result.
  if (!slash || (bslash && bslash > slash)) slash = bslash;
  size_t dirLen = slash ? size_t(slash - path + 1) : 0;
  size_t nameLen = strlen(name);
  char *out = static_cast<char *>(malloc(dirLen + nameLen + 1));
  if (!out) Die("memory allocation failed");
  memcpy(out, path, dirLen);
  memcpy(out + dirLen, name, nameLen + 1);
  return out;
}

void StrSet(char **slot, const char *text) {
  // The copy is made before the old string is freed, so text may point into *slot itself. A null
  // text just clears the slot.
  char *copy = nullptr;
  if (text) {
    copy = strdup(text);
    if (!copy) Die("memory allocation failed");
  }
  free(*slot);
  *slot = copy;
}

bool ParseBool(const char *text, bool *out) {
  static const char *const kFalse[] = {"0", "false", "no", "off"};
  static const char *const kTrue[] = {"1", "true", "yes", "on"};
  for (const char *f : kFalse) {
    if (StringEqualsNoCase(text, f)) {
      // With a null out the return value is the parsed value, so a false word and an unknown word
      // both return false.
      if (!out) return false;
      *out = false;
      return true;
    }
  }
  for (const char *t : kTrue) {
    if (StringEqualsNoCase(text, t)) {
      if (!out) return true;
      *out = true;
      return true;
    }
  }
  return false;
}

static uint8_t *ReadAll(const char *path, size_t *length, bool fatal) {
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  ByteArray buf = {};
  uint8_t chunk[65536];
  size_t got;
  // Reading in chunks rather than trusting a seek-reported size also handles pipes and files that
  // grow while being read.
  while ((got = fread(chunk, 1, sizeof(chunk), f)) != 0) ByteArray_AppendData(&buf, chunk, got);
  // errno is saved before fclose, which may overwrite it. EIO stands in when the stream error left
  // errno at zero.
  bool failed = ferror(f) != 0;
  int err = errno;
  fclose(f);
  if (failed) {
    ByteArray_Destroy(&buf);
    if (fatal) Die("fread failed");
    errno = err ? err : EIO;
    return nullptr;
  }
  size_t n = buf.size;
  // A NUL is appended but not counted in length, so text files read as C strings. An empty file
  // still returns a non-null buffer.
  ByteArray_AppendByte(&buf, 0);
  if (length) *length = n;
  return buf.data;
}

// Dies only on a read error; a file that cannot be opened still returns null.
uint8_t *ReadWholeFile(const char *path, size_t *length) { return ReadAll(path, length, true); }

uint8_t *ReadWholeFileOrNull(const char *path, size_t *length) { return ReadAll(path, length, false); }

char *ReadConfigFileText(const char *path, size_t *length) {
  if (length) *length = 0;
  struct stat st;
  int fd = platform_open_regular(path, &st);
  if (fd < 0) return nullptr;
  // The stat size is checked first, and the byte count is checked again while reading. errno is
  // set to EFBIG for ConfigReadRefusal.
  if ((uint64_t)st.st_size > kConfigFileMaxSize) {
    close(fd);
    errno = EFBIG;
    return nullptr;
  }
  // Read up to one byte past the limit, so a file that grew since the check is caught as well.
  ByteArray buf = {};
  uint8_t chunk[16384];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      ByteArray_Destroy(&buf);
      errno = err;
      return nullptr;
    }
    if (n == 0) break;
    ByteArray_AppendData(&buf, chunk, (size_t)n);
    if (buf.size > kConfigFileMaxSize) {
      close(fd);
      ByteArray_Destroy(&buf);
      errno = EFBIG;
      return nullptr;
    }
  }
  close(fd);
  size_t n = buf.size;
  ByteArray_AppendByte(&buf, 0);
  if (length) *length = n;
  return reinterpret_cast<char *>(buf.data);
}

// Returns a phrase that completes a sentence naming the path.
const char *ConfigReadRefusal(int error) {
  switch (error) {
    case EISDIR: return "is a directory";
    case ENODEV: return "is not a regular file";
    case EFBIG: return "is larger than 1 MiB";
    default: return strerror(error);
  }
}

void ByteArray_Resize(ByteArray *array, size_t size) {
  if (size > array->capacity) {
    // Grows by half plus eight: capacity 0 becomes 8, then 20. Shrinking keeps the capacity, and
    // new bytes are left uninitialised.
    size_t grown = array->capacity + array->capacity / 2 + 8;
    size_t capacity = size > grown ? size : grown;
    uint8_t *data = static_cast<uint8_t *>(realloc(array->data, capacity));
    if (!data) Die("memory allocation failed");
    array->data = data;
    array->capacity = capacity;
  }
  array->size = size;
}

void ByteArray_AppendData(ByteArray *array, const uint8_t *data, size_t length) {
  size_t at = array->size;
  ByteArray_Resize(array, at + length);
  // The copy is skipped for zero length, so data may be null then.
  if (length) memcpy(array->data + at, data, length);
}

void ByteArray_AppendByte(ByteArray *array, uint8_t value) { ByteArray_AppendData(array, &value, 1); }

void ByteArray_Destroy(ByteArray *array) {
  free(array->data);
  // Resets to the empty state, so the array can be reused.
  array->data = nullptr;
  array->size = 0;
  array->capacity = 0;
}
