// host/config_writer.cpp: merges the settings that change at run time back into "config.ini",
// keeping the user's comments, order and unrelated lines.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/brv_config.h"
#include "host/util.h"
#include "platform/fs.h"

namespace {

struct ConfigKv {
  const char *section;
  const char *key;
  char value[600];
  bool done;
};

constexpr int kRowCount = 40;

}  // namespace

static void CfgSet(ConfigKv *rows, const char *section, const char *key, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

static void CfgSet(ConfigKv *rows, const char *section, const char *key, const char *format, ...) {
  for (int i = 0; i < kRowCount; i++) {
    if (StringEqualsNoCase(rows[i].section, section) && StringEqualsNoCase(rows[i].key, key)) {
      va_list ap;
      va_start(ap, format);
      vsnprintf(rows[i].value, sizeof(rows[i].value), format, ap);
      va_end(ap);
      return;
    }
  }
  Die("WriteConfigFile: no kvs row for the requested key");
}

static void CfgBuf_EmitKV(ByteArray *out, const ConfigKv *row) {
  const char *parts[] = {row->key, " = ", row->value, "\n"};
  for (const char *p : parts) ByteArray_AppendData(out, reinterpret_cast<const uint8_t *>(p), strlen(p));
}

static void AppendText(ByteArray *out, const char *text, size_t length) {
  ByteArray_AppendData(out, reinterpret_cast<const uint8_t *>(text), length);
}

static void LayRows(ConfigKv *rows) {
  static const char *const kLayout[kRowCount][2] = {
      {"Graphics", "Mode7Enabled"},   {"Graphics", "Mode7Scale"},    {"Graphics", "WindowScale"},
      {"Graphics", "Fullscreen"},     {"Graphics", "DisplayAspect"}, {"Graphics", "OutputMethod"},
      {"Graphics", "LinearFiltering"}, {"Graphics", "Shader"},       {"Graphics", "Widescreen"},
      {"Sound", "EnableAudio"},       {"Sound", "AudioFreq"},        {"GamepadMap", "EnableGamepad1"},
      {"GamepadMap", "EnableGamepad2"}, {"General", "SkipLauncher"}, {"GamepadMap", "GamepadDeadzone"},
      {"Netplay", "PlayerName"},      {"Graphics", "FrameBlend"},    {"Graphics", "VSync"},
      {"Graphics", "Renderer"},       {"General", "RunAhead"},       {"Sound", "Volume"},
      {"Controller", "SourceP1"},     {"Controller", "SourceP2"},    {"GamepadMap", "EnableGamepad3"},
      {"Controller", "SourceP3"},     {"GamepadMap", "EnableGamepad4"}, {"Controller", "SourceP4"},
      {"GamepadMap", "EnableGamepad5"}, {"Controller", "SourceP5"},  {"GamepadMap", "EnableGamepad6"},
      {"Controller", "SourceP6"},     {"GamepadMap", "EnableGamepad7"}, {"Controller", "SourceP7"},
      {"GamepadMap", "EnableGamepad8"}, {"Controller", "SourceP8"},  {"Rewind", "Enabled"},
      {"Rewind", "Depth"},            {"Rewind", "Interval"},        {"KeyMap", "VolumeUp"},
      {"KeyMap", "VolumeDown"},
  };
  for (int i = 0; i < kRowCount; i++) {
    rows[i].section = kLayout[i][0];
    rows[i].key = kLayout[i][1];
    rows[i].value[0] = 0;
    rows[i].done = false;
  }
}

// The value text of every row from one configuration record.
static void FillValues(ConfigKv *rows, const HostConfig &c) {
  CfgSet(rows, "Graphics", "Mode7Enabled", "%d", c.mode7_enabled);
  CfgSet(rows, "Graphics", "Mode7Scale", "%u", unsigned(c.mode7_scale));
  CfgSet(rows, "Graphics", "WindowScale", "%d", c.window_scale ? c.window_scale : 3);
  CfgSet(rows, "Graphics", "Fullscreen", "%d", c.fullscreen);
  CfgSet(rows, "Graphics", "DisplayAspect", "%s", kDisplayAspectNames[c.display_aspect <= 2 ? c.display_aspect : 0]);
  CfgSet(rows, "Graphics", "OutputMethod", "%s",
         c.output_method == 2 ? "OpenGL" : c.output_method == 1 ? "SDL-Software" : "SDL");
  CfgSet(rows, "Graphics", "LinearFiltering", "%d", c.linear_filtering);
  CfgSet(rows, "Graphics", "Shader", "%s", c.shader ? c.shader : "");
  CfgSet(rows, "Graphics", "Widescreen", "%d", c.widescreen);
  CfgSet(rows, "Sound", "EnableAudio", "%d", c.enable_audio);
  CfgSet(rows, "Sound", "AudioFreq", "%d", c.audio_freq);
  CfgSet(rows, "GamepadMap", "EnableGamepad1", "%s", c.enable_gamepad[0] ? "true" : "false");
  CfgSet(rows, "GamepadMap", "EnableGamepad2", "%s", c.enable_gamepad[1] ? "true" : "false");
  CfgSet(rows, "General", "SkipLauncher", "%d", c.skip_launcher);
  CfgSet(rows, "GamepadMap", "GamepadDeadzone", "%d", c.gamepad_deadzone);
  CfgSet(rows, "Netplay", "PlayerName", "%s", c.player_name);
  CfgSet(rows, "Graphics", "FrameBlend", "%d", c.frame_blend);
  CfgSet(rows, "Graphics", "VSync", "%s", c.vsync == 2 ? "adaptive" : c.vsync ? "1" : "0");
  CfgSet(rows, "Graphics", "Renderer", "%s", c.renderer[0] ? c.renderer : "auto");
  CfgSet(rows, "General", "RunAhead", "%d", c.run_ahead);
  CfgSet(rows, "Sound", "Volume", "%d", c.volume);
  char key[32];
  for (int seat = 0; seat < 8; seat++) {
    snprintf(key, sizeof(key), "SourceP%d", seat + 1);
    CfgSet(rows, "Controller", key, "%d", c.player_source[seat]);
    if (seat >= 2) {
      snprintf(key, sizeof(key), "EnableGamepad%d", seat + 1);
      CfgSet(rows, "GamepadMap", key, "%s", c.enable_gamepad[seat] ? "true" : "false");
    }
  }
  CfgSet(rows, "Rewind", "Enabled", "%d", c.rewind_enabled);
  CfgSet(rows, "Rewind", "Depth", "%d", c.rewind_depth);
  CfgSet(rows, "Rewind", "Interval", "%d", c.rewind_interval);
  CfgSet(rows, "KeyMap", "VolumeUp", "%s", "Keypad +");
  CfgSet(rows, "KeyMap", "VolumeDown", "%s", "Keypad -");
}

static void FillRows(ConfigKv *rows) {
  LayRows(rows);
  FillValues(rows, g_config);
  // A setting that "config.local.ini" gave and that nothing changed since is written back as the
  // main file (or its default) has it: the local file's values live in the local file only.
  const HostConfig *mainFile = nullptr, *loaded = nullptr;
  if (ConfigOverlaySnapshots(&mainFile, &loaded)) {
    static ConfigKv s_main_rows[kRowCount], s_loaded_rows[kRowCount];
    LayRows(s_main_rows);
    FillValues(s_main_rows, *mainFile);
    LayRows(s_loaded_rows);
    FillValues(s_loaded_rows, *loaded);
    for (int i = 0; i < kRowCount; i++)
      if (!strcmp(rows[i].value, s_loaded_rows[i].value)) memcpy(rows[i].value, s_main_rows[i].value, sizeof(rows[i].value));
  }

  // Rows not to be written keep whatever line the file has for them.
  for (int seat = 2; seat < 8; seat++) {
    if (seat < ConfigPadSeats()) continue;
    rows[23 + (seat - 2) * 2].done = true;
    rows[24 + (seat - 2) * 2].done = true;
  }
  if (!ConfigRewindKeysEnabled()) rows[35].done = rows[36].done = rows[37].done = true;
  if (!ConfigKeyMapMigrated()) rows[38].done = rows[39].done = true;
}

// The text after blanks and an optional commenting '#' when it begins with key followed by
// optional blanks and '='; otherwise false.
static bool LineSetsKey(const char *line, const char *key) {
  const char *p = line;
  while (*p == ' ' || *p == '\t') p++;
  if (*p == '#') {
    p++;
    while (*p == ' ' || *p == '\t') p++;
  }
  p = StringStartsWithNoCase(p, key);
  if (!p) return false;
  while (*p == ' ' || *p == '\t') p++;
  return *p == '=';
}

// Settings that a second section of the reader also sets: a line there counts as much as one in the
// row's own section.
struct ConfigAlias {
  const char *section, *key, *aliasSection, *aliasKey;
};
static const ConfigAlias kAliases[] = {
    {"Graphics", "FrameBlend", "Video", "FrameBlend"}, {"Graphics", "VSync", "Video", "Vsync"},
    {"Graphics", "Renderer", "Video", "Renderer"},     {"Graphics", "LinearFiltering", "Video", "LinearFilter"},
    {"General", "RunAhead", "Video", "RunAhead"},
};

static int SectionId(const char *name) {
  std::string header = std::string("[") + name + "]";
  return ConfigSectionOfHeader(header.c_str());
}

// A line of the old text as the reader sees it.
struct MergeLine {
  size_t start, length;  // the bytes as they stand, without the newline
  bool header;
  int section;           // the reader's section in force on the line (or opened by a header)
  std::string key;       // the key the reader hands to its section, empty when none
};

enum { kNoSection = -2 };

static void Analyse(const char *oldText, size_t oldLength, std::vector<MergeLine> &lines) {
  int section = kNoSection;
  size_t pos = 0;
  while (oldText && pos < oldLength) {
    const char *start = oldText + pos;
    const char *nl = static_cast<const char *>(memchr(start, '\n', oldLength - pos));
    size_t len = nl ? size_t(nl - start) : oldLength - pos;
    MergeLine line{pos, len, false, section, std::string()};
    {
      std::vector<char> buffer(start, start + len);
      buffer.push_back(0);
      char *cursor = buffer.data();
      char *text = NextLineStripComments(&cursor);
      if (text && text[0] == '[') {
        section = ConfigSectionOfHeader(text);
        line.header = true;
        line.section = section;
      } else if (text && *text && !(text[0] == '!' && SkipPrefix(text + 1, "include ")) && section >= 0) {
        if (SplitKeyValue(text)) line.key = text;
      }
    }
    lines.push_back(line);
    pos += len + (nl ? 1 : 0);
  }
}

struct RowPlace {
  int line;         // index of the line that takes effect for the row, -1 when none
  const char *key;  // the key to write there
};

static void EmitRow(ByteArray *out, const ConfigKv *row, const char *key) {
  const char *parts[] = {key, " = ", row->value, "\n"};
  for (const char *p : parts) ByteArray_AppendData(out, reinterpret_cast<const uint8_t *>(p), strlen(p));
}

static void EmitMissingRows(ConfigKv *rows, const RowPlace *place, int section, ByteArray *out) {
  for (int i = 0; i < kRowCount; i++) {
    if (!rows[i].done && place[i].line < 0 && SectionId(rows[i].section) == section) {
      CfgBuf_EmitKV(out, &rows[i]);
      rows[i].done = true;
    }
  }
}

// Writes each value where the reader will take it: over the last line that takes effect for its
// key (in its section or the section that shares the setting), so that no later line undoes it.
// A setting without such a line goes to the end of the last copy of its section, or into a new
// section at the end. Commented-out lines and sections the reader ignores are left as they are.
static void MergeRows(ConfigKv *rows, const char *oldText, size_t oldLength, ByteArray *out) {
  std::vector<MergeLine> lines;
  Analyse(oldText, oldLength, lines);

  RowPlace place[kRowCount];
  for (int i = 0; i < kRowCount; i++) {
    place[i] = RowPlace{-1, rows[i].key};
    if (rows[i].done) continue;
    int own = SectionId(rows[i].section);
    const ConfigAlias *alias = nullptr;
    for (const ConfigAlias &a : kAliases)
      if (StringEqualsNoCase(a.section, rows[i].section) && StringEqualsNoCase(a.key, rows[i].key)) alias = &a;
    int other = alias ? SectionId(alias->aliasSection) : kNoSection;
    for (int l = 0; l < (int)lines.size(); l++) {
      const MergeLine &m = lines[l];
      if (m.header || m.key.empty()) continue;
      if (m.section == own && StringEqualsNoCase(m.key.c_str(), rows[i].key)) place[i] = RowPlace{l, rows[i].key};
      else if (alias && m.section == other && StringEqualsNoCase(m.key.c_str(), alias->aliasKey))
        place[i] = RowPlace{l, alias->aliasKey};
    }
  }
  // The last header of each section: missing settings go at the end of that copy.
  std::vector<int> lastHeader;
  for (int l = 0; l < (int)lines.size(); l++) {
    if (!lines[l].header || lines[l].section < 0) continue;
    if ((int)lastHeader.size() <= lines[l].section) lastHeader.resize(lines[l].section + 1, -1);
    lastHeader[lines[l].section] = l;
  }
  auto isLastCopy = [&](int headerLine) {
    int sec = headerLine >= 0 ? lines[headerLine].section : -1;
    return sec >= 0 && sec < (int)lastHeader.size() && lastHeader[sec] == headerLine;
  };

  int sound = SectionId("Sound");
  int regionHeader = -1;
  for (int l = 0; l < (int)lines.size(); l++) {
    const MergeLine &m = lines[l];
    const char *text = oldText + m.start;
    if (m.header) {
      if (isLastCopy(regionHeader)) EmitMissingRows(rows, place, lines[regionHeader].section, out);
      regionHeader = l;
      AppendText(out, text, m.length);
      AppendText(out, "\n", 1);
      continue;
    }
    bool replaced = false;
    for (int i = 0; i < kRowCount; i++) {
      if (rows[i].done || place[i].line != l) continue;
      EmitRow(out, &rows[i], place[i].key);
      rows[i].done = true;
      replaced = true;
    }
    if (replaced) continue;
    // MSU-1 audio packs are no longer configured here; their lines go.
    if (m.section == sound) {
      std::string copy(text, m.length);
      if (LineSetsKey(copy.c_str(), "Msu1Enabled") || LineSetsKey(copy.c_str(), "Msu1Dir")) continue;
    }
    AppendText(out, text, m.length);
    AppendText(out, "\n", 1);
  }
  if (isLastCopy(regionHeader)) EmitMissingRows(rows, place, lines[regionHeader].section, out);
  for (int i = 0; i < kRowCount; i++) {
    if (rows[i].done) continue;
    AppendText(out, "\n[", 2);
    AppendText(out, rows[i].section, strlen(rows[i].section));
    AppendText(out, "]\n", 2);
    for (int j = i; j < kRowCount; j++) {
      if (!rows[j].done && StringEqualsNoCase(rows[j].section, rows[i].section)) {
        CfgBuf_EmitKV(out, &rows[j]);
        rows[j].done = true;
      }
    }
  }
}

void ConfigMergeText(const char *oldText, size_t oldLength, ByteArray *out) {
  // The reader's text ends at the first NUL byte; whatever follows was never read, and anything
  // written after it would not be read either. (WriteConfigFile refuses such a file before it
  // gets here.)
  if (const void *nul = oldText ? memchr(oldText, 0, oldLength) : nullptr)
    oldLength = size_t(static_cast<const char *>(nul) - oldText);
  ConfigKv rows[kRowCount];
  FillRows(rows);
  MergeRows(rows, oldText, oldLength, out);
}

bool WriteConfigFile(const char *path) {
  if (!path) path = "config.ini";
  size_t oldLength = 0;
  errno = 0;
  char *oldText = ReadConfigFileText(path, &oldLength);
  if (!oldText && errno != ENOENT) {
    // Writing now would replace the user's file with only the settings, losing every binding and
    // comment in it.
    fprintf(stderr, "Warning: unable to read config file %s (it %s); not rewriting it\n", path,
            ConfigReadRefusal(errno));
    return false;
  }
  if (const void *nul = oldText ? memchr(oldText, 0, oldLength) : nullptr) {
    // The reader stopped at the NUL byte (a file saved as UTF-16, or not text at all): a rewrite
    // could keep only the part before it and would lose the rest of the user's file.
    ConfigReportPartialRead(path, size_t(static_cast<const char *>(nul) - oldText));
    free(oldText);
    return false;
  }
  ByteArray out = {};
  ConfigMergeText(oldText, oldLength, &out);
  free(oldText);
  bool ok = platform_write_file_atomic(path, out.data, out.size, nullptr);
  if (!ok) fprintf(stderr, "Warning: unable to write config file %s\n", path);
  ByteArray_Destroy(&out);
  return ok;
}
