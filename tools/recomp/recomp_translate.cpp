// tools/recomp/recomp_translate.cpp: manifest reader, code follower and C++ writer.
#include "tools/recomp/recomp_translate.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tools/recomp/recomp_ops.h"

// Formats in two passes: the first vsnprintf only measures, and the copy made with va_copy feeds
// the second, because the first pass consumes ap; a negative size gives an empty string.
std::string recomp_fmt(const char *format, ...) {
  va_list ap, again;
  va_start(ap, format);
  va_copy(again, ap);
  const int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string out(n > 0 ? (size_t)n : 0, '\0');
  // Writes n characters plus the terminating null into the buffer std::string keeps one past its
  // size.
  if (n > 0) vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

// Only bases 10 and 16, with no sign or prefix; it fails as soon as the value passes max, so "1FF"
// with max 0xFF fails at 0x1FF, and *out is written only on success.
bool recomp_parse_digits(const std::string &text, int base, uint32_t max, uint32_t *out) {
  if (text.empty() || (base != 10 && base != 16)) return false;
  uint64_t v = 0;
  for (char c : text) {
    const unsigned char u = (unsigned char)c;
    int digit;
    if (isdigit(u)) digit = u - '0';
    else if (base == 16 && isxdigit(u)) digit = tolower(u) - 'a' + 10;
    else return false;
    v = v * (uint64_t)base + (uint64_t)digit;  // v <= max < 2^32 before this step: no wrap
    if (v > max) return false;
  }
  *out = (uint32_t)v;
  return true;
}

namespace {

// "BB:AAAA" or "$BB:AAAA" -> 24-bit address.
bool parseAddress(const std::string &word, uint32_t *out) {
  // Accepts "BB:AAAA" with an optional '$': "$80:8000" gives 0x808000, and the colon must sit at
  // index 2 of the seven remaining characters.
  std::string w = word;
  if (!w.empty() && w[0] == '$') w.erase(0, 1);
  size_t colon = w.find(':');
  if (colon != 2 || w.size() != 7) return false;
  uint32_t bank = 0, off = 0;
  if (!recomp_parse_digits(w.substr(0, 2), 16, 0xFF, &bank) || !recomp_parse_digits(w.substr(3), 16, 0xFFFF, &off))
    return false;
  *out = bank << 16 | off;
  return true;
}

// "M1X1" -> (1 << 1) | 1.
bool parseState(const std::string &w, int *out) {
  // Both digits must be 0 or 1; "M0X1" gives 1.
  if (w.size() != 4 || w[0] != 'M' || w[2] != 'X') return false;
  if ((w[1] != '0' && w[1] != '1') || (w[3] != '0' && w[3] != '1')) return false;
  *out = ((w[1] - '0') << 1) | (w[3] - '0');
  return true;
}

// Inverse of parseState: 2 gives "M1X0".
std::string stateName(int s) { return recomp_fmt("M%dX%d", s >> 1, s & 1); }

}  // namespace

// Folds bank bit 7 away, so $80-$FF mirror $00-$7F; refuses offsets below $8000 and banks $7E and
// $7F; each bank holds 32 KiB, so $81:9234 reads bytes[(1 << 15) | 0x1234] = bytes[0x9234], and -1
// past the end.
int RecompImage::read(uint32_t address24) const {
  uint32_t bank = (address24 >> 16) & 0x7F;
  uint32_t off = address24 & 0xFFFF;
  if (off < 0x8000 || bank > 0x7D) return -1;
  size_t at = ((size_t)bank << 15) | (off & 0x7FFF);
  return at < bytes.size() ? bytes[at] : -1;
}

// A '#' anywhere cuts the rest of the line; table, stop and block lines attach to the routine
// named last, and a "row" line ends that attachment.
bool recomp_manifest_parse(const std::string &text, RecompManifest *out, std::string *error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  RecompManifestRoutine *current = nullptr;
  auto fail = [&](const std::string &what) {
    *error = recomp_fmt("line %d: %s", number, what.c_str());
    return false;
  };
  while (std::getline(in, line)) {
    number++;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    uint32_t address = 0;
    if (w[0] == "routine") {
      // Widths are comma-separated, as in "M1X1,M0X0"; the words after them may be "sched",
      // "interim" or "alias NAME".
      if (w.size() < 3 || !parseAddress(w[1], &address)) return fail("routine needs an address and widths");
      RecompManifestRoutine r;
      r.address = address;
      r.line = number;
      std::istringstream states(w[2]);
      for (std::string s; std::getline(states, s, ',');) {
        int st;
        if (!parseState(s, &st)) return fail("bad widths '" + s + "'");
        r.states.push_back(st);
      }
      for (size_t i = 3; i < w.size(); i++) {
        if (w[i] == "sched") r.scheduler = true;
        else if (w[i] == "interim") r.interim = true;
        else if (w[i] == "alias" && i + 1 < w.size()) r.alias = w[++i];
        else return fail("unknown word '" + w[i] + "'");
      }
      // Duplicate entries are compared by exact address, so $00:8000 and $80:8000 are both
      // accepted.
      for (const RecompManifestRoutine &o : out->routines)
        if (o.address == address) return fail("routine listed twice");
      out->routines.push_back(r);
      // Pointing at the back is valid only until the next routine is pushed, and that push resets
      // current as well.
      current = &out->routines.back();
    } else if (w[0] == "row") {
      if (w.size() != 2 || !parseAddress(w[1], &address)) return fail("row needs an address");
      out->emptyRows.insert(address);
      current = nullptr;
    } else if (w[0] == "exit") {
      int st;
      // "exit ADDR any" records kRecompWidthsUnknown: callers continue with both widths unknown
      // after calling ADDR.
      if (w.size() == 3 && w[2] == "any") st = kRecompWidthsUnknown;
      else if (w.size() != 3 || !parseAddress(w[1], &address) || !parseState(w[2], &st))
        return fail("exit needs an address and widths");
      // The "any" form skipped the address check above, so it is parsed here; for the other form
      // this repeats the parse.
      if (!parseAddress(w[1], &address)) return fail("exit needs an address and widths");
      out->exitStates[address] = st;
    } else if (w[0] == "table" || w[0] == "stop" || w[0] == "block") {
      if (!current) return fail(w[0] + " outside a routine");
      if (w.size() < 2 || !parseAddress(w[1], &address)) return fail(w[0] + " needs an address");
      if (w[0] == "table") {
        uint32_t n = 0;
        // Table sizes run from 1 to 128 entries.
        if (w.size() != 3 || !recomp_parse_digits(w[2], 10, 128, &n) || n == 0)
          return fail("table needs 1 to 128 entries");
        current->tables[address] = n;
      } else if (w[0] == "stop") {
        current->stops.insert(address);
      } else {
        current->blocks.insert(address);
      }
    } else {
      return fail("unknown directive '" + w[0] + "'");
    }
  }
  return true;
}

// The first matching prefix sets the kind, and the rest must be an address, as in "swap:$80:8123";
// kind is set even when the address then fails.
bool recomp_plant_parse(const std::string &text, RecompPlant *out) {
  static const std::pair<const char *, RecompPlantKind> kKinds[] = {
      {"drop-write:", RecompPlantKind::DropWrite},
      {"swap:", RecompPlantKind::SwapWithNext},
      {"cycle:", RecompPlantKind::CycleOff},
      {"no-dp-extra:", RecompPlantKind::NoDirectPageExtra}};
  for (const auto &[prefix, kind] : kKinds) {
    size_t n = strlen(prefix);
    if (text.compare(0, n, prefix) == 0) {
      out->kind = kind;
      return parseAddress(text.substr(n), &out->address);
    }
  }
  return false;
}

// Without an alias the name comes from the address: $80:8000 gives "bank_80_8000".
std::string recomp_alias_name(const RecompManifestRoutine &r) {
  if (!r.alias.empty()) return r.alias;
  return recomp_fmt("bank_%02X_%04X", r.address >> 16, r.address & 0xFFFF);
}

// Appends the widths: "bank_80_8000_M1X1".
std::string recomp_variant_name(const RecompManifestRoutine &r, int state) {
  return recomp_alias_name(r) + "_" + stateName(state);
}

namespace {

// Tries the exact address, then with bit 23 cleared, so $80:8000 finds a routine listed at
// $00:8000; the second call has bit 23 clear and recurses no further.
const RecompManifestRoutine *findRoutine(const RecompManifest &m, uint32_t address24) {
  for (const RecompManifestRoutine &r : m.routines)
    if (r.address == address24) return &r;
  // A FastROM mirror bank reaches the same code.
  if (address24 & 0x800000) return findRoutine(m, address24 & 0x7FFFFF);
  return nullptr;
}

bool hasState(const RecompManifestRoutine &r, int state) {
  return std::find(r.states.begin(), r.states.end(), state) != r.states.end();
}

// Only the eight flag tests; BRA and BRL are unconditional.
bool conditional(const char *mn) {
  static const char *k[] = {"BPL", "BMI", "BVC", "BVS", "BCC", "BCS", "BNE", "BEQ"};
  for (const char *n : k)
    if (strcmp(mn, n) == 0) return true;
  return false;
}
bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

// Instructions the translation does not carry: the interpreter takes over there.
bool untranslatable(const RecompInsn &in) {
  const char *mn = recomp_op_info(in.opcode).mnemonic;
  RecompMode mode = recomp_op_info(in.opcode).mode;
  return is(mn, "BRK") || is(mn, "COP") || is(mn, "WAI") || is(mn, "STP") || is(mn, "XCE") ||
         mode == kModeAbsInd || mode == kModeAbsIndLong;
}

// Displacements count from the next instruction and wrap inside the bank: BNE at $80:8010 with
// operand $FE gives $8012 - 2 = $80:8010.
uint32_t branchTarget(const RecompInsn &in) {
  uint32_t bank = in.pc & 0xFF0000;
  uint16_t next = (uint16_t)(in.pc + in.length);
  if (recomp_op_info(in.opcode).mode == kModeRel8)
    return bank | (uint16_t)(next + (int8_t)in.operand);
  return bank | (uint16_t)(next + (int16_t)in.operand);
}

// One pending path: its address, widths (-1 when unknown) and its own PHP stack, copied into each
// branch so that a PLP restores what was pushed on the same path.
struct Work {
  uint32_t pc;
  int m, x;
  std::vector<int> php;  // widths at each PHP not yet pulled
};

}  // namespace

// Follows every reachable instruction depth-first from the entry, decoding each address once with
// the widths in force; starts collects block boundaries, and the sorted instructions are then cut
// into blocks. On failure *error is prefixed with the variant name.
bool recomp_plan_variant(const RecompImage &image, const RecompManifest &manifest,
                         const RecompManifestRoutine &routine, int state, RecompVariantPlan *out,
                         std::string *error) {
  out->routine = &routine;
  out->state = state;
  out->name = recomp_variant_name(routine, state);
  out->blocks.clear();
  // An interim routine gets a plan with no blocks; recomp_translate gives it a body that only
  // hands over to the interpreter.
  if (routine.interim) return true;

  const uint32_t bank = routine.address & 0xFF0000;
  std::map<uint32_t, RecompInsn> insns;
  std::set<uint32_t> starts{routine.address};
  // The entry widths come from the state: 3 starts with m = 1 and x = 1.
  std::vector<Work> work{{routine.address, state >> 1, state & 1, {}}};
  // Whether a jump target is this routine's own code or another routine's entry (a tail jump).
  auto foreign = [&](uint32_t target) {
    const RecompManifestRoutine *r = findRoutine(manifest, target);
    return r && r->address != routine.address;
  };
  auto fail = [&](const std::string &what) {
    *error = out->name + ": " + what;
    return false;
  };

  while (!work.empty()) {
    Work w = work.back();
    work.pop_back();
    for (;;) {
      // An address already decoded ends this path: its code is in insns already, so only the
      // widths need to agree.
      auto seen = insns.find(w.pc);
      if (seen != insns.end()) {
        // Two paths may meet with different widths at a REP or SEP that sets every width they
        // differ in (a loop left with a 16-bit accumulator joins a skip with an 8-bit one at SEP
        // #$30): from there on they agree, so the join alone runs with widths left unknown.
        RecompInsn &join = seen->second;
        const char *jm = recomp_op_info(join.opcode).mnemonic;
        // Bit 0x20 of a REP or SEP operand fixes m and bit 0x10 fixes x; a join at SEP #$30
        // recorded with m = 0, x = 1 and reached with m = 1, x = 1 gets m = -1, and x stays 1.
        const int fixes = (is(jm, "REP") || is(jm, "SEP")) ? (int)join.operand : 0;
        const bool mFixed = join.m == w.m || (fixes & 0x20);
        const bool xFixed = join.x == w.x || (fixes & 0x10);
        if (mFixed && xFixed && (join.m != w.m || join.x != w.x)) {
          if (join.m != w.m) join.m = -1;
          if (join.x != w.x) join.x = -1;
          break;
        }
        // Any other width difference fails the variant; equal widths simply end the path.
        if (seen->second.m != w.m || seen->second.x != w.x)
          return fail(recomp_fmt("$%06X reached with widths m=%d x=%d and m=%d x=%d", w.pc, seen->second.m,
                          seen->second.x, w.m, w.x));
        break;
      }
      RecompInsn in;
      in.pc = w.pc;
      int op = image.read(w.pc);
      if (op < 0) return fail(recomp_fmt("$%06X is outside the image", w.pc));
      in.opcode = (uint8_t)op;
      in.m = w.m;
      in.x = w.x;
      in.length = recomp_op_length(in.opcode, w.m, w.x);
      for (int i = 1; i < in.length; i++) {
        // Operand bytes wrap inside the bank, as in branchTarget.
        int b = image.read((w.pc & 0xFF0000) | (uint16_t)(w.pc + i));
        if (b < 0) return fail(recomp_fmt("operand of $%06X is outside the image", w.pc));
        in.operand |= (uint32_t)b << (8 * (i - 1));
      }
      // With unknown widths, every choice for the unknown ones must give the same length and
      // cycles as 8-bit; a NOP passes, while LDA with an immediate operand fails because its
      // length changes with m.
      if (w.m < 0 || w.x < 0) {
        // Widths unknown after a call: only an instruction that means the same and costs the
        // same in every width may follow until REP or SEP fixes them.
        bool same = true;
        for (int mm = 0; mm < 2; mm++)
          for (int xx = 0; xx < 2; xx++) {
            int m1 = w.m < 0 ? mm : w.m, x1 = w.x < 0 ? xx : w.x;
            int m0 = w.m < 0 ? 1 : w.m, x0 = w.x < 0 ? 1 : w.x;
            same &= recomp_op_length(in.opcode, m1, x1) == recomp_op_length(in.opcode, m0, x0) &&
                    recomp_op_cycles(in.opcode, m1, x1) == recomp_op_cycles(in.opcode, m0, x0);
          }
        if (!same)
          return fail(recomp_fmt("$%06X depends on widths that the call before it leaves unknown", w.pc));
        // The check above guarantees any width gives this length, so the 8-bit one is used.
        in.length = recomp_op_length(in.opcode, 1, 1);
      }
      // A stop is recorded with its widths but nothing after it is followed.
      in.stop = routine.stops.count(w.pc) || untranslatable(in);
      insns[w.pc] = in;
      const char *mn = recomp_op_info(in.opcode).mnemonic;
      const RecompMode mode = recomp_op_info(in.opcode).mode;
      // Fall-through address, wrapped inside the bank.
      const uint32_t next = (w.pc & 0xFF0000) | (uint16_t)(w.pc + in.length);
      if (in.stop) break;
      // SEP sets the named widths to 1 (8-bit) and REP clears them to 0; this is also where
      // unknown widths become known again.
      if (is(mn, "REP") || is(mn, "SEP")) {
        const bool set = is(mn, "SEP");
        if (in.operand & 0x20) w.m = set;
        if (in.operand & 0x10) w.x = set;
      } else if (is(mn, "PHP")) {
        // Pushes the widths as (m << 1) | x, and PLP restores the latest one pushed on this path.
        w.php.push_back((w.m << 1) | w.x);
      } else if (is(mn, "PLP")) {
        if (w.php.empty()) return fail(recomp_fmt("PLP at $%06X has no PHP on its path", w.pc));
        w.m = w.php.back() >> 1;
        w.x = w.php.back() & 1;
        w.php.pop_back();
      }
      // A tail jump enters the target's variant for the widths in force, which must be known.
      auto tailUnknown = [&](uint32_t target) {
        *error = out->name + recomp_fmt(": the tail jump at $%06X to $%06X needs the widths, which the call "
                                        "before it leaves unknown (exit ... any)", w.pc, target);
        return false;
      };
      // An internal branch target is queued with the current widths and a copy of the PHP stack; a
      // foreign one is a tail jump and is not followed; a conditional branch also continues at the
      // next address, which starts a block.
      if (mode == kModeRel8 || mode == kModeRel16) {
        uint32_t target = branchTarget(in);
        if (foreign(target) && (w.m < 0 || w.x < 0)) return tailUnknown(target);
        if (!foreign(target)) {
          starts.insert(target);
          work.push_back({target, w.m, w.x, w.php});
        }
        if (!conditional(mn)) break;
        starts.insert(next);
        w.pc = next;
        continue;
      }
      // An absolute JMP goes to the routine's bank: internal targets are queued and the path ends
      // either way.
      if (is(mn, "JMP") && mode == kModeAbs) {
        uint32_t target = bank | (in.operand & 0xFFFF);
        if (foreign(target) && (w.m < 0 || w.x < 0)) return tailUnknown(target);
        if (foreign(target)) break;
        starts.insert(target);
        work.push_back({target, w.m, w.x, w.php});
        break;
      }
      // A JML to its own bank is followed like JMP; one to another bank that is no routine entry
      // fails the variant.
      if (is(mn, "JML") && mode == kModeLong) {
        if (foreign(in.operand) && (w.m < 0 || w.x < 0)) return tailUnknown(in.operand);
        if (foreign(in.operand)) break;
        if ((in.operand & 0xFF0000) != bank) return fail(recomp_fmt("JML at $%06X leaves the bank", w.pc));
        starts.insert(in.operand);
        work.push_back({in.operand, w.m, w.x, w.php});
        break;
      }
      // An indexed indirect jump or call through a table missing from the manifest becomes a stop;
      // with a known table the entries are not followed here, a JMP ends the path, and a JSR goes
      // on to the call handling below.
      if (mode == kModeAbsXInd) {
        uint32_t table = bank | (in.operand & 0xFFFF);
        if (!routine.tables.count(table)) {
          insns[w.pc].stop = true;  // an unknown table: the interpreter takes the jump
          break;
        }
        if (is(mn, "JMP")) break;
      }
      // The callee is not followed; the path resumes after the call, with widths changed only when
      // the manifest gives an exit for that target, and the return point starts a block.
      if (is(mn, "JSR") || is(mn, "JSL")) {
        uint32_t target = mode == kModeLong ? in.operand
                          : mode == kModeAbs ? (bank | (in.operand & 0xFFFF)) : 0xFFFFFFFF;
        auto exit = manifest.exitStates.find(target);
        if (exit != manifest.exitStates.end() && exit->second == kRecompWidthsUnknown) {
          w.m = w.x = -1;  // the callee returns with widths that differ by path
        } else if (exit != manifest.exitStates.end()) {
          w.m = exit->second >> 1;
          w.x = exit->second & 1;
        }
        starts.insert(next);
        w.pc = next;
        continue;
      }
      // Returns end the path.
      if (is(mn, "RTS") || is(mn, "RTL") || is(mn, "RTI")) break;
      w.pc = next;
    }
  }
  // Manifest "block" addresses split blocks only where code was actually decoded.
  for (uint32_t b : routine.blocks)
    if (insns.count(b)) starts.insert(b);

  // No two instructions may share bytes.
  uint32_t end = 0;
  for (const auto &[pc, in] : insns) {
    if (pc < end) return fail(recomp_fmt("instructions overlap at $%06X", pc));
    end = pc + in.length;
  }

  RecompBlock *block = nullptr;
  uint32_t expect = 0xFFFFFFFF;
  // A new block starts at a recorded start, wherever the previous instruction does not run
  // straight into this one, and at the first instruction.
  for (const auto &[pc, in] : insns) {
    if (starts.count(pc) || pc != expect || !block) {
      out->blocks.push_back(RecompBlock{pc, 0, {}});
      block = &out->blocks.back();
    }
    block->insns.push_back(in);
    // Base costs sum per instruction, an unknown width counting as 8-bit: a block of three 2-cycle
    // instructions costs 6.
    block->cycles += (uint32_t)recomp_op_cycles(in.opcode, in.m < 0 ? 1 : in.m, in.x < 0 ? 1 : in.x);
    expect = pc + in.length;
  }
  return true;
}

// ---- writer ----

namespace {

// Emits the C++ of one instruction into o; callees gathers the addresses of routines whose variant
// sets the output refers to, and plants are faults injected on purpose at given addresses.
struct Writer {
  const RecompManifest &manifest;
  std::ostringstream &o;
  const RecompVariantPlan &plan;
  std::set<uint32_t> &callees;  // routines whose variant sets this file refers to
  const std::vector<RecompPlant> &plants;

  bool planted(RecompPlantKind kind, uint32_t address) const {
    for (const RecompPlant &p : plants)
      if (p.kind == kind && p.address == address) return true;
    return false;
  }

  // Returns the name of the target's variant set and records the routine as a callee; a target
  // that is no routine gives kRecompNoVariants.
  std::string variantsOf(uint32_t target24) {
    const RecompManifestRoutine *r = findRoutine(manifest, target24);
    if (!r) return "kRecompNoVariants";
    callees.insert(r->address);
    return recomp_fmt("kVariants_%06X", r->address);
  }
  // The bank comes from PB at run time, and only the low 16 bits of pc are fixed in the text.
  std::string site(uint32_t pc) { return recomp_fmt("(((uint32_t)cpu->PB << 16) | 0x%04X)", pc & 0xFFFF); }

  // Builds the effective-address expression for the instruction's mode; the page-cross flag is
  // true only for opcodes that have the extra cycle and when x == 1, and modes without a memory
  // address give "0".
  std::string ea(const RecompInsn &in) {
    const RecompMode mode = recomp_op_info(in.opcode).mode;
    const bool extra = recomp_op_page_cross_extra(in.opcode) && in.x == 1;
    const char *pe = extra ? "true" : "false";
    switch (mode) {
      case kModeAbs: return recomp_fmt("recomp_ea_abs(cpu, 0x%04X)", in.operand);
      case kModeAbsX: return recomp_fmt("recomp_ea_abs_indexed(cpu, 0x%04X, cpu->X, %s)", in.operand, pe);
      case kModeAbsY: return recomp_fmt("recomp_ea_abs_indexed(cpu, 0x%04X, cpu->Y, %s)", in.operand, pe);
      case kModeLong: return recomp_fmt("0x%06Xu", in.operand);
      case kModeLongX: return recomp_fmt("recomp_ea_long_x(cpu, 0x%06X)", in.operand);
      case kModeDp:
        // The NoDirectPageExtra plant replaces recomp_ea_dp with a plain D plus offset.
        if (planted(RecompPlantKind::NoDirectPageExtra, in.pc))
          return recomp_fmt("(uint32_t)(uint16_t)(cpu->D + 0x%02X)", in.operand);
        return recomp_fmt("recomp_ea_dp(cpu, 0x%02X)", in.operand);
      case kModeDpX: return recomp_fmt("recomp_ea_dp_indexed(cpu, 0x%02X, cpu->X)", in.operand);
      case kModeDpY: return recomp_fmt("recomp_ea_dp_indexed(cpu, 0x%02X, cpu->Y)", in.operand);
      case kModeDpInd: return recomp_fmt("recomp_ea_dp_ind(cpu, 0x%02X)", in.operand);
      case kModeDpIndLong: return recomp_fmt("recomp_ea_dp_ind_long(cpu, 0x%02X)", in.operand);
      case kModeDpXInd: return recomp_fmt("recomp_ea_dp_x_ind(cpu, 0x%02X)", in.operand);
      case kModeDpIndY: return recomp_fmt("recomp_ea_dp_ind_y(cpu, 0x%02X, %s)", in.operand, pe);
      case kModeDpIndLongY: return recomp_fmt("recomp_ea_dp_ind_long_y(cpu, 0x%02X)", in.operand);
      case kModeStack: return recomp_fmt("recomp_ea_stack(cpu, 0x%02X)", in.operand);
      case kModeStackIndY: return recomp_fmt("recomp_ea_stack_ind_y(cpu, 0x%02X)", in.operand);
      default: return "0";
    }
  }

  // The operand value at width w (8 or 16): immediate or a bus read.
  std::string value(const RecompInsn &in, int w) {
    RecompMode mode = recomp_op_info(in.opcode).mode;
    if (mode == kModeImmediateM || mode == kModeImmediateX) return recomp_fmt("0x%0*X", w / 4, in.operand);
    return recomp_fmt("recomp_rd%d(cpu, %s)", w, ea(in).c_str());
  }

  // A jump out of the routine to target: a tail jump into its variant for the known widths, or
  // the interpreter in its place.
  std::string tailTo(uint32_t target, const RecompInsn &in) {
    int state = (in.m << 1) | in.x;
    return recomp_fmt("return recomp_tail_to(cpu, f, %s.v[%d], 0x%06Xu, %s);", variantsOf(target).c_str(), state,
               target, site(in.pc).c_str());
  }

  // Each instruction is prefixed by a comment with its address and mnemonic; a stop hands its own
  // address to the interpreter, and a DropWrite plant replaces any instruction with an empty
  // statement.
  void insn(const RecompInsn &in) {
    const RecompOpInfo &info = recomp_op_info(in.opcode);
    const char *mn = info.mnemonic;
    const RecompMode mode = info.mode;
    // A width of 1 gives 8 bits and 0 gives 16; an unknown width, -1, is nonzero and gives 8, as
    // in the cycle counts.
    const int wm = in.m ? 8 : 16, wx = in.x ? 8 : 16;
    const uint32_t next = (in.pc & 0xFF0000) | (uint16_t)(in.pc + in.length);
    // The address of the instruction's last byte, wrapped in the bank, is what a call pushes.
    const uint16_t lastByte = (uint16_t)(in.pc + in.length - 1);
    o << recomp_fmt("  /* $%06X %s */ ", in.pc, mn);
    if (in.stop) {
      o << recomp_fmt("return recomp_continue(cpu, f, 0x%04X);\n", in.pc & 0xFFFF);
      return;
    }
    if (planted(RecompPlantKind::DropWrite, in.pc)) {
      o << "/* planted fault: dropped */ ;\n";
      return;
    }
    auto one = [&](const std::string &s) { o << s << "\n"; };
    const std::string t8 = "uint8_t", t16 = "uint16_t";
    auto T = [&](int w) { return w == 8 ? t8 : t16; };

    if (is(mn, "LDA")) return one(recomp_fmt("recomp_lda%d(cpu, %s);", wm, value(in, wm).c_str()));
    if (is(mn, "LDX")) return one(recomp_fmt("recomp_ldx%d(cpu, %s);", wx, value(in, wx).c_str()));
    if (is(mn, "LDY")) return one(recomp_fmt("recomp_ldy%d(cpu, %s);", wx, value(in, wx).c_str()));
    if (is(mn, "STA")) return one(recomp_fmt("recomp_wr%d(cpu, %s, (%s)cpu->A);", wm, ea(in).c_str(), T(wm).c_str()));
    if (is(mn, "STZ")) return one(recomp_fmt("recomp_wr%d(cpu, %s, 0);", wm, ea(in).c_str()));
    if (is(mn, "STX")) return one(recomp_fmt("recomp_wr%d(cpu, %s, (%s)cpu->X);", wx, ea(in).c_str(), T(wx).c_str()));
    if (is(mn, "STY")) return one(recomp_fmt("recomp_wr%d(cpu, %s, (%s)cpu->Y);", wx, ea(in).c_str(), T(wx).c_str()));
    // The helper name is the lowercase mnemonic and width: ADC with m = 1 emits recomp_adc8.
    for (const char *alu : {"ORA", "AND", "EOR", "ADC", "SBC"}) {
      if (is(mn, alu)) {
        std::string lower = mn;
        for (char &ch : lower) ch = (char)tolower(ch);
        return one(recomp_fmt("recomp_%s%d(cpu, %s);", lower.c_str(), wm, value(in, wm).c_str()));
      }
    }
    if (is(mn, "CMP"))
      return one(recomp_fmt("recomp_cmp%d(cpu, (%s)cpu->A, %s);", wm, T(wm).c_str(), value(in, wm).c_str()));
    if (is(mn, "CPX"))
      return one(recomp_fmt("recomp_cmp%d(cpu, (%s)cpu->X, %s);", wx, T(wx).c_str(), value(in, wx).c_str()));
    if (is(mn, "CPY"))
      return one(recomp_fmt("recomp_cmp%d(cpu, (%s)cpu->Y, %s);", wx, T(wx).c_str(), value(in, wx).c_str()));
    if (is(mn, "BIT"))
      return one(recomp_fmt("recomp_bit%d(cpu, %s, %s);", wm, value(in, wm).c_str(),
                     mode == kModeImmediateM ? "true" : "false"));
    // The accumulator form writes back through cpu_write_a_m; the memory form computes the address
    // once, then reads, modifies and writes it.
    for (const char *rmw : {"ASL", "LSR", "ROL", "ROR", "INC", "DEC", "TSB", "TRB"}) {
      if (!is(mn, rmw)) continue;
      std::string lower = mn;
      for (char &ch : lower) ch = (char)tolower(ch);
      if (mode == kModeAccumulator)
        return one(recomp_fmt("cpu_write_a_m(cpu, recomp_%s<%s>(cpu, (%s)cpu->A));", lower.c_str(),
                       T(wm).c_str(), T(wm).c_str()));
      return one(recomp_fmt("{ uint32_t a = %s; %s v = recomp_rd%d(cpu, a); recomp_wr%d(cpu, a, recomp_%s<%s>(cpu, v)); }",
                     ea(in).c_str(), T(wm).c_str(), wm, wm, lower.c_str(), T(wm).c_str()));
    }
    if (is(mn, "INX")) return one(recomp_fmt("recomp_set_x(cpu, recomp_inc<%s>(cpu, (%s)cpu->X));", T(wx).c_str(), T(wx).c_str()));
    if (is(mn, "INY")) return one(recomp_fmt("recomp_set_y(cpu, recomp_inc<%s>(cpu, (%s)cpu->Y));", T(wx).c_str(), T(wx).c_str()));
    if (is(mn, "DEX")) return one(recomp_fmt("recomp_set_x(cpu, recomp_dec<%s>(cpu, (%s)cpu->X));", T(wx).c_str(), T(wx).c_str()));
    if (is(mn, "DEY")) return one(recomp_fmt("recomp_set_y(cpu, recomp_dec<%s>(cpu, (%s)cpu->Y));", T(wx).c_str(), T(wx).c_str()));
    if (is(mn, "TAX")) return one("recomp_to_x(cpu, cpu->A);");
    if (is(mn, "TAY")) return one("recomp_to_y(cpu, cpu->A);");
    if (is(mn, "TXA")) return one("recomp_to_a(cpu, cpu->X);");
    if (is(mn, "TYA")) return one("recomp_to_a(cpu, cpu->Y);");
    if (is(mn, "TXY")) return one("recomp_to_y(cpu, cpu->X);");
    if (is(mn, "TYX")) return one("recomp_to_x(cpu, cpu->Y);");
    if (is(mn, "TSX")) return one("recomp_to_x(cpu, cpu->S);");
    // TXS and TCS assign S directly and emit no flag update.
    if (is(mn, "TXS")) return one("cpu->S = cpu->X;");
    if (is(mn, "TCS")) return one("cpu->S = cpu->A;");
    if (is(mn, "TCD")) return one("recomp_tcd(cpu);");
    if (is(mn, "TDC")) return one("recomp_tdc(cpu);");
    if (is(mn, "TSC")) return one("recomp_tsc(cpu);");
    if (is(mn, "XBA")) return one("recomp_xba(cpu);");
    if (is(mn, "CLC")) return one("cpu->c = 0;");
    if (is(mn, "SEC")) return one("cpu->c = 1;");
    if (is(mn, "CLI")) return one("cpu->i = 0;");
    if (is(mn, "SEI")) return one("cpu->i = 1;");
    if (is(mn, "CLD")) return one("cpu->d = 0;");
    if (is(mn, "SED")) return one("cpu->d = 1;");
    if (is(mn, "CLV")) return one("cpu->v = 0;");
    if (is(mn, "REP")) return one(recomp_fmt("recomp_rep(cpu, 0x%02X);", in.operand));
    if (is(mn, "SEP")) return one(recomp_fmt("recomp_sep(cpu, 0x%02X);", in.operand));
    if (is(mn, "NOP") || is(mn, "WDM")) return one(";");
    if (is(mn, "PHA")) return one(recomp_fmt("recomp_push%d(cpu, (%s)cpu->A);", wm, T(wm).c_str()));
    if (is(mn, "PHX")) return one(recomp_fmt("recomp_push%d(cpu, (%s)cpu->X);", wx, T(wx).c_str()));
    if (is(mn, "PHY")) return one(recomp_fmt("recomp_push%d(cpu, (%s)cpu->Y);", wx, T(wx).c_str()));
    if (is(mn, "PHB")) return one("recomp_push8(cpu, cpu->DB);");
    if (is(mn, "PHK")) return one("recomp_push8(cpu, cpu->PB);");
    if (is(mn, "PHD")) return one("recomp_push16(cpu, cpu->D);");
    if (is(mn, "PHP")) return one("recomp_php(cpu);");
    if (is(mn, "PLA")) return one(recomp_fmt("recomp_lda%d(cpu, recomp_pull%d(cpu));", wm, wm));
    if (is(mn, "PLX")) return one(recomp_fmt("recomp_ldx%d(cpu, recomp_pull%d(cpu));", wx, wx));
    if (is(mn, "PLY")) return one(recomp_fmt("recomp_ldy%d(cpu, recomp_pull%d(cpu));", wx, wx));
    // PLB and PLD set N and Z from the value pulled.
    if (is(mn, "PLB"))
      return one("{ uint8_t v = recomp_pull8(cpu); cpu->DB = v; recomp_nz8(cpu, v); recomp_nz_p(cpu); }");
    if (is(mn, "PLD"))
      return one("{ uint16_t v = recomp_pull16(cpu); cpu->D = v; recomp_nz16(cpu, v); recomp_nz_p(cpu); }");
    if (is(mn, "PLP")) return one("recomp_plp(cpu);");
    if (is(mn, "PEA")) return one(recomp_fmt("recomp_push16(cpu, 0x%04X);", in.operand));
    if (is(mn, "PEI")) return one(recomp_fmt("recomp_push16(cpu, recomp_rd16(cpu, recomp_ea_dp(cpu, 0x%02X)));", in.operand));
    // The pushed value is fixed at translation: next $8013 with displacement $0010 pushes $8023.
    if (is(mn, "PER"))
      return one(recomp_fmt("recomp_push16(cpu, 0x%04X);", (uint16_t)(next + (int16_t)in.operand)));
    // MVN steps by +1 and MVP by -1; the operand's low byte is the destination bank and the high
    // byte the source bank.
    if (is(mn, "MVN") || is(mn, "MVP")) {
      const int step = is(mn, "MVN") ? 1 : -1;
      const uint8_t dst = (uint8_t)in.operand, src = (uint8_t)(in.operand >> 8);
      // A yield between two bytes leaves the rest of the block to the interpreter, which charges
      // those instructions itself: give back what the block charged for them in advance, so the
      // state at the move is the one the 65816 has there.
      uint32_t tail = 0;
      // Sums the cost of the instructions after the move in its block; a move followed by two
      // 2-cycle instructions gives tail = 4.
      for (const RecompBlock &b : plan.blocks) {
        bool after = false;
        for (const RecompInsn &k : b.insns) {
          if (after) tail += (uint32_t)recomp_op_cycles(k.opcode, k.m < 0 ? 1 : k.m, k.x < 0 ? 1 : k.x);
          after |= k.pc == in.pc;
        }
        if (after) break;
      }
      // recomp_move_byte moves one byte and tells whether more remain; each further byte adds 7
      // cycles and the matching master clock here, while the block's base cost covers the rest.
      o << recomp_fmt("\n  for (bool more = recomp_move_byte(cpu, 0x%02X, 0x%02X, %d); more;"
               " more = recomp_move_byte(cpu, 0x%02X, 0x%02X, %d)) {\n", dst, src, step, dst, src, step);
      // At the deadline the tail charged in advance is taken back and execution yields at the move
      // itself.
      o << recomp_fmt("    if (interp_bridge_lle_master_deadline_reached(cpu)) {\n"
               "      cpu->cycles -= %u;\n      cpu->master_clock -= (uint64_t)%u * recomp_clock_rate(cpu);\n"
               "      return recomp_yield_at(cpu, 0x%04X);\n    }\n",
               tail, tail, in.pc & 0xFFFF);
      o << "    cpu->cycles += 7;\n    cpu->master_clock += 7 * recomp_clock_rate(cpu);\n  }\n";
      return;
    }
    // An internal branch becomes a goto to its block label, a foreign one a tail jump; a taken
    // conditional branch also charges recomp_extra.
    if (mode == kModeRel8 || mode == kModeRel16) {
      uint32_t target = branchTarget(in);
      const RecompManifestRoutine *r = findRoutine(manifest, target);
      bool out = r && r->address != plan.routine->address;
      std::string go = out ? tailTo(target, in) : recomp_fmt("goto L_%04X;", target & 0xFFFF);
      if (!conditional(mn)) return one(go);
      static const std::map<std::string, std::string> kCond = {
          {"BPL", "!cpu->n"}, {"BMI", "cpu->n"}, {"BVC", "!cpu->v"}, {"BVS", "cpu->v"},
          {"BCC", "!cpu->c"}, {"BCS", "cpu->c"}, {"BNE", "!cpu->z"}, {"BEQ", "cpu->z"}};
      return one(recomp_fmt("if (%s) { recomp_extra(cpu); %s }", kCond.at(mn).c_str(), go.c_str()));
    }
    if (is(mn, "JMP") && mode == kModeAbs) {
      uint32_t target = (in.pc & 0xFF0000) | (in.operand & 0xFFFF);
      const RecompManifestRoutine *r = findRoutine(manifest, target);
      if (r && r->address != plan.routine->address) return one(tailTo(target, in));
      return one(recomp_fmt("goto L_%04X;", target & 0xFFFF));
    }
    if (is(mn, "JML") && mode == kModeLong) {
      const RecompManifestRoutine *r = findRoutine(manifest, in.operand);
      if (r && r->address != plan.routine->address) return one(tailTo(in.operand, in));
      return one(recomp_fmt("goto L_%04X;", in.operand & 0xFFFF));
    }
    // Entry words and variant sets need image reads, so named placeholders keyed by the
    // instruction's address are written here and filled in later by fillTables.
    if (mode == kModeAbsXInd) {
      const uint32_t table = (in.pc & 0xFF0000) | (in.operand & 0xFFFF);
      const uint32_t n = plan.routine->tables.at(table);
      o << "{\n";
      o << "    static const uint16_t entries[] = {";
      std::vector<uint32_t> targets;
      for (uint32_t k = 0; k < n; k++) {
        uint32_t at = (in.pc & 0xFF0000) | (uint16_t)(table + 2 * k);
        (void)at;
        targets.push_back(k);
      }
      o << "ENTRIES_" << recomp_fmt("%06X", in.pc) << "};\n";
      o << "    static const RecompVariants variants[] = {VARIANTS_" << recomp_fmt("%06X", in.pc) << "};\n";
      if (is(mn, "JMP")) {
        o << recomp_fmt("    return recomp_jump_table(cpu, f, %s, 0x%04X, entries, variants, %u);\n  }\n",
                 site(in.pc).c_str(), table & 0xFFFF, n);
      } else {
        o << recomp_fmt("    int32_t r = recomp_call_table(cpu, %s, 0x%04X, 0x%04X, entries, variants, %u);\n",
                 site(in.pc).c_str(), lastByte, table & 0xFFFF, n);
        // A nonzero r means the callee ended the compiled chain: the frame is popped and r - 1 is
        // passed up.
        o << "    if (r) { RecompStackPop(); return r - 1; }\n  }\n";
      }
      return;
    }
    // JSR's target takes its bank from PB at run time and JSL's is fixed; 3 or 2 is the size of
    // the return address pushed.
    if (is(mn, "JSR") || is(mn, "JSL")) {
      const bool isLong = is(mn, "JSL");
      uint32_t target = isLong ? in.operand : ((in.pc & 0xFF0000) | (in.operand & 0xFFFF));
      std::string targetExpr = isLong ? recomp_fmt("0x%06Xu", target)
                                      : recomp_fmt("(((uint32_t)cpu->PB << 16) | 0x%04X)", target & 0xFFFF);
      return one(recomp_fmt("{ int32_t r = recomp_call(cpu, %s, 0x%04X, %s, %d, %s); if (r) { RecompStackPop(); return r - 1; } }",
                     site(in.pc).c_str(), lastByte, targetExpr.c_str(), isLong ? 3 : 2,
                     variantsOf(target).c_str()));
    }
    // RTS pulls two bytes and RTL three.
    if (is(mn, "RTS")) return one(recomp_fmt("return recomp_return(cpu, f, 0x%04X, 2);", in.pc & 0xFFFF));
    if (is(mn, "RTL")) return one(recomp_fmt("return recomp_return(cpu, f, 0x%04X, 3);", in.pc & 0xFFFF));
    if (is(mn, "RTI")) return one("return recomp_rti(cpu);");
    // An unhandled mnemonic emits #error, so the generated file fails to compile instead of
    // skipping code.
    one(recomp_fmt("#error untranslated %s", mn));
  }
};

// Replaces the table placeholders, which need the image to read the entries.
std::string fillTables(std::string text, const RecompImage &image, const RecompManifest &manifest,
                       const RecompVariantPlan &plan, std::set<uint32_t> &callees) {
  // For each translated table instruction, reads n little-endian words starting at the table,
  // wrapping in the bank, with unreadable bytes taken as 0; each entry joined with the
  // instruction's bank names a routine or none.
  for (const RecompBlock &b : plan.blocks) {
    for (const RecompInsn &in : b.insns) {
      if (recomp_op_info(in.opcode).mode != kModeAbsXInd || in.stop) continue;
      const uint32_t table = (in.pc & 0xFF0000) | (in.operand & 0xFFFF);
      const uint32_t n = plan.routine->tables.at(table);
      std::string entries, variants;
      for (uint32_t k = 0; k < n; k++) {
        uint32_t at = (table & 0xFF0000) | (uint16_t)(table + 2 * k);
        int lo = image.read(at), hi = image.read((at & 0xFF0000) | (uint16_t)(at + 1));
        uint16_t word = (uint16_t)((lo < 0 ? 0 : lo) | ((hi < 0 ? 0 : hi) << 8));
        uint32_t target = (in.pc & 0xFF0000) | word;
        entries += recomp_fmt("%s0x%04X", k ? ", " : "", word);
        const RecompManifestRoutine *r = findRoutine(manifest, target);
        if (r) callees.insert(r->address);
        variants += recomp_fmt("%s%s", k ? ", " : "", r ? recomp_fmt("kVariants_%06X", r->address).c_str() : "kRecompNoVariants");
      }
      // Only the first occurrence of a key is replaced; each placeholder carries its instruction's
      // address, so each appears once.
      auto replace = [&](const std::string &key, const std::string &with) {
        size_t at = text.find(key);
        if (at != std::string::npos) text.replace(at, key.size(), with);
      };
      replace("ENTRIES_" + recomp_fmt("%06X", in.pc), entries);
      replace("VARIANTS_" + recomp_fmt("%06X", in.pc), variants);
    }
  }
  return text;
}

// Four slots indexed by state; a slot is filled only when the manifest lists that state and its
// plan succeeded: only M1X1 gives {{nullptr, nullptr, nullptr, name}}.
std::string variantSlots(const RecompManifestRoutine &r, const std::set<std::string> &built) {
  std::string s = "{{";
  for (int st = 0; st < 4; st++) {
    std::string name = recomp_variant_name(r, st);
    s += st ? ", " : "";
    s += hasState(r, st) && built.count(name) ? name : "nullptr";
  }
  return s + "}}";
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> recomp_variant_code_ranges(const RecompVariantPlan &plan) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const RecompBlock &b : plan.blocks)
    for (const RecompInsn &in : b.insns) {
      // Blocks come in address order, so touching instructions merge across blocks into one run:
      // two-byte $8000 then three-byte $8002 give {0x8000, 5}; a run never crosses a bank.
      if (!ranges.empty() && ranges.back().first + ranges.back().second == in.pc &&
          (ranges.back().first & 0xFF0000) == (in.pc & 0xFF0000))
        ranges.back().second += (uint32_t)in.length;
      else
        ranges.push_back({in.pc, (uint32_t)in.length});
    }
  std::set<uint32_t> tables;
  for (const RecompBlock &b : plan.blocks)
    for (const RecompInsn &in : b.insns) {
      if (recomp_op_info(in.opcode).mode != kModeAbsXInd || in.stop) continue;
      const uint32_t table = (in.pc & 0xFF0000) | (in.operand & 0xFFFF);
      // Each distinct table adds one range of 2 bytes per entry.
      if (tables.insert(table).second) ranges.push_back({table, 2 * plan.routine->tables.at(table)});
    }
  return ranges;
}

namespace {

// The guard rows: one per variant that has a dispatch row, in row order, with the FNV-1a 32 hash of
// its bytes; the runtime refuses a variant whose bytes differ in the loaded cartridge.
std::string romGuards(const RecompImage &image, const std::map<int, std::vector<RecompVariantPlan>> &byBank) {
  // Keying by (address, state) puts the guard rows in address, then state order; interim routines
  // have no code and get no row.
  std::map<std::pair<uint32_t, int>, const RecompVariantPlan *> plans;
  for (const auto &[bank, list] : byBank)
    for (const RecompVariantPlan &p : list)
      if (!p.routine->interim) plans[{p.routine->address, p.state}] = &p;
  std::ostringstream ranges, guards;
  uint32_t rangeCount = 0;
  for (const auto &[key, p] : plans) {
    const auto list = recomp_variant_code_ranges(*p);
    // FNV-1a over the variant's ranges: each byte is xored in, then multiplied by the prime;
    // unreadable bytes hash as 0.
    uint32_t h = 0x811C9DC5u;
    for (const auto &[at, length] : list) {
      ranges << recomp_fmt("    {0x%06Xu, %u},\n", at, length);
      for (uint32_t k = 0; k < length; k++) {
        int byte = image.read((at & 0xFF0000) | (uint16_t)(at + k));
        h = (h ^ (uint8_t)(byte < 0 ? 0 : byte)) * 16777619u;
      }
    }
    // Each row gives entry, state, function, first index into the flat range array, range count
    // and hash; rangeCount grows by each variant's ranges, so the indices are contiguous.
    guards << recomp_fmt("    {0x%06Xu, %d, %s, %u, %zu, 0x%08Xu},\n", key.first, key.second, p->name.c_str(), rangeCount,
                  list.size(), h);
    rangeCount += (uint32_t)list.size();
  }
  std::ostringstream d;
  d << "\n// The cartridge bytes each variant was translated from (instructions, then tables).\n";
  // C++ arrays need at least one element, so an empty list gets one filler row while the count
  // stays 0.
  d << recomp_fmt("const RomGuardRange g_rom_guard_ranges[%u] = {\n", rangeCount ? rangeCount : 1u)
    << (rangeCount ? ranges.str() : "    {0, 0},\n") << "};\n";
  d << recomp_fmt("const RomVariantGuard g_rom_variant_guards[%zu] = {\n", plans.empty() ? (size_t)1 : plans.size())
    << (plans.empty() ? "    {0xFFFFFFFFu, 0, nullptr, 0, 0, 0},\n" : guards.str()) << "};\n";
  d << recomp_fmt("const uint32_t g_rom_variant_guard_count = %zu;\n", plans.size());
  return d.str();
}

// With an empty namespace option the generated code stays global.
std::string openNs(const RecompOptions &o) { return o.ns.empty() ? "" : "namespace " + o.ns + " {\n\n"; }
std::string closeNs(const RecompOptions &o) { return o.ns.empty() ? "" : "\n}  // namespace " + o.ns + "\n"; }

}  // namespace

// Plans every listed variant; a failed plan becomes a diagnostic and is left out of built, so its
// slot stays nullptr. The output is one declarations header, one file per bank and one dispatch
// file.
RecompOutput recomp_translate(const RecompImage &image, const RecompManifest &manifest,
                              const RecompOptions &options) {
  RecompOutput out;
  std::map<int, std::vector<RecompVariantPlan>> byBank;
  std::set<std::string> built;
  for (const RecompManifestRoutine &r : manifest.routines) {
    for (int st : r.states) {
      RecompVariantPlan plan;
      std::string error;
      if (!recomp_plan_variant(image, manifest, r, st, &plan, &error)) {
        out.diagnostics.push_back(error);
        continue;
      }
      built.insert(plan.name);
      // The map keeps banks and each bank's plans in manifest order.
      byBank[(int)(r.address >> 16)].push_back(plan);
    }
  }

  // Declarations of every variant and alias that exists.
  std::ostringstream decl;
  decl << "// Generated by the translator: the compiled variants and their void aliases.\n"
       << "#pragma once\n#include \"runtime/recomp_template.h\"\n\n" << openNs(options);
  for (const RecompManifestRoutine &r : manifest.routines) {
    // Only built variants are declared, but every routine gets its void alias.
    for (int st : r.states)
      if (built.count(recomp_variant_name(r, st)))
        decl << "int32_t " << recomp_variant_name(r, st) << "(CpuState *cpu);\n";
    decl << "void " << recomp_alias_name(r) << "(CpuState *cpu);\n";
  }
  decl << "\nextern const DispatchEntry g_dispatch_table[];\nextern const uint32_t g_dispatch_table_count;\n"
       << "extern const RamRoutineGuard g_ram_routine_guards[];\nextern const uint32_t g_ram_routine_guard_count;\n"
       << "extern const RomVariantGuard g_rom_variant_guards[];\nextern const uint32_t g_rom_variant_guard_count;\n"
       << "extern const RomGuardRange g_rom_guard_ranges[];\n";
  decl << "\ninline constexpr RecompVariants kRecompNoVariants = {{nullptr, nullptr, nullptr, nullptr}};\n";
  for (const RecompManifestRoutine &r : manifest.routines)
    decl << recomp_fmt("inline constexpr RecompVariants kVariants_%06X = ", r.address) << variantSlots(r, built) << ";\n";
  decl << closeNs(options);
  out.declarations = decl.str();

  for (auto &[bank, plans] : byBank) {
    std::ostringstream o;
    std::set<uint32_t> callees;
    o << recomp_fmt("// Generated by the translator: compiled routines of bank $%02X.\n", bank)
      << "#include \"recomp_variants.h\"\n\n" << openNs(options);
    for (const RecompVariantPlan &plan : plans) {
      const RecompManifestRoutine &r = *plan.routine;
      std::ostringstream body;
      body << "int32_t " << plan.name << "(CpuState *cpu) {\n  int32_t ret;\n";
      // recomp_header may refuse to run the variant, in which case ret is returned as it set it.
      body << recomp_fmt("  if (!recomp_header(cpu, \"%s\", 0x%06Xu, %s, &ret)) return ret;\n", plan.name.c_str(),
                  r.address, r.scheduler ? "true" : "false");
      body << "  RecompFrame f = recomp_prologue(cpu);\n  (void)f;\n";
      // An interim variant only hands the routine's entry to the interpreter.
      if (r.interim) {
        body << recomp_fmt("  return recomp_continue(cpu, f, 0x%04X);\n}\n\n", r.address & 0xFFFF);
        o << body.str();
        continue;
      }
      // Labels follow address order, so the body jumps to the entry label first; the entry need
      // not be the lowest block.
      body << recomp_fmt("  goto L_%04X;\n", r.address & 0xFFFF);
      for (size_t i = 0; i < plan.blocks.size(); i++) {
        const RecompBlock &b = plan.blocks[i];
        const RecompInsn &first = b.insns.front();
        body << recomp_fmt("L_%04X:\n", b.start & 0xFFFF);
        // The assumption is emitted only when both widths are known at the block's first
        // instruction.
        if (first.m >= 0 && first.x >= 0) body << recomp_fmt("  RECOMP_ASSUME(cpu, %d, %d);\n", first.m, first.x);
        // The CycleOff plant charges one cycle more than planned for the block starting there.
        const uint32_t cycles = b.cycles + (Writer{manifest, body, plan, callees, options.plants}.planted(
                                                RecompPlantKind::CycleOff, b.start) ? 1 : 0);
        body << recomp_fmt("  if (!recomp_block(cpu, 0x%04X, %u, &ret)) return ret;\n", b.start & 0xFFFF, cycles);
        Writer w{manifest, body, plan, callees, options.plants};
        for (size_t k = 0; k < b.insns.size(); k++) {
          // The SwapWithNext plant emits the next instruction before this one and consumes both;
          // it never swaps across a block end.
          if (k + 1 < b.insns.size() && w.planted(RecompPlantKind::SwapWithNext, b.insns[k].pc)) {
            w.insn(b.insns[k + 1]);
            w.insn(b.insns[k]);
            k++;
            continue;
          }
          w.insn(b.insns[k]);
        }
        const RecompInsn &last = b.insns.back();
        const uint32_t next = last.pc + (uint32_t)last.length;
        const char *mn = recomp_op_info(last.opcode).mnemonic;
        const RecompMode mode = recomp_op_info(last.opcode).mode;
        // These last instructions transfer control themselves, including every JMP form; any other
        // block falls through to the next block's label, or to the interpreter when the next bytes
        // start no block.
        bool ends = last.stop || is(mn, "RTS") || is(mn, "RTL") || is(mn, "RTI") || is(mn, "BRA") ||
                    is(mn, "BRL") || (is(mn, "JMP")) || (is(mn, "JML") && mode == kModeLong);
        if (!ends) {
          bool nextIsBlock = i + 1 < plan.blocks.size() && plan.blocks[i + 1].start == next;
          if (nextIsBlock) body << recomp_fmt("  goto L_%04X;\n", next & 0xFFFF);
          else body << "  return recomp_continue(cpu, f, " << recomp_fmt("0x%04X", next & 0xFFFF) << ");\n";
        }
      }
      body << "}\n\n";
      // Table placeholders are filled per variant body, and callees gains the table targets.
      o << fillTables(body.str(), image, manifest, plan, callees);
    }
    // Void aliases of the routines of this bank.
    for (const RecompManifestRoutine &r : manifest.routines) {
      if ((int)(r.address >> 16) != bank) continue;
      o << "void " << recomp_alias_name(r) << "(CpuState *cpu) {\n"
        << recomp_fmt("  recomp_void_alias(cpu, \"%s\", 0x%06Xu, kVariants_%06X);\n}\n\n",
               recomp_alias_name(r).c_str(), r.address, r.address);
    }
    o << closeNs(options);
    out.bankFiles[bank] = o.str();
  }
  // Aliases of routines none of whose variants could be built still need a home.
  for (const RecompManifestRoutine &r : manifest.routines) {
    int bank = (int)(r.address >> 16);
    if (out.bankFiles.count(bank)) continue;
    std::ostringstream o;
    o << recomp_fmt("// Generated by the translator: bank $%02X (no variant could be built).\n", bank)
      << "#include \"recomp_variants.h\"\n\n" << openNs(options);
    for (const RecompManifestRoutine &q : manifest.routines)
      if ((int)(q.address >> 16) == bank)
        o << "void " << recomp_alias_name(q) << "(CpuState *cpu) {\n"
          << recomp_fmt("  recomp_void_alias(cpu, \"%s\", 0x%06Xu, kVariants_%06X);\n}\n\n",
                 recomp_alias_name(q).c_str(), q.address, q.address);
    o << closeNs(options);
    out.bankFiles[bank] = o.str();
  }

  // Dispatch rows: every routine and every row without code, sorted by address.
  std::map<uint32_t, std::string> rows;
  // Dispatch rows are built only for routines with at least one built variant.
  for (const RecompManifestRoutine &r : manifest.routines) {
    // An interim routine is reached only by direct calls from compiled code; interpreted callers
    // keep running it themselves.
    if (r.interim) continue;
    bool any = false;
    for (int st : r.states) any |= built.count(recomp_variant_name(r, st)) != 0;
    if (any) rows[r.address] = variantSlots(r, built);  // without a variant the routine stays interpreted
  }
  // An empty row replaces any routine row with the same address and has only null slots.
  for (uint32_t a : manifest.emptyRows) rows[a] = "{{nullptr, nullptr, nullptr, nullptr}}";
  std::ostringstream d;
  d << "// Generated by the translator: the dispatch rows of the compiled routines.\n"
    << "#include \"recomp_variants.h\"\n\n" << openNs(options);
  // Sized at least 1 for C++, while the count holds the true number of rows.
  d << recomp_fmt("const DispatchEntry g_dispatch_table[%zu] = {\n", rows.empty() ? (size_t)1 : rows.size());
  for (const auto &[a, slots] : rows) {
    // Strips the outer braces: "{{a, b, c, d}}" becomes "{a, b, c, d}", nested in the row's own
    // braces.
    std::string s = slots.substr(1, slots.size() - 2);  // the slot list without its outer braces
    d << recomp_fmt("    {0x%06Xu, ", a) << s << ", 0},\n";
  }
  d << "};\n";
  d << recomp_fmt("const uint32_t g_dispatch_table_count = %zu;\n\n", rows.size());
  // The single guard row uses 0xFFFFFFFF, an address no routine entry takes.
  d << "// No compiled routine lives in work RAM: the one guard row matches no address.\n"
    << "const RamRoutineGuard g_ram_routine_guards[1] = {{0xFFFFFFFFu, 0, 0}};\n"
    << "const uint32_t g_ram_routine_guard_count = 1;\n";
  d << romGuards(image, byBank);
  // Zero-filled digest tables are emitted only without a namespace.
  if (options.ns.empty()) {
    d << "\n// The dump the program was made from is checked by the host, not by these tables.\n"
      << "const uint8_t g_program_rom_sha256[32] = {};\n"
      << "const char g_program_digest[] = \"" << std::string(64, '0') << "\";\n"
      << "const char g_build_digest[] = \"" << std::string(64, '0') << "\";\n";
  }
  d << closeNs(options);
  out.dispatch = d.str();
  return out;
}
