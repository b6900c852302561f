#include "kernel/damo/damo_field.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/tera/text/tera_transform.h"

namespace {
char kEmpty[1] = {'\0'};
}

struct DamoField::State {
  AceAttach attach;  // name, separator and cached results
  char* name = nullptr;
  char* concat = kEmpty;
  int source = -1;
  int num_subfields = 0;
  int field_sep = '\t';
  int use_cache = 0;
  int use_control = 0;
  std::unique_ptr<TeraTransform> transform;
  std::unique_ptr<TeraTransform> statistic;
  std::unique_ptr<DamoField> subfields[kMaxSubfields];
  AceBigTree<char*> cache;  // input value -> cleaned result (null: not known)
  char blanks[5] = {};      // characters replaced by a blank, as a set for strcspn

  void set_blanks() {
    int n = 0;
    blanks[n++] = '\n';
    blanks[n++] = '\r';
    blanks[n++] = '\t';
    if (field_sep > 0 && field_sep < 256 && field_sep != '\n' && field_sep != '\r' &&
        field_sep != '\t')
      blanks[n++] = static_cast<char>(field_sep);
    blanks[n] = '\0';
  }

  // `text` itself when no character needs a blank (so clean values are never copied), else a
  // cleaned copy in `arena`: the text may belong to the source record or to a transform.
  const char* cleaned(const char* text, AceAttach* arena) const {
    if (!text) return nullptr;
    size_t clean = std::strcspn(text, blanks);
    if (!text[clean]) return text;
    char* copy = arena->attach(text);
    for (char* q = copy + clean; *(q += std::strcspn(q, blanks));) *q = ' ';
    return copy;
  }

  // The cached result of `value`, computed once per distinct value (a missing result is
  // computed again next time).
  const char* cached(const char* value) {
    char** slot = cache.search(value);
    if (slot && *slot) return *slot;
    AceAttach scratch;
    const char* result = cleaned(transform->code(value, &scratch), &scratch);
    if (!result) return nullptr;
    char* kept = attach.attach(result);
    *cache.insert(value) = kept;
    return kept;
  }

  int control(const char* const* values, int count, char*** out, AceAttach* arena);
};

DamoField::DamoField(const char* name) : state(std::make_unique<State>()) {
  state->name = state->attach.attach(name ? name : "");
  state->set_blanks();
}

DamoField::~DamoField() = default;

int DamoField::set_source(int index) {
  state->source = index;
  return 0;
}

int DamoField::add_subfield(DamoField* subfield) {
  if (state->num_subfields >= kMaxSubfields) return -1;
  state->subfields[state->num_subfields++].reset(subfield);
  return 0;
}

int DamoField::set_concat(const char* separator) {
  state->concat = separator ? state->attach.attach(separator) : kEmpty;
  return 0;
}

int DamoField::set_field_sep(int character) {
  state->field_sep = character;
  state->set_blanks();
  return 0;
}

int DamoField::set_transform(TeraTransform* transform) {
  state->transform.reset(transform);
  return 0;
}

int DamoField::set_statistic(TeraTransform* statistic) {
  state->statistic.reset(statistic);
  return 0;
}

int DamoField::set_use_cache() {
  state->use_cache = 1;
  return 1;
}

int DamoField::set_use_control() {
  state->use_control = 1;
  return 1;
}

const char* DamoField::get_name() const {
  return state->name;
}

int DamoField::State::control(const char* const* values, int count, char*** out, AceAttach* arena) {
  int64_t room = 10;
  char** list = arena->alloc_array<char*>(room);
  int64_t used = 0;
  for (int i = 0; i < count; ++i) {
    char** results = nullptr;
    int h = 1;
    // A missing value stays one missing value: transforms are never handed a null text.
    if (values[i]) h = transform->code(values[i], &results, arena);
    if (h == 0) {
      *out = nullptr;
      return 0;
    }
    if (h < 0) continue;
    if (used + h > room) {
      while (room < used + h) room *= 10;
      char** grown = arena->alloc_array<char*>(room);
      std::memcpy(grown, list, sizeof(char*) * used);
      list = grown;
    }
    for (int j = 0; j < h; ++j) {
      const char* r = values[i] ? (results && results[j] ? results[j] : kEmpty) : nullptr;
      list[used++] = const_cast<char*>(cleaned(r, arena));
    }
  }
  *out = used ? list : nullptr;
  return static_cast<int>(used);
}

int DamoField::transform(char* const* values, int n, char*** out, AceAttach* arena) {
  State& s = *state;
  *out = nullptr;
  char* single = nullptr;
  char** gathered = &single;
  int count = 1;
  if (s.num_subfields == 0) {
    if (s.source >= n)
      throw AceException("Field source out of range", "Count %d, Source %d", n, s.source);
    single = s.source < 0 ? kEmpty : values[s.source];
  } else {
    int counts[kMaxSubfields];
    char** lists[kMaxSubfields];
    for (int i = 0; i < s.num_subfields; ++i) {
      counts[i] = s.subfields[i]->transform(values, n, &lists[i], arena);
      if (counts[i] <= 0 || !lists[i]) return 0;
    }
    count = combine_repeats(s.num_subfields, counts, lists, s.concat, &gathered, arena);
    if (count <= 0) return 0;
  }

  if (s.statistic) {
    for (int i = 0; i < count; ++i) {
      if (!gathered[i]) continue;
      AceAttach scratch;
      s.statistic->code(gathered[i], &scratch);
    }
  }

  if (s.use_control && s.transform) return s.control(gathered, count, out, arena);

  char** list = arena->alloc_array<char*>(count);
  for (int i = 0; i < count; ++i) {
    const char* v = gathered[i];
    if (v && s.transform)
      v = s.use_cache ? s.cached(v) : s.cleaned(s.transform->code(v, arena), arena);
    else
      v = s.cleaned(v, arena);
    list[i] = const_cast<char*>(v);
  }
  *out = list;
  return count;
}

int DamoField::combine_repeats(int n, const int* counts, char** const* lists, const char* separator,
                               char*** out, AceAttach* arena) {
  int m = 0;
  for (int j = 0; j < n; ++j)
    if (counts[j] > m) m = counts[j];
  *out = nullptr;
  if (m == 0) return 0;
  if (!separator) separator = kEmpty;
  const size_t sep_length = std::strlen(separator);
  auto value = [&](int j, int k) -> const char* {
    if (counts[j] <= 0 || !lists[j]) return kEmpty;
    const char* v = lists[j][k < counts[j] ? k : counts[j] - 1];
    return v ? v : kEmpty;
  };
  char** lines = arena->calloc_array<char*>(m);
  for (int k = 0; k < m; ++k) {
    size_t length = n > 0 ? sep_length * (n - 1) : 0;
    for (int j = 0; j < n; ++j) length += std::strlen(value(j, k));
    char* line = static_cast<char*>(arena->alloc(static_cast<int64_t>(length) + 1));
    char* p = line;
    for (int j = 0; j < n; ++j) {
      if (j) {
        std::memcpy(p, separator, sep_length);
        p += sep_length;
      }
      const char* v = value(j, k);
      size_t l = std::strlen(v);
      std::memcpy(p, v, l);
      p += l;
    }
    *p = '\0';
    lines[k] = line;
  }
  *out = lines;
  return m;
}

int DamoField::combine_repeats(int n, const int* counts, char** const* lists, char separator,
                               char*** out, AceAttach* arena) {
  const char text[2] = {separator, '\0'};
  return combine_repeats(n, counts, lists, text, out, arena);
}
