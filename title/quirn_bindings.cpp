// title/quirn_bindings.cpp: "quirn-controller.ini" and the pad and mouse remapping of seats 0, 1.
#include "title/quirn_bindings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/fs.h"
#include "title/quirn_menu.h"

// Row r of a seat that is not customised uses pad code default_pad[r]. The twelve codes are
// distinct and none is the Guide code, so they pass the same checks that ParseLine applies to a
// line of the file.
const int32_t default_pad[kQuirnBindRows] = {1, 0, 3, 2, 9, 10, 6, 4, 11, 12, 13, 14};
const uint8_t kQuirnRowPadBit[kQuirnBindRows] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};

// The first line of the file must equal this exactly, line feed included, or load_pad_bindings
// ignores the whole file.
static const char kHeader[] = "Quirn controller bindings 1\n";
// A line holds at most 255 characters before its line feed.
constexpr int kLineMax = 255;

// Per seat, the pad code of each row. Codes stay distinct within a seat: the defaults are
// distinct, ParseLine rejects repeats and quirn_bindings_bind_pad swaps codes between rows.
static int32_t pad_bind[2][kQuirnBindRows];
// Non-zero once a seat's pad rows came from the file or a rebind. Only such seats are saved and
// remapped.
static uint8_t pad_custom[2];
// Mouse button 1..5 per row, 0 for none. RemoveMouseButton keeps each button on at most one row
// across both seats.
static int32_t mouse_bind[2][kQuirnBindRows];
static char pad_path[kQuirnPathMax];

static bool ValidSeat(int seat) { return (unsigned)seat <= 1u; }
static bool ValidRow(int row) { return (unsigned)row < (unsigned)kQuirnBindRows; }

void quirn_bindings_set_path(const char *path) {
  pad_path[0] = 0;
  // A path that would not fit leaves pad_path empty rather than truncated, so no file is read or
  // written.
  if (path && strlen(path) < sizeof(pad_path)) snprintf(pad_path, sizeof(pad_path), "%s", path);
}

const char *quirn_bindings_path(void) { return pad_path; }

static void ResetTables(void) {
  for (int s = 0; s < 2; s++) {
    // This runs at the start of every load, so anything the file does not set comes out as the
    // defaults.
    memcpy(pad_bind[s], default_pad, sizeof(default_pad));
    memset(mouse_bind[s], 0, sizeof(mouse_bind[s]));
    pad_custom[s] = 0;
  }
}

// Reads one line of at most kLineMax characters into buf (line feed kept when present). A longer
// line is consumed up to and including its line feed and reported as too long, so its tail is
// never taken for a line of its own. False at the end of the file.
static bool ReadLine(FILE *f, char *buf, size_t cap, bool *tooLong) {
  *tooLong = false;
  // The caller's cap is kLineMax + 2, so fgets stores at most 256 characters; a 255-character line
  // with its line feed fits exactly.
  if (!fgets(buf, (int)cap, f)) return false;
  size_t n = strlen(buf);
  bool hasLf = n > 0 && buf[n - 1] == '\n';
  // Example: a 256-character line fills the buffer with no line feed, so it is marked too long and
  // the loop below swallows the rest of the line and its line feed.
  if (!hasLf && n > (size_t)kLineMax) {
    *tooLong = true;
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {}
  } else if (hasLf && n - 1 > (size_t)kLineMax) {
    *tooLong = true;
  }
  return true;
}

static void RemoveMouseButton(int32_t button) {
  for (int s = 0; s < 2; s++)
    for (int r = 0; r < kQuirnBindRows; r++)
      if (mouse_bind[s][r] == button) mouse_bind[s][r] = 0;
}

static void ParseLine(const char *line) {
  int seat, row, button;
  // A "mouse" line with a bad seat, row or button falls through to the 13-number parse, which
  // fails on the word and drops the line.
  if (sscanf(line, "mouse %d %d %d", &seat, &row, &button) == 3) {
    if (ValidSeat(seat) && ValidRow(row) && button >= 1 && button <= 5) {
      RemoveMouseButton(button);
      mouse_bind[seat][row] = button;
      return;
    }
  }
  int v[13];
  // A pad line is the seat followed by the codes of all twelve rows. For example, "0 1 0 3 2 9 10
  // 6 4 11 12 13 14" sets seat 0 to the defaults and marks it customised.
  if (sscanf(line, "%d %d %d %d %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
             &v[7], &v[8], &v[9], &v[10], &v[11], &v[12]) != 13)
    return;
  if (!ValidSeat(v[0])) return;
  // One bit per pad code (17 codes fit in 32 bits). A code out of range, the Guide code or a
  // repeat rejects the whole line and leaves the seat as it was.
  uint32_t seen = 0;
  for (int i = 1; i <= kQuirnBindRows; i++) {
    int code = v[i];
    if (code < 0 || code >= kQuirnPadCodes || code == kQuirnPadGuide || (seen >> code) & 1) return;
    seen |= 1u << code;
  }
  // A later valid line for the same seat replaces an earlier one.
  for (int r = 0; r < kQuirnBindRows; r++) pad_bind[v[0]][r] = v[r + 1];
  pad_custom[v[0]] = 1;
}

