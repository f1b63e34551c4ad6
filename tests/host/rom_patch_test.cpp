// IPS and BPS patches: every record and action kind, every status, truncated and mutated patches
// (run these under the sanitizers), and the indexed data block lookups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/crc32.h"
#include "host/rom_patch.h"

// The out-of-memory case asks for more than the address space; the sanitizer's allocator must
// answer null then, like the plain one, rather than stop the program.
// Freshly allocated bytes are filled with garbage under the sanitizer, so a grown result that is
// not cleared shows.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_malloc_fill_size=268435456";
}

using Bytes = std::vector<uint8_t>;

// A linear congruential generator that keeps the top byte of each state. A fixed seed rebuilds the
// same bytes, so a patch model and the source agree.
static Bytes pattern(size_t n, uint32_t seed = 7) {
  Bytes v(n);
  for (uint8_t &b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = (uint8_t)(seed >> 24);
  }
  return v;
}

// A status, a copy of the output, and whether an output buffer came back at all.
struct Applied {
  int status;
  Bytes result;
  bool handedOut;
};

// out and outSize start as non-null and non-zero values. A failure must reset them to null and 0,
// which the else branch checks, and a success hands over a malloc'd buffer that is freed here.
static Applied apply(const Bytes &src, const Bytes &patch, size_t limit) {
  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  size_t outSize = 12345;
  // An empty vector's data() may be null, and the applier rejects a null source, so an empty
  // source is passed as a real pointer with size 0.
  static const uint8_t kEmpty = 0;
  int status = snes_rom_patch_apply(src.empty() ? &kEmpty : src.data(), src.size(), patch.data(),
                                    patch.size(), limit, &out, &outSize);
  Applied a{status, {}, out != nullptr};
  if (out) {
    a.result.assign(out, out + outSize);
    free(out);
  } else {
    EXPECT_EQ(outSize, 0u);
  }
  return a;
}

// ---- IPS ----

// Builds an IPS patch and, alongside, applies the same edits to a plain vector as the reference.
struct Ips {
  // The IPS header. Records follow, then "EOF" and an optional 3-byte truncation size.
  Bytes patch{'P', 'A', 'T', 'C', 'H'};
  // The expected result, edited in step with each record so it can be compared with the applier's
  // output.
  Bytes model;
  size_t eofEnd = 0;  // length of the patch up to and including "EOF"
  explicit Ips(const Bytes &src) : model(src) {}
  // Big-endian, n bytes: be(0x1100, 3) appends 00 11 00.
  void be(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) patch.push_back((uint8_t)(v >> (8 * i)));
  }
  // Gaps past the current end are zero-filled, as the applier's output is expected to be.
  void grow(size_t end) {
    if (model.size() < end) model.resize(end, 0);
  }
  // Offset (3 bytes), length (2 bytes), then the data. The data must be non-empty and under 64
  // KiB, since a zero length would be read as a run record.
  Ips &copy(uint32_t offset, const Bytes &data) {
    be(offset, 3);
    be((uint32_t)data.size(), 2);
    patch.insert(patch.end(), data.begin(), data.end());
    grow(offset + data.size());
    std::copy(data.begin(), data.end(), model.begin() + offset);
    return *this;
  }
  // Offset, a zero length marking a run, the 2-byte run length, then the single fill byte.
  Ips &run(uint32_t offset, uint16_t length, uint8_t fill) {
    be(offset, 3);
    be(0, 2);
    be(length, 2);
    patch.push_back(fill);
    grow(offset + length);
    std::fill(model.begin() + offset, model.begin() + offset + length, fill);
    return *this;
  }
  Ips &eof() {
    patch.insert(patch.end(), {'E', 'O', 'F'});
    eofEnd = patch.size();
    return *this;
  }
  // "EOF" followed by a 3-byte size. The model only ever shrinks, since a larger size leaves the
  // result as it is.
  Ips &truncate(uint32_t size) {
    eof();
    be(size, 3);
    if (size < model.size()) model.resize(size);
    return *this;
  }
  Ips &raw(const Bytes &bytes) {
    patch.insert(patch.end(), bytes.begin(), bytes.end());
    return *this;
  }
};

