// The standard transform kinds.

#include "kernel/tera/text/tera_standard_transform.h"

#include <cstring>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"

namespace {

// Indexed by `Kind`, so the order must follow the enum. `save` writes the number, not the name, so
// moving an entry would change the meaning of saved transforms.
const char* const kNames[StandardTransform::kKinds] = {
    "TRIM_LEFT",   "TRIM_RIGHT",          "TRIM_ALL",     "USE_PREFIX_3",    "DEL_PREFIX_3",
    "FIRST_CHAR",  "FIRST_WORD",          "DEL_FIRST",    "TAB2SPACE",       "PIPE2BROKEN",
    "NORM_PINYIN", "REVERSE_NORM_PINYIN", "ADD_ELLIPSIS", "REMOVE_ELLIPSIS", "EMPTY_STR",
};

// Pinyin digraphs and the single characters that stand for them.
const char kDigraphs[][3] = {"ao", "ch", "ia", "io", "ng", "sh", "ua", "zh"};
// Runs parallel to `kDigraphs`: "ao" pairs with '^', "ng" with '~' and "zh" with '>'. Both pinyin
// directions rely on equal positions.
const char kSingles[] = "^}\\<~{#>";

// White space of the C locale.
bool space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Drops blanks at both ends and turns each inner run into one space: "  a \t b " gives "a b".
std::string trim_all(const char* text) {
  std::string out;
  const char* p = text;
  while (*p && space(*p)) p++;
  while (*p) {
    if (space(*p)) {
      while (*p && space(*p)) p++;
      // The space is written only once more text is known to follow, so none is left at the end.
      if (*p) out += ' ';
    } else {
      out += *p++;
    }
  }
  return out;
}

// Offset of the first blank among the first 256 bytes; -1 when there is none.
int first_blank(const char* text) {
  // Only ' ' counts, not a tab. A blank at offset 255 is found, one at 256 is not.
  for (int i = 0; i < 256 && text[i]; i++)
    if (text[i] == ' ') return i;
  return -1;
}

}  // namespace

int StandardTransform::type_to_enum(const char* name) {
  if (!name) return -1;
  for (int k = 0; k < kKinds; k++) {
    if (std::strcmp(name, kNames[k]) == 0) return k;
    // Only wholly upper or wholly lower case matches; "Trim_All" gives -1.
    std::string lower(kNames[k]);
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == lower) return k;
  }
  return -1;
}

std::string StandardTransform::names() const {
  std::string out;
  for (int k = 0; k < kKinds; k++) out += (k ? ", " : "") + std::string(kNames[k]);
  return out;
}

TeraTransform* StandardTransform::make(const char* name, const char*) {
  // A null name selects the default kind, while an unknown name gives null.
  if (!name) return new StandardTransform(TRIM_ALL);
  int kind = type_to_enum(name);
  return kind < 0 ? nullptr : new StandardTransform(kind);
}

int StandardTransform::needs_map() const {
  return kind_ == NORM_PINYIN || kind_ == REVERSE_NORM_PINYIN ? 0 : 1;
}

int StandardTransform::magic() const {
  static const int tag = magic_number("STDX");
  return tag;
}

int StandardTransform::save(AceFile* file) const {
  file->put_int(kind_);
  return 0;
}

int StandardTransform::read(AceFile* file) {
  int kind = file->get_int();
  // Only a damaged file holds another number; it would transform nothing.
  if (kind < 0 || kind >= kKinds) return ACE_ERROR("kind >= 0 && kind < kKinds", kind, -1);
  // Assigned only after the check, so a failed read leaves the old kind in place.
  kind_ = kind;
  return 0;
}

char* StandardTransform::code(const char* text, AceAttach* arena) const {
  if (!text) return nullptr;
  // Empty text leaves before the switch, so even ADD_ELLIPSIS returns it empty.
  if (!*text) return arena->attach("", 0);
  const size_t n = std::strlen(text);
  std::string out;
  switch (kind_) {
    case TRIM_LEFT: {
      const char* p = text;
      while (*p && space(*p)) p++;
      out = p;
      break;
    }
    case TRIM_RIGHT: {
      // Stops at zero, so text made only of blanks becomes empty.
      size_t e = n;
      while (e > 0 && space(text[e - 1])) e--;
      out.assign(text, e);
      break;
    }
    case TRIM_ALL:
      out = trim_all(text);
      break;
    case USE_PREFIX_3:
      out.assign(text, n < 3 ? n : 3);
      break;
    case DEL_PREFIX_3:
      // Text of three bytes or fewer gives an empty result.
      if (n > 3) out = text + 3;
      break;
    case FIRST_CHAR: {
      // Initials of the trimmed form (a leading blank is no initial).
      std::string t = trim_all(text);
      if (!t.empty()) out += t[0];
      // Takes the byte after each single space that `trim_all` left: "New  York city" gives "NYc".
      for (size_t i = 0; i + 1 < t.size(); i++)
        if (t[i] == ' ') out += t[i + 1];
      break;
    }
    case FIRST_WORD: {
      int b = first_blank(text);
      // A leading blank makes the first word empty; without a blank the whole text is the word.
      out = b < 0 ? std::string(text) : std::string(text, static_cast<size_t>(b));
      break;
    }
    case DEL_FIRST: {
      int b = first_blank(text);
      // "one two three" gives "two three", and text without a blank gives an empty result.
      if (b >= 0) out = text + b + 1;
      break;
    }
    case TAB2SPACE:
      out = text;
      for (auto& c : out)
        if (c == '\t') c = ' ';
      break;
    case PIPE2BROKEN:
      out = text;
      for (auto& c : out)
        if (c == '|') c = static_cast<char>(0xA6);
      break;
    case NORM_PINYIN:
      // Pairs are taken from left to right and never overlap. "zhang" becomes ">a~", but in "xiao"
      // the pair "ia" is taken first, so the final 'o' stays as it is.
      for (size_t i = 0; i < n;) {
        int hit = -1;
        if (i + 1 < n)
          for (int d = 0; d < 8 && hit < 0; d++)
            if (text[i] == kDigraphs[d][0] && text[i + 1] == kDigraphs[d][1]) hit = d;
        if (hit >= 0) {
          out += kSingles[hit];
          i += 2;
        } else {
          out += text[i++];
        }
      }
      break;
    case REVERSE_NORM_PINYIN:
      for (size_t i = 0; i < n; i++) {
        const char* s = std::strchr(kSingles, text[i]);
        if (s && *s)
          out += kDigraphs[s - kSingles];
        else
          out += text[i];
      }
      break;
    case ADD_ELLIPSIS:
      out = text;
      out += "...";
      break;
    case REMOVE_ELLIPSIS:
      out = text;
      // Removes one group of three dots: "wait...." becomes "wait.".
      if (n >= 3 && std::strcmp(text + n - 3, "...") == 0) out.resize(n - 3);
      break;
    case EMPTY_STR:
      break;
    // The constructor accepts any number; one outside the enum copies the text unchanged.
    default:
      out = text;
      break;
  }
  return arena->attach(out.data(), static_cast<int64_t>(out.size()));
}
