#pragma once
// The type names under which object handles are registered (see tie_registry.h). They are the
// Itanium-mangled names of the pointer types, fixed here as text so that they do not depend on
// a compiler's run-time type information: scripts, stored snapshots and every command of the
// Tcl face compare them byte for byte. "P<length><class>" names a pointer, "PK<length><class>"
// a pointer to a constant object; the two are different types.
//
//   TieTypeName<TeraAuto*>::value        == "P8TeraAuto"
//   TieTypeName<const TeraMap*>::value   == "PK7TeraMap"
//   tie_type_name<TeraMap*>()            == "P7TeraMap"

#include <cstddef>

template <class T>
struct TieTypeName;

// True for the pointer types that have a registered name.
template <class T>
concept TieNamedType = requires {
  TieTypeName<T>::value;
};

template <class T>
requires TieNamedType<T>
constexpr const char* tie_type_name() {
  return TieTypeName<T>::value;
}

namespace tie_detail {
// Length of a class name as the mangled name spells it, checked at compile time.
constexpr bool name_has_length(const char* name, std::size_t length) {
  std::size_t n = 0;
  while (name[n]) ++n;
  return n == length;
}
}  // namespace tie_detail

// Declares class `cls` (global namespace, `length` letters) with its pointer and
// pointer-to-constant names.
#define TIE_TYPE_NAME(cls, length)                                                    \
  class cls;                                                                          \
  static_assert(tie_detail::name_has_length(#cls, length), "wrong length for " #cls); \
  template <>                                                                         \
  struct TieTypeName<cls*> {                                                          \
    static constexpr const char* value = "P" #length #cls;                            \
  };                                                                                  \
  template <>                                                                         \
  struct TieTypeName<const cls*> {                                                    \
    static constexpr const char* value = "PK" #length #cls;                           \
  }

TIE_TYPE_NAME(AceReporter, 11);
TIE_TYPE_NAME(AceTimer, 8);
TIE_TYPE_NAME(AceFile, 7);
TIE_TYPE_NAME(AceIdMap, 8);
TIE_TYPE_NAME(TeraMap, 7);
TIE_TYPE_NAME(TeraAuto, 8);
TIE_TYPE_NAME(TeraEdit, 8);
TIE_TYPE_NAME(TeraIndex, 9);
TIE_TYPE_NAME(TeraMulti, 9);
TIE_TYPE_NAME(TeraResult, 10);
TIE_TYPE_NAME(TeraQuery, 9);
TIE_TYPE_NAME(TeraTransform, 13);
TIE_TYPE_NAME(DastBase, 8);
TIE_TYPE_NAME(DastSession, 11);
TIE_TYPE_NAME(DastResult, 10);
TIE_TYPE_NAME(DastAliasGenResult, 18);
TIE_TYPE_NAME(DamoInput, 9);
TIE_TYPE_NAME(DamoStatistic, 13);
TIE_TYPE_NAME(JieEngine, 9);
// The framework's own script objects.
TIE_TYPE_NAME(HandleHeap, 10);
TIE_TYPE_NAME(BigTree, 7);
TIE_TYPE_NAME(VeskMutex, 9);