// Limits are the largest result size allowed. The result may end exactly at the limit: 0xFFF0 +
// 0x10 = 0x10000 passes, and so does 0x1FFE + 2 = 0x2000.
TEST(IpsPatch, ValidPatches) {
  const Bytes src = pattern(0x1000);
  struct Case {
    const char *name;
    Ips ips;
    size_t limit;
  };
  std::vector<Case> cases;
  cases.push_back({"copy record", Ips(src).copy(0x10, {1, 2, 3, 4}).eof(), 0x10000});
  cases.push_back({"run record", Ips(src).run(0x800, 300, 0xEE).eof(), 0x10000});
  cases.push_back({"records overlap, later wins", Ips(src).run(0x20, 16, 0xAA).copy(0x28, {9, 9}).eof(), 0x10000});
  // The source ends at 0x1000, so bytes 0x1000 to 0x10FF and the gap before 0x1200 come out as
  // zeros.
  cases.push_back({"record past the end grows with zero bytes between",
                   Ips(src).copy(0x1100, {0x55, 0x66}).run(0x1200, 4, 0x77).eof(), 0x10000});
  cases.push_back({"growth past the first capacity", Ips(src).copy(0x9000, {1}).eof(), 0x10000});
  cases.push_back({"growth to the limit", Ips(src).run(0xFFF0, 0x10, 3).eof(), 0x10000});
  cases.push_back({"growth to a limit that is no power of two", Ips(src).copy(0xC000, {1}).eof(), 0xC001});
  cases.push_back({"truncation", Ips(src).copy(0, {0xFF}).truncate(0x400), 0x10000});
  cases.push_back({"truncation to a larger size keeps the size", Ips(src).truncate(0x5000), 0x10000});
  cases.push_back({"growth then truncation", Ips(src).copy(0x2000, {1, 2}).truncate(0x1800), 0x10000});
  cases.push_back({"record ending exactly at the limit", Ips(src).copy(0x1FFE, {1, 2}).eof(), 0x2000});
  cases.push_back({"empty patch", Ips(src).eof(), 0x1000});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Applied a = apply(src, c.ips.patch, c.limit);
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(a.handedOut);
    EXPECT_EQ(a.result, c.ips.model);

    // Every prefix fails cleanly, except the one that ends right after "EOF" (a valid patch without
    // the truncation extension).
    for (size_t n = 0; n < c.ips.patch.size(); n++) {
      Bytes prefix(c.ips.patch.begin(), c.ips.patch.begin() + n);
      Applied p = apply(src, prefix, c.limit);
      // Cutting right after "EOF" leaves a complete patch. For truncation cases that result
      // differs from the model, so only the status is checked.
      if (n == c.ips.eofEnd) {
        EXPECT_EQ(p.status, 0) << "prefix " << n;
      } else {
        EXPECT_EQ(p.status, 1) << "prefix " << n;
        EXPECT_FALSE(p.handedOut);
      }
    }
  }
}

TEST(IpsPatch, Failures) {
  const Bytes src = pattern(0x1000);
  struct Case {
    const char *name;
    Bytes patch;
    size_t limit;
    int status;
  };
  // Exactly three bytes may follow "EOF", so two or four fail. A run length of 0 is invalid. Limit
  // breaches give 4, including a limit below the unchanged source size. Eight bytes, "PATCH" plus
  // "EOF", is the smallest valid patch.
  const Case cases[] = {
      {"no EOF", Ips(src).copy(0, {1}).patch, 0x10000, 1},
      {"EOF followed by 2 bytes", Ips(src).eof().raw({0, 0}).patch, 0x10000, 1},
      {"EOF followed by 4 bytes", Ips(src).eof().raw({0, 0, 0, 0}).patch, 0x10000, 1},
      {"run length 0", Ips(src).raw({0, 0, 0, 0, 0, 0, 0, 0xAA}).eof().patch, 0x10000, 1},
      {"run record without its fill byte", Ips(src).raw({0, 0, 0, 0, 0, 0, 1}).patch, 0x10000, 1},
      {"copy data past the patch", Ips(src).raw({0, 0, 0, 0, 9, 1, 2, 3}).patch, 0x10000, 1},
      {"record header of 4 bytes", Ips(src).raw({0, 0, 1, 0}).patch, 0x10000, 1},
      {"record end beyond the limit", Ips(src).copy(0x1FFF, {1, 2}).eof().patch, 0x2000, 4},
      {"run end beyond the limit", Ips(src).run(0x1000, 0x1001, 0).eof().patch, 0x2000, 4},
      {"limit below the source size", Ips(src).eof().patch, 0xFFF, 4},
      {"not a patch", Bytes{'P', 'A', 'T', 'C', 'X', 'E', 'O', 'F'}, 0x10000, 1},
      {"shorter than 8 bytes", Bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O'}, 0x10000, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Applied a = apply(src, c.patch, c.limit);
    EXPECT_EQ(a.status, c.status);
    EXPECT_FALSE(a.handedOut);
  }
}

TEST(IpsPatch, FourMegabyteSource) {
  const Bytes src = pattern(0x400000);
  // A 3-byte offset reaches past 4 MiB, so a record at 0x400000 grows the result to 0x400003,
  // which is over a 0x400000 limit.
  Ips grow(src);
  grow.copy(0x400000, {1, 2, 3}).eof();
  Applied a = apply(src, grow.patch, 0x800000);
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.result.size(), 0x400003u);
  EXPECT_EQ(a.result, grow.model);
  EXPECT_EQ(apply(src, grow.patch, 0x400000).status, 4);

  Ips cut(src);
  cut.truncate(0x200000);
  // 5 header bytes, "EOF" and a 3-byte size. Byte 8 is the size's top byte, 0x20 for 0x200000.
  ASSERT_EQ(cut.patch.size(), 5u + 3 + 3);
  EXPECT_EQ(cut.patch[8], 0x20);
  a = apply(src, cut.patch, 0x400000);
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.result, Bytes(src.begin(), src.begin() + 0x200000));
}

