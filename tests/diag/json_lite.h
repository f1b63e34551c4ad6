// tests/diag/json_lite.h: a small strict JSON reader for the tests of the diagnostics' reports:
// parse() fails on anything that is not one complete JSON value.
#pragma once
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  bool has(const std::string &key) const { return kind == kObject && members.count(key); }
  const Json &operator[](const std::string &key) const {
    static const Json kMissing;
    auto it = members.find(key);
    return it == members.end() ? kMissing : it->second;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string &text) : s_(text) {}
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
  bool literal(const char *word) {
    size_t n = strlen(word);
    if (s_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }
  bool string(std::string *out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    pos_++;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      unsigned char c = (unsigned char)s_[pos_++];
      if (c < 0x20) return false;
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
          if (pos_ + 4 > s_.size()) return false;
          unsigned v = (unsigned)strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16);
          pos_ += 4;
          out->push_back(v < 0x80 ? (char)v : '?');
          break;
        }
        default: return false;
      }
    }
    if (pos_ >= s_.size()) return false;
    pos_++;
    return true;
  }
  bool value(Json *out, int depth) {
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
        if (out->members.count(key)) return false;  // a duplicate key is a writer's fault
        if (!value(&out->members[key], depth + 1)) return false;
        blanks();
        if (pos_ >= s_.size()) return false;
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
    out->number = strtod(start, &end);
    if (end == start) return false;
    out->kind = Json::kNumber;
    pos_ += (size_t)(end - start);
    return true;
  }
};

inline bool ParseJson(const std::string &text, Json *out) { return JsonReader(text).parse(out); }
