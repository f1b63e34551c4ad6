// tools/recomp/recomp_oracle.cpp: reader and checker of the documented facts.
#include "tools/recomp/recomp_oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "tools/recomp/recomp_ops.h"

namespace {

// Drops one leading '$', then allows at most six digits before the base-16 parse, which also
// enforces max: "$8000" with max 0xFFFF gives 0x8000, while "$10000" fails the bound.
bool hex(const std::string &w, uint32_t max, uint32_t *out) {
  std::string s = w;
  if (!s.empty() && s[0] == '$') s.erase(0, 1);
  return s.size() <= 6 && recomp_parse_digits(s, 16, max, out);
}

// A count of 1 to max, in decimal.
bool count(const std::string &w, uint32_t max, uint32_t *out) {
  // Zero is rejected even though it parses, so a count always lies in 1..max; "0" and "007" differ
  // only in that "007" passes as 7.
  return recomp_parse_digits(w, 10, max, out) && *out != 0;
}

// "BB:AAAA" -> 24-bit.
bool longAddress(const std::string &w, uint32_t *out) {
  // The word must be exactly seven characters with the colon at index 2, so "80:8000" gives (0x80
  // << 16) | 0x8000 = 0x808000; each half is checked against its own bound by hex.
  uint32_t bank, off;
  if (w.size() != 7 || w[2] != ':' || !hex(w.substr(0, 2), 0xFF, &bank) || !hex(w.substr(3), 0xFFFF, &off))
    return false;
  *out = bank << 16 | off;
  return true;
}

// True as soon as mn equals one of the names by strcmp; an empty list gives false.
bool isOne(const char *mn, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (strcmp(mn, n) == 0) return true;
  return false;
}

}  // namespace