TEST(IpsPatch, EmptySource) {
  const Bytes none;
  Ips ips(none);
  ips.copy(2, {7}).eof();
  Applied a = apply(none, ips.patch, 16);
  EXPECT_EQ(a.status, 0);
  // A copy at offset 2 on an empty source gives two zero bytes, then 7.
  EXPECT_EQ(a.result, (Bytes{0, 0, 7}));
  EXPECT_EQ(apply(none, Ips(none).eof().patch, 1).status, 0);
}

TEST(RomPatch, ArgumentChecks) {
  const Bytes src = pattern(64);
  const Bytes patch = Ips(src).eof().patch;
  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  size_t size = 0;
  // A null size pointer is refused with status 1, and out is still reset to null.
  EXPECT_EQ(snes_rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), 1024, &out, nullptr), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(snes_rom_patch_apply(nullptr, 0, patch.data(), patch.size(), 1024, &out, &size), 1);
  EXPECT_EQ(snes_rom_patch_apply(src.data(), src.size(), nullptr, 0, 1024, &out, &size), 1);
  EXPECT_EQ(snes_rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), 1024, nullptr, &size), 1);
  // A zero limit counts as a bad argument (1), not as too large (4).
  EXPECT_EQ(snes_rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), 0, &out, &size), 1);
  EXPECT_EQ(out, nullptr);
}

TEST(RomPatch, DetectAndStatusTexts) {
  struct Detect {
    std::string bytes;
    int kind;
  };
  // "PATCHEOF" is the shortest IPS. BPS needs at least 16 bytes: the magic and a 12-byte trailer.
  // Other magics, empty input and a null pointer all give 0.
  const Detect detects[] = {
      {"PATCHEOF", 1}, {"PATCHEO", 0}, {std::string("BPS1") + std::string(12, '\0'), 2},
      {std::string("BPS1") + std::string(11, '\0'), 0}, {"UPS1xxxxxxxxxxxxxxxx", 0}, {"", 0},
  };
  for (const Detect &d : detects) {
    SCOPED_TRACE(d.bytes);
    EXPECT_EQ(snes_rom_patch_detect(reinterpret_cast<const uint8_t *>(d.bytes.data()), d.bytes.size()), d.kind);
  }
  EXPECT_EQ(snes_rom_patch_detect(nullptr, 100), 0);

  struct Text {
    int status;
    const char *text;
  };
  // Codes 0 to 5 have their own texts, and anything else gets the generic one.
  const Text texts[] = {
      {0, "ok"},
      {1, "patch is not a valid IPS or BPS file"},
      {2, "patch was made for a different source ROM"},
      {3, "patched result failed its own checksum"},
      {4, "patched result exceeds the size limit"},
      {5, "out of memory"},
      {6, "unknown patch error"},
      {-1, "unknown patch error"},
  };
  for (const Text &t : texts) EXPECT_STREQ(snes_rom_patch_status_text(t.status), t.text) << t.status;
}

// ---- BPS ----

static void bpsNumber(Bytes &out, uint64_t n) {
  // Seven bits per byte, low group first, with the top bit marking the last byte. One is
  // subtracted after each continuation so every value has a single encoding: 127 is FF, 128 is 00
  // 80.
  for (;;) {
    uint8_t x = n & 0x7F;
    n >>= 7;
    if (n == 0) {
      out.push_back(0x80 | x);
      return;
    }
    out.push_back(x);
    n--;
  }
}