int load_pad_bindings(void) {
  ResetTables();
  if (!pad_path[0]) return 0;
  // A pipe or a device named here would block a plain open until a writer came.
  FILE *f = platform_fopen_regular(pad_path);
  if (!f) return 0;
  char line[kLineMax + 2];
  bool tooLong = false;
  // No path, no regular file, or a wrong or over-long header each return 0 with both seats on the
  // defaults.
  if (!ReadLine(f, line, sizeof(line), &tooLong) || tooLong || strcmp(line, kHeader) != 0) {
    fclose(f);
    return 0;
  }
  // Over-long lines are skipped, and the result is 1 even when no line parsed.
  while (ReadLine(f, line, sizeof(line), &tooLong))
    if (!tooLong) ParseLine(line);
  fclose(f);
  return 1;
}

bool save_pad_bindings(void) {
  if (!pad_path[0]) return false;
  // The longest path (1023 characters) plus ".tmp" and the terminator.
  char tmp[kQuirnPathMax + 4];
  snprintf(tmp, sizeof(tmp), "%s.tmp", pad_path);
  FILE *f = fopen(tmp, "wb");
  if (!f) return false;
  bool ok = fputs(kHeader, f) >= 0;
  for (int s = 0; s < 2 && ok; s++) {
    // Seats still on the defaults are not written, so loading the file leaves them on the defaults
    // again.
    if (!pad_custom[s]) continue;
    ok = fprintf(f, "%d", s) > 0;
    for (int r = 0; r < kQuirnBindRows && ok; r++) ok = fprintf(f, " %d", (int)pad_bind[s][r]) > 0;
    if (ok) ok = fputc('\n', f) != EOF;
  }
  // Mouse rows are written for both seats whatever their pad state, one line per bound row.
  for (int s = 0; s < 2 && ok; s++)
    for (int r = 0; r < kQuirnBindRows && ok; r++)
      if (mouse_bind[s][r]) ok = fprintf(f, "mouse %d %d %d\n", s, r, (int)mouse_bind[s][r]) > 0;
  if (ok) ok = fflush(f) == 0;
  if (fclose(f) != 0) ok = false;
  // On any failed write, flush or close, the temporary file is deleted and the file at pad_path is
  // not touched.
  if (!ok || !platform_replace_file(tmp, pad_path)) {
    unlink(tmp);
    return false;
  }
  return true;
}

int32_t quirn_bindings_pad_code(int seat, int row) {
  return ValidSeat(seat) && ValidRow(row) ? pad_bind[seat][row] : -1;
}

bool quirn_bindings_custom(int seat) { return ValidSeat(seat) && pad_custom[seat]; }

int32_t quirn_bindings_mouse(int seat, int row) { return ValidSeat(seat) && ValidRow(row) ? mouse_bind[seat][row] : 0; }

void quirn_bindings_bind_pad(int seat, int row, int32_t code) {
  if (!ValidSeat(seat) || !ValidRow(row) || code < 0 || code >= kQuirnPadCodes || code == kQuirnPadGuide) return;
  int32_t old = pad_bind[seat][row];
  // Example: rows 0 and 1 hold codes 1 and 0. Binding row 0 to code 0 gives row 1 the old code 1,
  // so the seat's codes stay distinct.
  for (int r = 0; r < kQuirnBindRows; r++)
    if (r != row && pad_bind[seat][r] == code) pad_bind[seat][r] = old;
  pad_bind[seat][row] = code;
  pad_custom[seat] = 1;
}

void quirn_bindings_bind_mouse(int seat, int row, int32_t button) {
  if (!ValidSeat(seat) || !ValidRow(row) || button < 1 || button > 5) return;
  RemoveMouseButton(button);
  mouse_bind[seat][row] = button;
}

void quirn_bindings_clear_mouse(int seat, int row) {
  if (ValidSeat(seat) && ValidRow(row)) mouse_bind[seat][row] = 0;
}

uint32_t quirn_menu_pad_remap(int seat, uint32_t heldButtons, uint32_t padBits) {
  // An uncustomised seat gets the host's pad word back unchanged. A customised seat discards
  // padBits and builds the word from the held pad codes alone.
  if (!ValidSeat(seat) || !pad_custom[seat]) return padBits;
  uint32_t word = 0;
  for (int r = 0; r < kQuirnBindRows; r++)
    if ((heldButtons >> pad_bind[seat][r]) & 1) word |= 1u << kQuirnRowPadBit[r];
  return word;
}

uint32_t quirn_menu_mouse_mask(int seat, uint32_t mouseButtons) {
  // Compared unsigned: a negative seat is as much out of range as seat 2.
  if (!ValidSeat(seat) || !mouseButtons) return 0;
  uint32_t word = 0;
  for (int r = 0; r < kQuirnBindRows; r++) {
    int32_t b = mouse_bind[seat][r];
    // Mouse button b is bit b - 1 of mouseButtons, so button 1 is bit 0.
    if (b && ((mouseButtons >> (b - 1)) & 1)) word |= 1u << kQuirnRowPadBit[r];
  }
  return word;
}
