/*
 * Drops a leading '+' from the first two comma-separated parts of a text and joins them again with
 * one ','. code finds both cuts through the table that separators builds on its first call, and
 * its result belongs to the caller's arena. The object holds no state, so read and save have
 * nothing to move.
 */
#include "kernel/tera/text/tera_geo_normalize.h"

#include <cstring>
#include <mutex>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_magic.h"

const unsigned char* GeoNormalize::separators() {
  static unsigned char table[256];
  static std::once_flag built;
  std::call_once(built, [] {
    std::memset(table, 0, sizeof table);
    table[static_cast<unsigned char>(',')] = 1;
  });
  return table;
}

char* GeoNormalize::code(const char* text, AceAttach* arena) const {
  if (!text) return nullptr;
  const unsigned char* sep = separators();
  const char* end = text + std::strlen(text);
  const char* first_end = text;
  while (first_end < end && !sep[static_cast<unsigned char>(*first_end)]) ++first_end;
  auto unsigned_part = [](const char* from, const char* to) {
    if (from < to && *from == '+') ++from;
    return std::string(from, to);
  };
  std::string out = unsigned_part(text, first_end);
  if (first_end < end) {
    // The second scan stops at the next ',', which cuts off a third part: "+1,+2,+3" gives "1,2",
    // while "5," keeps its comma.
    const char* second = first_end + 1;
    const char* second_end = second;
    while (second_end < end && !sep[static_cast<unsigned char>(*second_end)]) ++second_end;
    out += ',';
    out += unsigned_part(second, second_end);
  }
  return arena->attach(out.c_str(), static_cast<int>(out.size()));
}

int GeoNormalize::read(AceFile*) {
  return 0;
}
int GeoNormalize::save(AceFile*) const {
  return 0;
}

int GeoNormalize::magic() const {
  static const int tag = magic_number(kMagic);
  return tag;
}

TeraTransform* GeoNormalize::make(const char* name, const char*) {
  return name ? nullptr : new GeoNormalize();
}
