#pragma once
// How a strategy keeps the methods it holds in its own block: a held method is its 32-bit
// magic directly followed by the method's own blocks (no length word), and is read back by
// creating an empty method of that magic through the method registry and calling its `read`
// on the same file. A strategy reaches its held methods only through the method interface.
//
//   if (dime_save_held(file, filter.get(), "filterMethod->save(file)") < 0) return -1;
//   std::unique_ptr<DastBaseMethod> m = dime_read_held(file,
//       "filterMethod = MagicConstructor<DastBaseMethod>::produce(filter_magic)",
//       "filterMethod->read(file)");
//
// Reading is outside input: an unregistered magic, a method whose `read` fails or throws, and
// a block cut short all give null after an error line, and nothing is kept.

#include <memory>

class AceFile;
class DastBaseMethod;
class TeraTransform;

// Writes the magic of `method`, then its blocks. 0, or -1 after an error line naming
// `expression` (a null method or a failing `save`).
[[nodiscard]] int dime_save_held(AceFile* file, const DastBaseMethod* method,
                                 const char* expression);

// The method of the next magic, read; null after an error line naming `produce_expression`
// (no registration has the magic, the file ends) or `read_expression` (its `read` failed).
[[nodiscard]] std::unique_ptr<DastBaseMethod> dime_read_held(AceFile* file,
                                                             const char* produce_expression,
                                                             const char* read_expression);

// A transform by name for a strategy's constructor: the new transform; throws AceException
// with "Empty transform given!" for a null or empty name and "Invalid transform '%s' given!"
// for a name no transform takes.
[[nodiscard]] std::unique_ptr<TeraTransform> dime_named_transform(const char* name);

// The text a strategy hands its held methods for `text` under `transform`: its first
// '|'-separated alternative, in `arena`; the text itself without a transform.
const char* dime_transformed(const TeraTransform* transform, const char* text,
                             class AceAttach* arena);

// `path` with its suffix replaced by `ext` (`strext`), in `arena`, kept in the directory of
// `path`: null when the file name part of `path` is empty, "." or "..", or when the result
// would leave that directory. Files a build writes beside a field's word list are named so.
[[nodiscard]] const char* dime_sibling_path(const char* path, const char* ext, AceAttach* arena);
