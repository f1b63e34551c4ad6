// tools/recomp/recomp_main.cpp: the translator as a build step.
//   kestrix_recomp --manifest FILE --out DIR [--image FILE] [--namespace NAME]
//                  [--expect-sha256 HEX --expect-crc32 HEX]
//                  [--oracle FILE --reference FILE --report FILE]
// Writes DIR/recomp_variants.h, DIR/dispatch_v2.cpp and DIR/bankBB_v2.cpp for every bank of the
// manifest; files whose text is unchanged are left alone so that a rebuild compiles nothing.
// With the expected digests, an image that is not that dump is refused with one line and nothing
// is written. With an oracle, a reference image and a report path, the image is compared routine
// by routine with the reconstruction and the differences are written to the report.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/recomp/recomp_image.h"
#include "tools/recomp/recomp_oracle.h"
#include "tools/recomp/recomp_translate.h"

namespace {

// Reads the whole file as bytes. It returns false only when the file cannot be opened.
bool readFile(const std::string &path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// Rewrites only when the file is missing, unreadable or holds different text, so unchanged outputs
// keep their timestamps and a rebuild compiles nothing anew.
bool writeIfChanged(const std::string &path, const std::string &text) {
  std::string old;
  if (readFile(path, &old) && old == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the stream, so the state checked next covers open, write and flush failures
  // alike.
  out.close();
  if (!out) {
    fprintf(stderr, "[recomp] cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string manifestPath, outDir, imagePath, expectSha, expectCrc, oraclePath, referencePath, reportPath;
  RecompOptions options;
  bool verbose = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // A flag given last with no value takes an empty string; for --manifest or --out that ends in
    // the usage error below.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--manifest") manifestPath = next();
    else if (a == "--out") outDir = next();
    else if (a == "--image") imagePath = next();
    else if (a == "--namespace") options.ns = next();
    else if (a == "--verbose") verbose = true;
    else if (a == "--expect-sha256") expectSha = next();
    else if (a == "--expect-crc32") expectCrc = next();
    else if (a == "--oracle") oraclePath = next();
    else if (a == "--reference") referencePath = next();
    else if (a == "--report") reportPath = next();
    else if (a == "--plant") {
      // Each --plant adds one parsed fault to options.plants, and an unparsable one stops the run
      // with exit code 2.
      RecompPlant plant;
      std::string text = next();
      if (!recomp_plant_parse(text, &plant)) {
        fprintf(stderr, "[recomp] bad planted fault '%s'\n", text.c_str());
        return 2;
      }
      options.plants.push_back(plant);
    }
    else {
      fprintf(stderr, "[recomp] unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  // Exit code 2 marks a wrong command line, and 1 marks a file that cannot be read, parsed or
  // written, or a refused dump.
  if (manifestPath.empty() || outDir.empty()) {
    fprintf(stderr, "usage: kestrix_recomp --manifest FILE --out DIR [--image FILE] [--namespace NAME]\n");
    return 2;
  }
  std::string text, error;
  if (!readFile(manifestPath, &text)) {
    fprintf(stderr, "[recomp] cannot read %s\n", manifestPath.c_str());
    return 1;
  }
  RecompManifest manifest;
  if (!recomp_manifest_parse(text, &manifest, &error)) {
    fprintf(stderr, "[recomp] %s: %s\n", manifestPath.c_str(), error.c_str());
    return 1;
  }
  // Without --image the image stays default-constructed, and the translation below still runs on
  // it.
  RecompImage image;
  if (!imagePath.empty() && !recomp_image_read(imagePath, &image, &error)) {
    fprintf(stderr, "[recomp] %s\n", error.c_str());
    return 1;
  }
  // Giving either digest turns on the identity check. It runs before anything is written, so a
  // refused dump leaves the output directory and the report untouched.
  if (!expectSha.empty() || !expectCrc.empty()) {
    if (imagePath.empty()) {
      fprintf(stderr, "[recomp] --expect-sha256 and --expect-crc32 need --image\n");
      return 2;
    }
    if (!recomp_image_identify(image, imagePath, expectSha, expectCrc, &error)) {
      fprintf(stderr, "[recomp] %s\n", error.c_str());
      return 1;
    }
  }
  // The report is written before the translation output and needs the image, the reference and the
  // oracle together.
  if (!reportPath.empty()) {
    RecompImage reference;
    std::vector<RecompOracleRoutine> oracle;
    if (imagePath.empty() || referencePath.empty() || oraclePath.empty()) {
      fprintf(stderr, "[recomp] --report needs --image, --reference and --oracle\n");
      return 2;
    }
    if (!recomp_image_read(referencePath, &reference, &error)) {
      fprintf(stderr, "[recomp] %s\n", error.c_str());
      return 1;
    }
    // text is reused here; the manifest was already parsed from it.
    if (!readFile(oraclePath, &text)) {
      fprintf(stderr, "[recomp] cannot read %s\n", oraclePath.c_str());
      return 1;
    }
    if (!recomp_oracle_parse(text, &oracle, &error)) {
      fprintf(stderr, "[recomp] %s: %s\n", oraclePath.c_str(), error.c_str());
      return 1;
    }
    RecompImageComparison comparison = recomp_image_compare(image, reference, manifest, oracle);
    if (!writeIfChanged(reportPath, recomp_image_report_text(comparison, imagePath))) return 1;
    printf("[recomp] %u of %zu routines differ from the reconstruction; the report is %s\n", comparison.differing,
           comparison.routines.size(), reportPath.c_str());
  }
  // The translation runs whether or not a report was made.
  RecompOutput out = recomp_translate(image, manifest, options);
  bool ok = writeIfChanged(outDir + "/recomp_variants.h", out.declarations) &&
            writeIfChanged(outDir + "/dispatch_v2.cpp", out.dispatch);
  // Because of the &&, the first failed write stops all later writes. Bank numbers are lower-case
  // hex, so bank 0x1A goes to DIR/bank1a_v2.cpp.
  for (const auto &[bank, source] : out.bankFiles) {
    char name[32];
    snprintf(name, sizeof name, "/bank%02x_v2.cpp", bank);
    ok = ok && writeIfChanged(outDir + name, source);
  }
  // The variant total is the sum of states over all routines, and each diagnostic is counted as
  // one variant left out.
  size_t variants = 0;
  for (const RecompManifestRoutine &r : manifest.routines) variants += r.states.size();
  printf("[recomp] %zu routines, %zu of %zu variants translated\n", manifest.routines.size(),
         variants - out.diagnostics.size(), variants);
  // Diagnostics are printed with --verbose, or whenever an image was given.
  if (verbose || !imagePath.empty())
    for (const std::string &d : out.diagnostics) printf("[recomp] left out: %s\n", d.c_str());
  return ok ? 0 : 1;
}
