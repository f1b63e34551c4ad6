// Throughput of the three digests over a cartridge-sized buffer (items are bytes).
#include <benchmark/benchmark.h>

#include <vector>

#include "host/crc32.h"
#include "host/sha1.h"
#include "host/sha256.h"

// 4 << 20 is 4,194,304 bytes, and the items count those bytes, so the items-per-second figure is
// hashing throughput in bytes.
static const size_t kImageSize = 4u << 20;

static std::vector<uint8_t> image() {
  std::vector<uint8_t> v(kImageSize);
  uint32_t x = 1;
  // Each byte is the top byte of a linear congruential step seeded at 1, so every run hashes the
  // same pseudo-random data. The top byte is used because the low bits of a power-of-two-modulus
  // generator repeat quickly.
  for (uint8_t &b : v) b = (uint8_t)((x = x * 1664525u + 1013904223u) >> 24);
  return v;
}

static void BM_Hash_Sha256(benchmark::State &state) {
  std::vector<uint8_t> data = image();
  uint8_t out[32];
  // The digest's return value goes to DoNotOptimize so that the call is kept.
  for (auto _ : state) benchmark::DoNotOptimize(sha256_compute(data.data(), data.size(), out));
  state.SetItemsProcessed(state.iterations() * (int64_t)kImageSize);
}
BENCHMARK(BM_Hash_Sha256);

static void BM_Hash_Sha1(benchmark::State &state) {
  std::vector<uint8_t> data = image();
  uint8_t out[20];
  for (auto _ : state) {
    snes_sha1_compute(data.data(), data.size(), out);
    // The SHA-1 result is only in `out`, so that buffer is what is kept alive.
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)kImageSize);
}
BENCHMARK(BM_Hash_Sha1);

static void BM_Hash_Crc32(benchmark::State &state) {
  std::vector<uint8_t> data = image();
  for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
  state.SetItemsProcessed(state.iterations() * (int64_t)kImageSize);
}
BENCHMARK(BM_Hash_Crc32);
