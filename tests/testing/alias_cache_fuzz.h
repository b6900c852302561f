#pragma once
// The body of the alias cache fuzz target, shared with the tests that run its seeds and a
// random sweep: the input is an alias cache file. A scripted generator reads it; what it caches
// must equal what a plain parser of the line rules reads (lines up to the first malformed one,
// the first line of a string winning), every lookup must give the line's aliases in order, and
// the cached results appended to a new file must read back the same. Any difference aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "testing/alias_test_generator.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace alias_cache_fuzz {

using Pairs = std::vector<std::pair<std::string, int>>;

[[noreturn]] inline void fault(const char* what, const std::string& text) {
  std::fprintf(stderr, "alias cache: %s: %s\n", what, text.c_str());
  std::abort();
}

// The line rules, written plainly: TAB-separated fields, an odd count of at most 513, the
// penalties whole decimal numbers in 0..2^31-1.
inline bool parse_line(const std::string& line, std::string* original, Pairs* aliases) {
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == '\0') return false;
    if (c == '\t')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  if (fields.size() % 2 == 0 || fields.size() > 513) return false;
  *original = fields[0];
  aliases->clear();
  for (size_t i = 1; i < fields.size(); i += 2) {
    const std::string& p = fields[i + 1];
    if (p.empty() || p.size() > 10 || p.find_first_not_of("0123456789") != std::string::npos)
      return false;
    long long value = std::atoll(p.c_str());
    if (value > 2147483647LL) return false;
    aliases->emplace_back(fields[i], static_cast<int>(value));
  }
  return true;
}

inline std::map<std::string, Pairs> reference(const std::string& text) {
  std::map<std::string, Pairs> cached;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string original;
    Pairs aliases;
    if (!parse_line(line, &original, &aliases)) break;
    cached.emplace(original, aliases);
  }
  return cached;
}

inline Pairs lookup(DastAliasGenerator* gen, const std::string& text, bool* found) {
  DastAliasResult result;
  *found = gen->alias_cache_lookup(text.c_str(), &result) == 0;
  Pairs out;
  for (const GeneratedAlias* a = result.aliases; a; a = a->next)
    out.emplace_back(a->alias, a->penalty);
  return out;
}

// A string holding a CR cannot be stored on a line of its own (the reading strips one CR at
// the end), so the cache does not append such results.
inline bool one_line(const std::string& original, const Pairs& aliases) {
  bool ok = original.find('\r') == std::string::npos;
  for (const auto& a : aliases) ok = ok && a.first.find('\r') == std::string::npos;
  return ok;
}

// Reads `dir`/c.alias.cache and checks it against `expected`.
inline void check(const TempDir& dir, const std::map<std::string, Pairs>& expected,
                  const char* pass) {
  TestScriptGenerator gen("test:split");
  int count = gen.activate_cache(dir.path().c_str(), "c", nullptr);
  if (count != static_cast<int>(expected.size()))
    fault(pass, "cached " + std::to_string(count) + " strings instead of " +
                    std::to_string(expected.size()));
  for (const auto& [original, aliases] : expected) {
    bool found = false;
    if (lookup(&gen, original, &found) != aliases || !found) fault(pass, "lookup of " + original);
  }
}

// Runs one input; returns the number of strings it cached.
inline int run(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::map<std::string, Pairs> expected = reference(text);
  TempDir dir;
  if (FILE* f = std::fopen(dir.file("c.alias.cache").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  check(dir, expected, "read");

  // Append every cached result to a new file, then read that back.
  TempDir copy;
  AceTracer::set("ALIAS_GEN_WRITE_CACHE", 1);
  {
    TestScriptGenerator writer("test:split");
    EXPECT_SETUP(writer.activate_cache(copy.path().c_str(), "c", nullptr));
    for (const auto& [original, aliases] : expected) {
      DastAliasResult result;
      for (auto it = aliases.rbegin(); it != aliases.rend(); ++it)
        result.add_alias(it->first.c_str(), it->second);
      if (writer.cache(original.c_str(), &result) != (one_line(original, aliases) ? 1 : 0))
        fault("append", original);
    }
  }
  AceTracer::set("ALIAS_GEN_WRITE_CACHE", 0);
  std::map<std::string, Pairs> writable;
  for (const auto& [original, aliases] : expected)
    if (one_line(original, aliases)) writable.emplace(original, aliases);
  check(copy, writable, "round trip");
  return static_cast<int>(expected.size());
}

}  // namespace alias_cache_fuzz