// Appends to *out without clearing it, numbering lines from 1; on failure the routines read so far
// stay in *out and *error names the failing line.
bool recomp_oracle_parse(const std::string &text, std::vector<RecompOracleRoutine> *out,
                         std::string *error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // Set only after a "gap resume" line, and cleared by any other fact or routine line, so only
  // directly consecutive "gap resume" lines merge into one gap record.
  bool lastGapResume = false;
  // Captures number by reference, so the message always carries the line being read when fail is
  // called.
  auto fail = [&](const std::string &what) {
    *error = recomp_fmt("line %d: %s", number, what.c_str());
    return false;
  };
  while (std::getline(in, line)) {
    number++;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    // A line is a comment only when its first word starts with '#'; a '#' later in the line is
    // kept as part of a word.
    if (w.empty() || w[0][0] == '#') continue;
    if (w[0] == "routine") {
      lastGapResume = false;
      RecompOracleRoutine r;
      r.line = number;
      // Needs exactly three words: the 24-bit entry and a widths word of the form M?X? whose two
      // digits are each 0 or 1.
      if (w.size() != 3 || !longAddress(w[1], &r.address) || w[2].size() != 4 || w[2][0] != 'M' ||
          w[2][2] != 'X' || (w[2][1] != '0' && w[2][1] != '1') || (w[2][3] != '0' && w[2][3] != '1'))
        return fail("routine needs BB:AAAA and widths");
      // Packs the widths the same way as the manifest: "M1X0" gives (1 << 1) | 0 = 2.
      r.state = ((w[2][1] - '0') << 1) | (w[2][3] - '0');
      out->push_back(r);
      continue;
    }
    // Every fact belongs to the latest routine line, so a fact before the first one is an error.
    if (out->empty()) return fail(w[0] + " outside a routine");
    // out is not grown below this point in the iteration, so the reference stays valid; target is
    // taken after any gap push, so it cannot dangle.
    RecompOracleRoutine &owner = out->back();
    RecompOracleRoutine *target = &owner;
    const bool gap = w[0] == "gap";
    // The "gap" word is removed and the remaining words are parsed like an ordinary fact, but into
    // a separate record.
    if (gap) {
      w.erase(w.begin());
      // A gap needs a real fact after it; nested gaps, routines and unconfirmed notes are refused.
      if (w.empty() || w[0] == "gap" || w[0] == "unconfirmed" || w[0] == "routine")
        return fail("gap needs a fact");
      // A complete list of resume points may run over several lines: they form one record.
      if (!(w[0] == "resume" && lastGapResume && !owner.gaps.empty())) {
        // The record copies the owner's entry and widths, so checking it plans the same variant as
        // its owner.
        RecompOracleRoutine g;
        g.address = owner.address;
        g.state = owner.state;
        g.line = number;
        owner.gaps.push_back(g);
      }
      target = &owner.gaps.back();
    }
    // Computed after the erase, so w[0] is the fact word and not "gap".
    lastGapResume = gap && w[0] == "resume";
    RecompOracleRoutine &r = *target;
    uint32_t a = 0, b = 0;
    // Keeps the raw rest of the line after the word, trimming only leading spaces and tabs, so the
    // spacing inside the text is kept.
    if (w[0] == "unconfirmed") {
      size_t at = line.find("unconfirmed") + strlen("unconfirmed");
      std::string rest = line.substr(at);
      rest.erase(0, rest.find_first_not_of(" \t"));
      if (rest.empty()) return fail("unconfirmed needs a text");
      r.unconfirmed.push_back(rest);
    } else if (w[0] == "blocks") {
      uint32_t n = 0;
      // A later "blocks" line replaces an earlier count.
      if (w.size() != 2 || !count(w[1], 100000, &n)) return fail("blocks needs a count");
      r.blockCount = (int)n;
    } else if (w[0] == "block" || w[0] == "move") {
      // "block" and "move" share one shape, a 16-bit address and a decimal count of 1 to 100000;
      // for a move the count is the cost of each further byte.
      if (w.size() != 3 || !hex(w[1], 0xFFFF, &a) || !count(w[2], 100000, &b))
        return fail(w[0] + " needs an address and a count");
      (w[0] == "block" ? r.blocks : r.moves).push_back({a, b});
    } else if (w[0] == "call") {
      RecompOracleCall c;
      // Without the optional target, c.target stays 0xFFFFFFFF and only the presence of a call is
      // checked.
      if (w.size() < 2 || w.size() > 3 || !hex(w[1], 0xFFFF, &c.site) ||
          (w.size() == 3 && !longAddress(w[2], &c.target)))
        return fail("call needs an address and optionally BB:TTTT");
      r.calls.push_back(c);
    } else if (w[0] == "pushes") {
      if (w.size() != 3 || !hex(w[1], 0xFFFF, &a) || !hex(w[2], 0xFFFF, &b)) return fail("pushes needs two addresses");
      r.pushes.push_back({a, b});
    } else if (w[0] == "start" || w[0] == "resume") {
      // "start" takes exactly one address; "resume" may list several, and each line appends to the
      // same starts list.
      if (w.size() < 2) return fail(w[0] + " needs an address");
      for (size_t i = 1; i < w.size(); i++) {
        // For "start" with extra words this fails on the first address, before anything is
        // appended.
        if (!hex(w[i], 0xFFFF, &a) || (w[0] == "start" && w.size() != 2)) return fail(w[0] + " needs an address");
        r.starts.push_back(a);
      }
      // Any single resume line marks the whole list complete for this record.
      r.startsComplete |= w[0] == "resume";
    } else if (w[0] == "exits") {
      // Only the three return mnemonics are accepted; a later "exits" line replaces an earlier
      // one.
      if (w.size() != 2 || (w[1] != "RTS" && w[1] != "RTL" && w[1] != "RTI")) return fail("exits needs RTS, RTL or RTI");
      r.exits = w[1];
    } else if (w[0] == "table") {
      // The bound of 128 entries matches the one the manifest reader enforces for tables.
      if (w.size() != 3 || !hex(w[1], 0xFFFF, &a) || !count(w[2], 128, &b))
        return fail("table needs an address and a count");
      r.tables.push_back({a, b});
    } else if (w[0] == "return") {
      if (w.size() != 2 || !hex(w[1], 0xFFFF, &a)) return fail("return needs an address");
      r.returns.push_back(a);
    } else {
      // Any unknown first word ends the whole parse with an error.
      return fail("unknown word '" + w[0] + "'");
    }
  }
  return true;
}