// Little-endian 32-bit, the order of the trailer's CRCs.
static void le32(Bytes &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

struct Bps {
  // The magic, then source size, target size, metadata length and metadata. Actions come next,
  // then the 12-byte trailer that seal appends.
  Bytes body{'B', 'P', 'S', '1'};
  Bps(uint64_t sourceSize, uint64_t targetSize, const std::string &metadata = "") {
    bpsNumber(body, sourceSize);
    bpsNumber(body, targetSize);
    bpsNumber(body, metadata.size());
    body.insert(body.end(), metadata.begin(), metadata.end());
  }
  Bps &action(uint64_t length, int kind) {
    // The action number is (length - 1) << 2 | kind, with kinds 0 SourceRead, 1 TargetRead, 2
    // SourceCopy and 3 TargetCopy, so length must be at least 1. action(10, 1) encodes 37.
    bpsNumber(body, ((length - 1) << 2) | (uint64_t)kind);
    return *this;
  }
  static void offset(Bytes &b, int64_t rel) {
    // The sign sits in the low bit and the magnitude above it: -15 encodes 31. An encoded 1 is a
    // negative zero.
    bpsNumber(b, rel < 0 ? ((uint64_t)-rel << 1) | 1 : (uint64_t)rel << 1);
  }
  Bps &sourceRead(uint64_t length) { return action(length, 0); }
  Bps &targetRead(const Bytes &data) {
    action(data.size(), 1);
    body.insert(body.end(), data.begin(), data.end());
    return *this;
  }
  Bps &sourceCopy(uint64_t length, int64_t rel) {
    action(length, 2);
    offset(body, rel);
    return *this;
  }
  Bps &targetCopy(uint64_t length, int64_t rel) {
    action(length, 3);
    offset(body, rel);
    return *this;
  }
  Bps &raw(const Bytes &b) {
    body.insert(body.end(), b.begin(), b.end());
    return *this;
  }
  // The trailer: source CRC-32, target CRC-32 and the patch's own CRC-32.
  static Bytes seal(const Bytes &body, uint32_t sourceCrc, uint32_t targetCrc) {
    Bytes p = body;
    le32(p, sourceCrc);
    le32(p, targetCrc);
    // The patch's own CRC covers the body and both CRCs before it.
    le32(p, crc32_compute(p.data(), p.size()));
    return p;
  }
  Bytes finish(const Bytes &src, const Bytes &target) const {
    return seal(body, crc32_compute(src.data(), src.size()), crc32_compute(target.data(), target.size()));
  }
};

static Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

static Bytes slice(const Bytes &b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

struct BpsFixture {
  Bytes src = pattern(64, 3);
  Bytes target;
  Bytes patch;
  BpsFixture() {
    // Every action kind, source and target cursors moving both ways, and a TargetCopy that repeats
    // the byte it has just written.
    target = concat({slice(src, 0, 4), {'X', 'Y', 'Z'}, slice(src, 20, 5), slice(src, 10, 3),
                     {'X', 'Y', 'Z'}, slice(src, 20, 3), {'A'}, Bytes(7, 'A'), {'X', 'Y'}, slice(src, 31, 2)});
    Bps b(src.size(), target.size(), "meta");
    b.sourceRead(4)              // target 0..3
        .targetRead({'X', 'Y', 'Z'})  // 4..6
        .sourceCopy(5, 20)       // 7..11 from source 20; source cursor 25
        .sourceCopy(3, -15)      // 12..14 from source 10
        .targetCopy(6, 4)        // 15..20 from target 4; target cursor 10
        .targetRead({'A'})       // 21
        .targetCopy(7, 11)       // 22..28 from target 21, overlapping its own output
        .targetCopy(2, -24)      // 29..30 from target 4
        .sourceRead(2);          // 31..32
    // The finished patch carries correct CRCs for this source and target.
    patch = b.finish(src, target);
  }
};

TEST(BpsPatch, EveryActionKind) {
  BpsFixture f;
  // 4 + 3 + 5 + 3 + 3 + 3 + 1 + 7 + 2 + 2 = 33 bytes.
  ASSERT_EQ(f.target.size(), 33u);
  Applied a = apply(f.src, f.patch, 1 << 20);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.result, f.target);

  size_t size = 0;
  // The standalone applier returns a malloc'd target and its size, or null on any failure.
  uint8_t *t = ApplyBps(f.src.data(), f.src.size(), f.patch.data(), f.patch.size(), &size);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Bytes(t, t + size), f.target);
  free(t);
}

TEST(BpsPatch, EveryPrefixFailsCleanly) {
  BpsFixture f;
  const uint32_t srcCrc = crc32_compute(f.src.data(), f.src.size());
  const uint32_t tgtCrc = crc32_compute(f.target.data(), f.target.size());
  // The patch without its 12-byte trailer.
  const Bytes body(f.patch.begin(), f.patch.end() - 12);
  for (size_t n = 0; n < f.patch.size(); n++) {
    SCOPED_TRACE(n);
    Bytes prefix(f.patch.begin(), f.patch.begin() + n);
    Applied a = apply(f.src, prefix, 1 << 20);
    EXPECT_EQ(a.status, 1);
    EXPECT_FALSE(a.handedOut);
    EXPECT_EQ(ApplyBps(f.src.data(), f.src.size(), prefix.data(), prefix.size(), nullptr), nullptr);
  }
  // The same cuts of the body under a trailer whose checksums all hold, so the decoder itself meets
  // the cut: inside a size, the metadata, an action number, an offset or TargetRead data.
  for (size_t n = 4; n < body.size(); n++) {
    SCOPED_TRACE(n);
    Bytes cut = Bps::seal(Bytes(body.begin(), body.begin() + n), srcCrc, tgtCrc);
    Applied a = apply(f.src, cut, 1 << 20);
    EXPECT_EQ(a.status, 1);
    EXPECT_FALSE(a.handedOut);
    EXPECT_EQ(ApplyBps(f.src.data(), f.src.size(), cut.data(), cut.size(), nullptr), nullptr);
  }
}

