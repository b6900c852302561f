#pragma once
// The ready-made field methods that the faces configure in one call: identity matching (AUTO),
// term matching (EDIT), phrase matching (WORDS), integers (DIRECT) and doubles (DOUBLE), each
// made by its registered name in its empty state and given fixed option texts. Caller strings
// enter the phrase options only braced by `AceStringParser::protect`, so they can add no
// options of their own. The face writes the error line of a failed step (it names the face's
// source file), from `failed` and `code`:
//
//   DastFieldPreset p = dast_phrase_preset(map, ",;", nullptr);
//   int index = p.failed ? -1 : dast_configure_preset(base, "city", &p);   // index or -1
//   if (p.failed) ACE_ERROR(p.failed, p.code, -1);

#include <string>

class DastBase;
class TeraMap;

struct DastFieldPreset {
  const char* method = nullptr;  // the registered name
  std::string build;             // the build options text
  const TeraMap* map = nullptr;  // given with the build options (borrowed; the method copies)
  bool test_build = true;        // a refused build text drops the method (not so for AUTO)
  std::string recall = "-min_value 171";
  bool drop = false;  // set by the face: no method reaches the field (-1)
  // The step that failed (its call as text) and its code; null while none failed.
  const char* failed = nullptr;
  int code = 0;
  // The argument whose text cannot be braced ("separators", "alias_file"), or null.
  const char* refused = nullptr;
};

DastFieldPreset dast_ident_preset(const TeraMap* map, int max_edit);
DastFieldPreset dast_term_preset(const TeraMap* map);
// "-skip 100 -add {separators} -single_alias_file {alias_file}" (null: empty); `failed` names
// the text that cannot be braced.
DastFieldPreset dast_phrase_preset(const TeraMap* map, const char* separators,
                                   const char* alias_file);
DastFieldPreset dast_integer_preset();
// "-smallest" the lowest finite double, as "%e" writes it.
DastFieldPreset dast_double_preset();

// Makes the method, configures its build and recall options and hands it to `field`: the
// field's index, or -1 (the field's own refusal, or a step that failed: `failed` set, the
// method dropped and the field given none). A field that has a method of the same kind takes
// over the new one's settings and the new one is deleted; a refused method is deleted.
int dast_configure_preset(DastBase* base, const char* field, DastFieldPreset* preset);
