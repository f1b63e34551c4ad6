// coproc/cx4_data_rom.cpp: the Cx4's data ROM of 1,024 24-bit constants, computed from closed
// forms at load and cross-checked with an image file when one is found (the file wins).
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <sys/stat.h>

#include "coproc/cx4.h"
#include "coproc/cx4_internal.h"
#include "platform/fs.h"

namespace {

uint64_t isqrt(uint64_t n) {
  if (n < 2)
    return n;
  uint64_t r = (n + 1) / 2, next = (r + n / r) / 2;
  while (next < r) {
    r = next;
    next = (r + n / r) / 2;
  }
  while (r * r > n)
    r--;
  while ((r + 1) * (r + 1) <= n)
    r++;
  return r;
}

// A 3,072-byte image: false when it is not a regular file, does not open or is short (with a line
// for short ones and for what is not a file).
bool verifyFile(Cx4 *x, const char *path) {
  FILE *f = platform_fopen_regular(path);
  if (!f) {
    if (errno == EISDIR || errno == ENODEV)
      fprintf(stderr, "[cx4] %s is not a regular file \xE2\x80\x94 ignoring\n", path);
    return false;
  }
  uint8_t buf[3072];
  size_t got = fread(buf, 1, sizeof buf, f);
  fclose(f);
  if (got < sizeof buf) {
    fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 \xE2\x80\x94 ignoring\n", path, (unsigned)got);
    return false;
  }
  uint32_t file[1024];
  unsigned differ = 0, first = 0;
  for (int i = 0; i < 1024; i++) {
    file[i] = buf[i * 3] | buf[i * 3 + 1] << 8 | (uint32_t)buf[i * 3 + 2] << 16;
    if (file[i] != x->dataRom[i] && differ++ == 0)
      first = (unsigned)i;
  }
  if (!differ) {
    fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return true;
  }
  fprintf(stderr,
          "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at %u:\n"
          "[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n",
          differ, path, first, x->dataRom[first], file[first]);
  fprintf(stderr,
          "[cx4] The closed-form model disagrees with this platform's math library here;\n"
          "[cx4] please report it with the file's checksum.\n\n");
  memcpy(x->dataRom, file, sizeof file);
  return true;
}
}  // namespace

// ---- data ROM ----

void cx4_synthesize_data_rom(Cx4 *x) {
  if (!x)
    return;
  const double pi = 3.141592653589793;
  uint32_t *t = x->dataRom;
  t[0] = 0xFFFFFF;
  for (uint32_t n = 1; n < 256; n++)
    t[n] = 0x800000 / n;
  for (uint64_t k = 0; k < 256; k++)
    t[256 + k] = (uint32_t)isqrt(k << 40) & k24;
  for (int i = 0; i < 128; i++) {
    double angle = i * pi * (1.0 / 256);
    t[512 + i] = (uint32_t)floor(sin(angle) * 16777216.0) & k24;
    t[640 + i] = (uint32_t)floor(asin(i * 0.0078125) * 5340353.715440872) & k24;
    t[768 + i] = (uint32_t)floor(tan(angle) * 65536.0) & k24;
    double c = floor(cos(angle) * 16777216.0);
    t[896 + i] = c > 16777215.0 ? 0xFFFFFF : (uint32_t)c & k24;
  }
  // tan(45 degrees) in doubles floors to $FFFF; the chip's table holds exactly $10000.
  t[832] = 0x010000;
  x->dataRomReady = 1;
}

int cx4_load_firmware(Cx4 *x, const char *path) {
  if (!x)
    return 0;
  cx4_synthesize_data_rom(x);
  const char *env = getenv("KESTRIX_CX4_ROM");
  if (env && *env && verifyFile(x, env))
    return 1;
  for (const char *candidate : {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"})
    if (verifyFile(x, candidate))
      return 1;
  char candidate[PATH_MAX];
  if (path && *path && platform_path_beside(path, "cx4.rom", candidate, sizeof candidate) && verifyFile(x, candidate))
    return 1;
  fprintf(stderr, "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none "
                  "is required)\n");
  return 1;
}