// A number whose ten bytes add up to exactly wraps * 2^64 + wanted: a decoder that wraps around
// would read `wanted`. Depending on the two, the excess appears while adding a continuation step,
// while adding the last group, or while multiplying the last group by its weight (where a
// wrapping decoder reads UINT64_MAX as the source size and answers "different source" instead).
static Bytes wrappingNumber(uint64_t wanted, unsigned wraps = 1) {
  // Each continuation byte adds its weight once more when decoded, so carries is the sum of 128^1
  // through 128^9. It is subtracted so the ten groups decode to exactly wraps * 2^64 + wanted.
  unsigned __int128 carries = 0, p = 1;
  for (int i = 1; i <= 9; i++) carries += (p *= 128);
  unsigned __int128 value = ((unsigned __int128)wraps << 64) + wanted - carries;
  Bytes out;
  for (int i = 0; i < 10; i++) {
    uint8_t digit = (uint8_t)(value & 0x7F);
    value >>= 7;
    out.push_back(i == 9 ? (uint8_t)(0x80 | digit) : digit);
  }
  // Ten 7-bit groups hold 70 bits, enough for one wrap past 2^64.
  EXPECT_EQ(value, 0u);
  return out;
}

TEST(BpsPatch, Failures) {
  const Bytes src = pattern(64, 3);
  const Bytes target = slice(src, 0, 32);
  const uint64_t bigOffset = (uint64_t)1 << 62;
  auto plain = [&](Bps b) { return b.finish(src, target); };
  Bytes flippedBody = plain(Bps(src.size(), target.size()).sourceRead(32));
  // Byte 6 lies inside the body, so the patch's own CRC fails. The source given is also wrong, yet
  // the status is 1, not 2: patch damage is reported before source mismatch.
  flippedBody[6] ^= 0x10;
  // Correct source CRC and a recomputed patch CRC, so only the target check can fail, giving
  // status 3.
  Bytes wrongTargetCrc = Bps::seal(Bps(src.size(), target.size()).sourceRead(32).body,
                                   crc32_compute(src.data(), src.size()), 0xDEADBEEF);
  Bytes otherSource = src;
  otherSource[63] ^= 1;

  struct Case {
    const char *name;
    Bytes patch;
    const Bytes *source;
    size_t limit;
    int status;
  };
  // In "metadata past the trailer" the sizes are 0xC0 (64) and 0xA0 (32). The metadata length 0x90
  // claims 16 bytes, but only 15 precede the trailer. "TargetRead into the trailer" asks for 10
  // bytes where only 3 precede the trailer.
  const Case cases[] = {
      {"flipped bit in the body", flippedBody, &otherSource, 1 << 20, 1},
      {"16 bytes", Bytes{'B', 'P', 'S', '1', 0x80, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &src, 1 << 20, 1},
      {"size longer than 10 bytes", plain(Bps(0, 0).raw({})) /* replaced below */, &src, 1 << 20, 1},
      {"metadata past the trailer", Bps::seal(concat({{'B', 'P', 'S', '1', 0xC0, 0xA0, 0x90}, Bytes(15, 0)}),
                                              crc32_compute(src.data(), src.size()),
                                              crc32_compute(target.data(), target.size())),
       &src, 1 << 20, 1},
      {"metadata past the trailer, empty target",
       Bps::seal(concat({{'B', 'P', 'S', '1', 0xC0, 0x80, 0x90}, Bytes(15, 0)}), crc32_compute(src.data(), src.size()),
                 crc32_compute(nullptr, 0)),
       &src, 1 << 20, 1},
      {"SourceRead past the source", plain(Bps(src.size(), 65).sourceRead(65)), &src, 1 << 20, 1},
      {"write past the target size", plain(Bps(src.size(), target.size()).sourceRead(33)), &src, 1 << 20, 1},
      {"TargetRead into the trailer",
       plain(Bps(src.size(), target.size()).action(10, 1).raw({1, 2, 3})), &src, 1 << 20, 1},
      {"TargetRead past the patch's end",
       plain(Bps(src.size(), target.size()).action(20, 1).raw({1, 2, 3})), &src, 1 << 20, 1},
      {"SourceCopy below the source start", plain(Bps(src.size(), target.size()).sourceCopy(4, -1)), &src,
       1 << 20, 1},
      {"SourceCopy offset past the source", plain(Bps(src.size(), target.size()).sourceCopy(1, 64)), &src,
       1 << 20, 1},
      {"SourceCopy huge offset", plain(Bps(src.size(), target.size()).sourceCopy(1, (int64_t)bigOffset)), &src,
       1 << 20, 1},
      {"SourceCopy length past the source", plain(Bps(src.size(), target.size()).sourceCopy(8, 60)), &src,
       1 << 20, 1},
      {"SourceCopy negative beyond the cursor",
       plain(Bps(src.size(), target.size()).sourceCopy(4, 10).sourceCopy(4, -15)), &src, 1 << 20, 1},
      {"TargetCopy with nothing written", plain(Bps(src.size(), target.size()).targetCopy(1, 0)), &src, 1 << 20, 1},
      {"TargetCopy by minus zero with nothing written",
       plain(Bps(src.size(), target.size()).action(1, 3).raw({0x81})), &src, 1 << 20, 1},
      {"TargetCopy at the write position",
       plain(Bps(src.size(), target.size()).sourceRead(4).targetCopy(1, 4)), &src, 1 << 20, 1},
      {"TargetCopy below the target start",
       plain(Bps(src.size(), target.size()).sourceRead(4).targetCopy(1, -1)), &src, 1 << 20, 1},
      {"TargetCopy huge offset",
       plain(Bps(src.size(), target.size()).sourceRead(4).targetCopy(1, (int64_t)bigOffset)), &src, 1 << 20, 1},
      {"action number longer than 10 bytes",
       plain(Bps(src.size(), target.size()).raw(concat({Bytes(10, 0), {0x80}}))), &src, 1 << 20, 1},
      {"target shorter than its size", plain(Bps(src.size(), target.size()).sourceRead(31)), &src, 1 << 20, 1},
      {"source of another size", plain(Bps(63, target.size()).sourceRead(32)), &src, 1 << 20, 2},
      {"source with another CRC-32, every action fitting", plain(Bps(src.size(), target.size()).sourceRead(32)),
       &otherSource, 1 << 20, 2},
      {"target CRC-32 mismatch", wrongTargetCrc, &src, 1 << 20, 3},
      {"target above the limit", plain(Bps(src.size(), target.size()).sourceRead(32)), &src, 31, 4},
      {"target above the largest image, whatever the limit", plain(Bps(src.size(), bigOffset).sourceRead(32)), &src,
       SIZE_MAX, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes patch = c.patch;
    // A header of ten zero continuation bytes plus more makes a size run longer than ten bytes. It
    // is built here because the table entry holds only a placeholder.
    if (std::string(c.name) == "size longer than 10 bytes")
      patch = Bps::seal(concat({{'B', 'P', 'S', '1'}, Bytes(10, 0), {0x80, 0x80, 0x80}}),
                        crc32_compute(src.data(), src.size()), crc32_compute(target.data(), target.size()));
    Applied a = apply(*c.source, patch, c.limit);
    EXPECT_EQ(a.status, c.status);
    // No failure, including the limit cases, may hand out a buffer.
    EXPECT_FALSE(a.handedOut);
    // The standalone applier has no size limit.
    if (c.status != 4) {
      EXPECT_EQ(ApplyBps(c.source->data(), c.source->size(), patch.data(), patch.size(), nullptr), nullptr);
    }
  }
}

// Sizes whose ten-byte encoding overflows 64 bits are refused, even where the wrapped value would
// be the right one.
TEST(BpsPatch, OverflowingNumbers) {
  const Bytes src = pattern(64, 3);
  const Bytes target = slice(src, 0, 32);
  Bytes good = Bps(src.size(), target.size()).sourceRead(32).finish(src, target);
  ASSERT_EQ(apply(src, good, 1 << 20).status, 0);

  struct Wrap {
    uint64_t wanted;
    unsigned wraps;
    uint8_t lastByte;  // the weight-2^63 group, showing which step overflows
  };
  // The weight-2^63 digit is 0, 1 or 2, so the excess appears at the three different steps the
  // comment above lists.
  const Wrap wraps[] = {{src.size(), 1, 0x80}, {(uint64_t)1 << 62, 1, 0x81}, {UINT64_MAX, 1, 0x82}};
  for (const Wrap &w : wraps) {
    SCOPED_TRACE(w.lastByte);
    Bytes body{'B', 'P', 'S', '1'};
    Bytes wrapped = wrappingNumber(w.wanted, w.wraps);
    ASSERT_EQ(wrapped.back(), w.lastByte);
    body.insert(body.end(), wrapped.begin(), wrapped.end());
    bpsNumber(body, target.size());
    bpsNumber(body, 0);
    // A SourceRead of 32 bytes, the same single action as the good patch.
    bpsNumber(body, (32 - 1) << 2);
    Bytes patch = Bps::seal(body, crc32_compute(src.data(), src.size()), crc32_compute(target.data(), target.size()));
    // Status 1 rather than the 0 or 2 a wrapped size would give.
    EXPECT_EQ(apply(src, patch, 1 << 20).status, 1);
    EXPECT_EQ(ApplyBps(src.data(), src.size(), patch.data(), patch.size(), nullptr), nullptr);
  }

  // A SourceCopy offset that wraps to -1 from position 4 would read source byte 3.
  Bytes copyBody = Bps(src.size(), 5).sourceCopy(4, 0).action(1, 2).body;
  Bytes wrappedOffset = wrappingNumber(~(uint64_t)0);  // magnitude 2^63 - 1, negative
  copyBody.insert(copyBody.end(), wrappedOffset.begin(), wrappedOffset.end());
  Bytes copyTarget = slice(src, 0, 5);
  Bytes copyPatch = Bps::seal(copyBody, crc32_compute(src.data(), src.size()),
                              crc32_compute(copyTarget.data(), copyTarget.size()));
  EXPECT_EQ(apply(src, copyPatch, 1 << 20).status, 1);
}

// A 31-byte patch that declares a 2 GiB target once allocated all of it before failing. The target
// size is refused up front when it exceeds the largest image the loader takes, by both appliers.
TEST(BpsPatch, TargetSizeAboveTheLargestImageIsRefusedBeforeAllocating) {
  const Bytes src = pattern(64, 3);
  const uint64_t kLargest = 64ull << 20;  // the loader's limit on a cartridge file
  for (uint64_t declared : {kLargest + 1, (uint64_t)2 << 30, (uint64_t)1 << 40}) {
    SCOPED_TRACE(declared);
    Bytes body = Bps(src.size(), declared).sourceRead(32).body;
    // The target CRC is 0 because the size is refused before any target exists.
    Bytes patch = Bps::seal(body, crc32_compute(src.data(), src.size()), 0);
    ASSERT_LT(patch.size(), 40u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ApplyBps(src.data(), src.size(), patch.data(), patch.size(), nullptr), nullptr);
    // The standalone applier reports the refusal on stderr.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("larger than any cartridge image"), std::string::npos);
    EXPECT_EQ(apply(src, patch, SIZE_MAX).status, kSnesRomPatchTooLarge);
  }
}

// Random damage to valid patches must end in a status, never in a read or write out of bounds (the
// sanitizer build checks the latter).
TEST(RomPatch, MutatedPatchesStayInBounds) {
  BpsFixture f;
  const Bytes src = pattern(0x1000);
  Ips ips(src);
  ips.copy(0x10, {1, 2, 3}).run(0x1100, 40, 9).copy(0x2000, {4}).truncate(0x1F00);
  std::mt19937 rng(12345);
  for (int iter = 0; iter < 4000; iter++) {
    // Even iterations damage the IPS patch and odd ones the BPS fixture.
    bool bps = iter & 1;
    Bytes p = bps ? f.patch : ips.patch;
    const Bytes &source = bps ? f.src : src;
    int edits = 1 + (int)(rng() % 3);
    // One to three random bytes overwritten at random places.
    for (int e = 0; e < edits; e++) p[rng() % p.size()] = (uint8_t)rng();
    // Every other BPS iteration rewrites the patch CRC, so damage reaches the decoder instead of
    // stopping at the checksum.
    if (bps && (iter & 2)) {
      // Restore the patch's own checksum so the damage reaches the decoder.
      uint32_t crc = crc32_compute(p.data(), p.size() - 4);
      for (int i = 0; i < 4; i++) p[p.size() - 4 + i] = (uint8_t)(crc >> (8 * i));
    }
    Applied a = apply(source, p, 0x4000);
    ASSERT_GE(a.status, 0);
    ASSERT_LE(a.status, 5);
    // A buffer comes back exactly when the status is 0.
    ASSERT_EQ(a.handedOut, a.status == 0);
    if (a.status == 0) {
      ASSERT_LE(a.result.size(), 0x4000u);
    }
    // The standalone applier gets the damaged IPS bytes too. Its result is freed whether or not it
    // is null.
    uint8_t *t = ApplyBps(source.data(), source.size(), p.data(), p.size(), nullptr);
    free(t);
  }
}

// ---- indexed data blocks ----

static std::string span(const MemBlk &m) {
  return m.ptr ? std::string(reinterpret_cast<const char *>(m.ptr), m.size) : std::string("<none>");
}

static Bytes le16s(std::initializer_list<uint16_t> v) {
  Bytes out;
  for (uint16_t x : v) out.insert(out.end(), {(uint8_t)x, (uint8_t)(x >> 8)});
  return out;
}

// The block ends with a 16-bit word. Its low bits give the offset count, 0x8000 selects 16-bit
// offsets over 32-bit ones, and 0x4000 marks a remap. With n offsets the data splits into n + 1
// elements: offsets {3, 5} cut "abcdefgh" into "abc", "de" and "fgh".
TEST(Memblk, FindIndex) {
  const Bytes data{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  const Bytes wide = concat({le16s({3, 5}), data, le16s({0x8002})});
  const Bytes narrow = concat({le16s({3, 0, 5, 0}), data, le16s({0x0002})});
  const Bytes noOffsets = concat({data, le16s({0x8000})});
  const Bytes badOffset = concat({le16s({3, 9}), data, le16s({0x8002})});
  const Bytes backwards = concat({le16s({5, 3}), data, le16s({0x8002})});
  const Bytes tooManyOffsets = concat({data, le16s({0x8FFF})});
  // Remap: three offsets' worth of elements (count 2), a byte remap of four entries (largest index 3).
  const Bytes remap = concat({le16s({2, 4}), {'A', 'A', 'B', 'B', 'C', 'C'}, {2, 0, 1, 2}, le16s({2}),
                              le16s({0xC003})});
  struct Case {
    const char *name;
    const Bytes *block;
    size_t index;
    std::string want;
  };
  const Case cases[] = {
      {"16-bit first", &wide, 0, "abc"},     {"16-bit middle", &wide, 1, "de"},
      {"16-bit last", &wide, 2, "fgh"},      {"16-bit past the count", &wide, 3, "<none>"},
      {"32-bit first", &narrow, 0, "abc"},   {"32-bit last", &narrow, 2, "fgh"},
      {"no offsets: one element", &noOffsets, 0, "abcdefgh"}, {"no offsets, index 1", &noOffsets, 1, "<none>"},
      {"offset past the data", &badOffset, 1, "<none>"}, {"offset past the data as a start", &badOffset, 2, "<none>"},
      {"offset before the previous", &backwards, 1, "<none>"},
      {"offset table larger than the block", &tooManyOffsets, 0, "<none>"},
      {"remap 0", &remap, 0, "CC"},          {"remap 1", &remap, 1, "AA"},
      {"remap 2", &remap, 2, "BB"},          {"remap 3", &remap, 3, "CC"},
      {"remap past its largest index", &remap, 4, "<none>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemBlk block{c.block->data(), c.block->size()};
    // A non-null sentinel with size 99, so a miss must clear both the pointer and the size.
    MemBlk out{reinterpret_cast<const uint8_t *>(1), 99};
    FindIndexInMemblk(&out, &block, c.index);
    EXPECT_EQ(span(out), c.want);
    if (c.want == "<none>") {
      EXPECT_EQ(out.size, 0u);
    }
  }
  const uint8_t one = 0;
  // A one-byte block cannot hold the 2-byte trailer word, so nothing is found.
  MemBlk tiny{&one, 1}, out{};
  FindIndexInMemblk(&out, &tiny, 0);
  EXPECT_EQ(out.ptr, nullptr);
}

TEST(Memblk, FindAddr) {
  // Three addresses, three offsets into the block itself, then 12 bytes of data.
  Bytes block{3, 0};
  // Three-byte little-endian addresses, then three-byte offsets into the block. The data starts at
  // 20 and the block totals 2 + 9 + 9 + 12 = 32 bytes.
  for (uint32_t a : {0x008000u, 0x018000u, 0x7E0000u}) block.insert(block.end(), {(uint8_t)a, (uint8_t)(a >> 8), (uint8_t)(a >> 16)});
  for (uint32_t o : {20u, 24u, 28u}) block.insert(block.end(), {(uint8_t)o, 0, 0});
  for (int i = 0; i < 12; i++) block.push_back((uint8_t)(0xA0 + i));
  ASSERT_EQ(block.size(), 32u);
  MemBlk m{block.data(), block.size()};
  struct Case {
    uint32_t address;
    int want;  // byte index into the block, -1 for none
  };
  // Each entry covers its address up to the next entry's offset, and the last runs to the block's
  // end. So 0x7E0003 maps to byte 31 and 0x7E0004 to nothing, and addresses below an entry's start
  // miss.
  const Case cases[] = {
      {0x008000, 20}, {0x008003, 23}, {0x018000, 24}, {0x018002, 26}, {0x7E0000, 28},
      {0x7E0003, 31}, {0x7E0004, -1}, {0x007FFF, -1}, {0x017FFF, -1}, {0xFFFFFF, -1},
  };
  for (const Case &c : cases) {
    const uint8_t *p = FindAddrInMemblk(&m, c.address);
    if (c.want < 0)
      EXPECT_EQ(p, nullptr) << std::hex << c.address;
    else
      EXPECT_EQ(p, block.data() + c.want) << std::hex << c.address;
  }
  // Cut to 19 bytes, the block ends before the first entry's data at offset 20, so the lookup
  // fails.
  MemBlk shortBlock{block.data(), 19};
  EXPECT_EQ(FindAddrInMemblk(&shortBlock, 0x008000), nullptr);
  // A count of 0 means no address is found.
  const Bytes empty{0, 0, 1, 2, 3};
  MemBlk none{empty.data(), empty.size()};
  EXPECT_EQ(FindAddrInMemblk(&none, 0x008000), nullptr);
}