RecompOracleResult recomp_oracle_check(const RecompImage &image, const RecompManifest &manifest,
                                       const RecompOracleRoutine &o) {
  RecompOracleResult res;
  // Counts documented block lines as given, duplicates included.
  res.blocksGiven = (uint32_t)o.blocks.size();
  const char *widths[] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  // Labels every message with the entry and widths, for example "$80:8000 M1X1"; state is 0..3 as
  // the parser builds it, so widths[] never overruns.
  const std::string who = recomp_fmt("$%02X:%04X %s", o.address >> 16, o.address & 0xFFFF, widths[o.state]);
  auto bad = [&](const std::string &what) { res.mismatches.push_back(who + ": " + what); };

  const RecompManifestRoutine *routine = nullptr;
  // Scans the whole list and keeps the last exact match; mirror banks are not folded here.
  for (const RecompManifestRoutine &r : manifest.routines)
    if (r.address == o.address) routine = &r;
  // Without a manifest routine there is nothing to plan, so no other fact is checked.
  if (!routine) {
    bad("not in the manifest");
    return res;
  }
  bool listed = false;
  // The missing variant is only reported; planning still goes ahead, because recomp_plan_variant
  // accepts any state.
  for (int s : routine->states) listed |= s == o.state;
  if (!listed) bad("the manifest has no variant for these widths");

  RecompVariantPlan plan;
  std::string error;
  // A routine whose plan fails reports only that failure, since the remaining checks need blocks.
  if (!recomp_plan_variant(image, manifest, *routine, o.state, &plan, &error)) {
    bad("not translated: " + error);
    return res;
  }
  // The documented addresses are 16-bit, so blocks and instructions are indexed by their low 16
  // bits and the bank is added back where a full address is needed.
  const uint32_t bank = o.address & 0xFF0000;
  std::map<uint32_t, const RecompBlock *> blocks;
  std::map<uint32_t, const RecompInsn *> insns;
  for (const RecompBlock &b : plan.blocks) {
    // A block from another bank with the same offset would take this key; the full-address
    // comparison below reports that case.
    blocks[b.start & 0xFFFF] = &b;
    for (const RecompInsn &in : b.insns) insns[in.pc & 0xFFFF] = &in;
  }

  // given records the documented counts by address, so the completeness checks below can tell
  // documented starts apart.
  std::map<uint32_t, uint32_t> given;
  for (const RecompOracleBlock &b : o.blocks) {
    given[b.address] = b.cycles;
    auto it = blocks.find(b.address);
    if (it == blocks.end()) {
      bad(recomp_fmt("no block starts at $%04X", b.address));
      continue;
    }
    // Compares the full 24-bit start with the routine's bank joined to the documented offset.
    if ((bank | b.address) != it->second->start) bad(recomp_fmt("block $%04X lies in another bank", b.address));
    // Only an exact match of the base cycle count counts as reproduced.
    if (it->second->cycles != b.cycles)
      bad(recomp_fmt("block $%04X costs %u cycles, documented %u", b.address, it->second->cycles, b.cycles));
    else
      res.blocksReproduced++;
  }
  // The documented block list is complete where it is given at all.
  // (With a complete "starts" list, counts may be given for some blocks only.)
  if (!o.blocks.empty() && !o.startsComplete)
    for (const auto &[start, b] : blocks)
      if (!given.count(start)) bad(recomp_fmt("block $%04X (%u cycles) is not documented", start, b->cycles));
  // Each documented start, with or without a count, must begin a block of the plan.
  for (uint32_t start : o.starts)
    if (!blocks.count(start)) bad(recomp_fmt("no block starts at $%04X", start));
  // The documented resume points are every block start the routine has.
  if (o.startsComplete)
    for (const auto &[start, b] : blocks)
      if (std::find(o.starts.begin(), o.starts.end(), start) == o.starts.end() && !given.count(start))
        bad(recomp_fmt("block $%04X is not a documented resume point", start));
  // Only translated instructions are examined, so a return past a stop is never compared with
  // exits.
  for (const auto &[address, in] : insns) {
    const char *mn = recomp_op_info(in->opcode).mnemonic;
    if (!o.exits.empty() && isOne(mn, {"RTS", "RTL", "RTI"}) && o.exits != mn)
      bad(recomp_fmt("$%04X returns with %s, documented %s", address, mn, o.exits.c_str()));
  }
  // The table must appear in the manifest at the routine's bank with exactly the documented number
  // of entries.
  for (const auto &[table, n] : o.tables) {
    auto it = routine->tables.find(bank | table);
    if (it == routine->tables.end() || it->second != n)
      bad(recomp_fmt("the manifest does not give the call table $%04X with %u entries", table, n));
  }

  // A block move must be a translated MVN or MVP that lies inside a block, and its per-byte base
  // cost must match.
  for (const RecompOracleBlock &m : o.moves) {
    auto it = insns.find(m.address);
    if (it == insns.end() || !isOne(recomp_op_info(it->second->opcode).mnemonic, {"MVN", "MVP"})) {
      bad(recomp_fmt("no block move at $%04X", m.address));
      continue;
    }
    // The move must not begin a block; a move that starts one is reported.
    if (blocks.count(m.address)) bad(recomp_fmt("the block move at $%04X starts a block", m.address));
    // Uses the widths recorded on the instruction when it was decoded.
    const uint32_t each = (uint32_t)recomp_op_cycles(it->second->opcode, it->second->m, it->second->x);
    if (each != m.cycles) bad(recomp_fmt("the block move at $%04X costs %u a byte, documented %u", m.address, each, m.cycles));
  }

  // Returns the translated JSR or JSL at site, or null when the translated instruction there is
  // something else or absent.
  auto callAt = [&](uint32_t site) -> const RecompInsn * {
    auto it = insns.find(site);
    if (it == insns.end()) return nullptr;
    const RecompOpInfo &info = recomp_op_info(it->second->opcode);
    return isOne(info.mnemonic, {"JSR", "JSL"}) ? it->second : nullptr;
  };
  // A call the translation does not reach (it lies past a stop, where the interpreter goes on) is
  // decoded from the image itself: the fact holds there, but the routine is not fully translated.
  auto imageCall = [&](uint32_t site, RecompInsn *out) {
    // Falls back to the image only where nothing was translated; a translated non-call at site
    // stays "no call".
    if (insns.count(site)) return false;
    // Reads the opcode at the routine's bank; a negative value means the address is outside the
    // image.
    const int op = image.read(bank | site);
    if (op < 0 || !isOne(recomp_op_info((uint8_t)op).mnemonic, {"JSR", "JSL"})) return false;
    out->pc = bank | site;
    out->opcode = (uint8_t)op;
    // Length is taken with both widths 8-bit, since a call's operand size does not depend on them.
    out->length = recomp_op_length(out->opcode, 1, 1);
    out->operand = 0;
    for (int i = 1; i < out->length; i++) {
      // Operand bytes wrap inside the bank: a call at $FFFF takes its next byte from $0000 of the
      // same bank.
      const int v = image.read(bank | (uint16_t)(site + i));
      if (v < 0) return false;
      // Assembles the operand little-endian, low byte first.
      out->operand |= (uint32_t)v << (8 * (i - 1));
    }
    return true;
  };
  // A set, so a site named by both a call and a pushes line is reported once, in address order.
  std::set<uint32_t> interpreted;
  for (const RecompOracleCall &c : o.calls) {
    RecompInsn decoded;
    const RecompInsn *in = callAt(c.site);
    // A call decoded from the image counts as reached by the interpreter and is listed as open.
    if (!in && imageCall(c.site, &decoded)) {
      in = &decoded;
      interpreted.insert(c.site);
    }
    if (!in) {
      bad(recomp_fmt("no call at $%04X", c.site));
      continue;
    }
    // 0xFFFFFFFF is the parser's "no target given", so only the call's presence was to be checked.
    if (c.target == 0xFFFFFFFF) continue;
    const RecompMode mode = recomp_op_info(in->opcode).mode;
    // A long call gives its 24-bit operand, an absolute call joins the routine's bank, and any
    // other mode gives 0xFFFFFFFF, so no parsed target can match it.
    const uint32_t target = mode == kModeLong ? in->operand : mode == kModeAbs ? (bank | (in->operand & 0xFFFF)) : 0xFFFFFFFF;
    if (target != c.target)
      bad(recomp_fmt("the call at $%04X goes to $%06X, documented $%06X", c.site, target, c.target));
  }
  for (const auto &[site, pushed] : o.pushes) {
    RecompInsn decoded;
    const RecompInsn *in = callAt(site);
    if (!in && imageCall(site, &decoded)) {
      in = &decoded;
      interpreted.insert(site);
    }
    if (!in) {
      bad(recomp_fmt("no call at $%04X", site));
      continue;
    }
    // The pushed return address is the call's last byte: JSR at $8010, three bytes long, pushes
    // $8012.
    const uint32_t last = (uint16_t)(site + in->length - 1);
    if (last != pushed) bad(recomp_fmt("the call at $%04X pushes $%04X, documented $%04X", site, last, pushed));
  }
  // Calls found only in the image go to open, not to mismatches, so they do not fail the routine.
  for (uint32_t site : interpreted)
    res.open.push_back(who + recomp_fmt(": the call at $%04X lies past a stop of the translation", site));
  // blockCount of -1 means no "blocks" line was given.
  if (o.blockCount >= 0 && plan.blocks.size() != (size_t)o.blockCount)
    bad(recomp_fmt("%zu blocks, documented %d", plan.blocks.size(), o.blockCount));
  // Each gap record is checked on its own as a full routine; one that holds no longer counts as a
  // gap, while the failures of the others are moved into open.
  for (const RecompOracleRoutine &g : o.gaps) {
    RecompOracleResult gr = recomp_oracle_check(image, manifest, g);
    if (gr.mismatches.empty() && gr.open.empty()) {
      res.gapsHolding.push_back(g.line);
      continue;
    }
    for (const std::string &m : gr.mismatches) res.open.push_back(m);
    for (const std::string &m : gr.open) res.open.push_back(m);
  }
  // Each documented return site must be a translated RTS, RTL or RTI.
  for (uint32_t site : o.returns) {
    auto it = insns.find(site);
    if (it == insns.end() || !isOne(recomp_op_info(it->second->opcode).mnemonic, {"RTS", "RTL", "RTI"}))
      bad(recomp_fmt("no return at $%04X", site));
  }
  return res;
}
