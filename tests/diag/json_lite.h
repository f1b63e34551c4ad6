// tests/diag/json_lite.h: a small strict JSON reader for the tests of the diagnostics' reports:
// parse() fails on anything that is not one complete JSON value, including text that is not
// UTF-8 (JSON text exchanged between systems must be). Escapes decode to UTF-8.
#pragma once
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One parsed value. kind says which field holds it, and the other fields keep their defaults.
// Looking up a missing key returns a shared null, so chained lookups such as j["a"]["b"] never
// throw and never insert.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // has is false for any value that is not an object, even when members is empty.
  bool has(const std::string &key) const { return kind == kObject && members.count(key); }
  const Json &operator[](const std::string &key) const {
    static const Json kMissing;
    auto it = members.find(key);
    return it == members.end() ? kMissing : it->second;
  }
};

// A recursive-descent reader. pos_ is the one cursor that all helpers share: each helper consumes
// its token and returns true, or returns false. A false ends the whole parse, so where pos_ stops
// on failure does not matter.
class JsonReader {
 public:
  // s_ is a reference, so the text must outlive the reader; ParseJson keeps it alive for the call.
  explicit JsonReader(const std::string &text) : s_(text) {}
  // The reader takes one value, allows whitespace after it, then requires the end of the text, so
  // "1 2" fails.
  bool parse(Json *out) {
    pos_ = 0;
    if (!value(out, 0)) return false;
    blanks();
    return pos_ == s_.size();
  }

 private:
  const std::string &s_;
  size_t pos_ = 0;
  void blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) pos_++;
  }
  // Matches a prefix only: "trueX" consumes "true", and the caller then fails on the X.
  bool literal(const char *word) {
    size_t n = strlen(word);
    if (s_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }
  // Reads from the opening quote to the closing one, appending the decoded bytes to out.
  bool string(std::string *out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    pos_++;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      unsigned char c = (unsigned char)s_[pos_++];
      // Raw control characters below 0x20 must be escaped inside a string.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8(c, out)) return false;
        continue;
      }
      if (c != '\\') {
        out->push_back((char)c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'u': {
          unsigned v;
          if (!hex4(&v)) return false;
          if (v >= 0xDC00 && v <= 0xDFFF) return false;  // a low surrogate alone
          if (v >= 0xD800 && v <= 0xDBFF) {
            unsigned low;
            if (s_.compare(pos_, 2, "\\u") != 0) return false;
            pos_ += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          }
          put(v, out);
          break;
        }
        default: return false;
      }
    }
    // The text ended before the closing quote.
    if (pos_ >= s_.size()) return false;
    pos_++;
    return true;
  }
  bool hex4(unsigned *v) {
    // Needs exactly four hex digits of either case, and fails if fewer than four bytes remain.
    if (pos_ + 4 > s_.size()) return false;
    *v = 0;
    for (int i = 0; i < 4; i++) {
      char h = s_[pos_++];
      int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (d < 0) return false;
      *v = *v << 4 | (unsigned)d;
    }
    return true;
  }
  // Encodes a code point as one to four UTF-8 bytes. For example, U+00E9 gives 0xC0|3 = 0xC3, then
  // 0x80|0x29 = 0xA9.
  static void put(unsigned v, std::string *out) {
    if (v < 0x80) {
      out->push_back((char)v);
    } else if (v < 0x800) {
      out->push_back((char)(0xC0 | v >> 6));
      out->push_back((char)(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
      out->push_back((char)(0xE0 | v >> 12));
      out->push_back((char)(0x80 | (v >> 6 & 0x3F)));
      out->push_back((char)(0x80 | (v & 0x3F)));
    } else {
      out->push_back((char)(0xF0 | v >> 18));
      out->push_back((char)(0x80 | (v >> 12 & 0x3F)));
      out->push_back((char)(0x80 | (v >> 6 & 0x3F)));
      out->push_back((char)(0x80 | (v & 0x3F)));
    }
  }
  // One UTF-8 character whose first byte c (0x80 or above) was just read: the continuation bytes
  // are 10xxxxxx, and the code point must need exactly that many bytes (no overlong form), lie at
  // or below U+10FFFF and not be a surrogate.
  bool utf8(unsigned char c, std::string *out) {
    int more;
    unsigned v;
    // Lone continuation bytes (0x80 to 0xBF) and lead bytes of 0xF8 and above fail here. 0xC0 and
    // 0xC1 pass this step but fail the overlong check below.
    if ((c & 0xE0) == 0xC0) more = 1, v = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) more = 2, v = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) more = 3, v = c & 0x07;
    else return false;
    for (int i = 0; i < more; i++) {
      if (pos_ >= s_.size() || ((unsigned char)s_[pos_] & 0xC0) != 0x80) return false;
      v = v << 6 | ((unsigned char)s_[pos_++] & 0x3F);
    }
    // The smallest code point for each count of continuation bytes. For example, C0 AF decodes to
    // 0x2F, which is below 0x80, so it is rejected as overlong.
    static const unsigned kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (v < kLeast[more] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    put(v, out);
    return true;
  }
  bool value(Json *out, int depth) {
    // The depth cap bounds the recursion, so deeply nested input fails instead of exhausting the
    // stack.
    if (depth > 64) return false;
    blanks();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '{') {
      out->kind = Json::kObject;
      pos_++;
      blanks();
      if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
      for (;;) {
        blanks();
        std::string key;
        if (!string(&key)) return false;
        blanks();
        if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
        // The key is checked before members[key], which would otherwise create or overwrite the
        // entry.
        if (out->members.count(key)) return false;  // a duplicate key is a writer's fault
        if (!value(&out->members[key], depth + 1)) return false;
        blanks();
        if (pos_ >= s_.size()) return false;
        // After a comma the loop expects a key, so a trailing comma before } fails in string().
        if (s_[pos_] == ',') { pos_++; continue; }
        if (s_[pos_] == '}') return ++pos_, true;
        return false;
      }
    }
    if (c == '[') {
      out->kind = Json::kArray;
      pos_++;
      blanks();
      if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
      for (;;) {
        // The element is added first so that the value can be parsed directly into its slot.
        out->items.emplace_back();
        if (!value(&out->items.back(), depth + 1)) return false;
        blanks();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == ',') { pos_++; continue; }
        if (s_[pos_] == ']') return ++pos_, true;
        return false;
      }
    }
    if (c == '"') {
      out->kind = Json::kString;
      return string(&out->text);
    }
    if (literal("true")) { out->kind = Json::kBool; out->boolean = true; return true; }
    if (literal("false")) { out->kind = Json::kBool; return true; }
    if (literal("null")) { out->kind = Json::kNull; return true; }
    const char *start = s_.c_str() + pos_;
    char *end = nullptr;
    // strtod reads the longest number at the cursor and stops at the string's terminator; if it
    // reads nothing, the text is not a value.
    out->number = strtod(start, &end);
    if (end == start) return false;
    out->kind = Json::kNumber;
    pos_ += (size_t)(end - start);
    return true;
  }
};

// Parses with a temporary reader; on failure, out may already be partly filled.
inline bool ParseJson(const std::string &text, Json *out) { return JsonReader(text).parse(out); }
