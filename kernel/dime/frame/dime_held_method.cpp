#include "kernel/dime/frame/dime_held_method.h"

#include <cstring>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/text/tera_transform.h"

int dime_save_held(AceFile* file, const DastBaseMethod* method, const char* expression) {
  if (!method) return ACE_ERROR(expression, -1, -1);
  file->put_int(method->magic());
  if (method->save(file) < 0) return ACE_ERROR(expression, -1, -1);
  return 0;
}

std::unique_ptr<DastBaseMethod> dime_read_held(AceFile* file, const char* produce_expression,
                                               const char* read_expression) {
  std::unique_ptr<DastBaseMethod> method;
  try {
    method.reset(MagicConstructor<DastBaseMethod>::produce(file->get_large()));
  } catch (const AceException&) {
    return ACE_ERROR(produce_expression, -1, nullptr);
  }
  if (!method) return ACE_ERROR(produce_expression, -1, nullptr);
  int rc;
  try {
    rc = method->read(file);
  } catch (const AceException&) {
    rc = -1;
  }
  if (rc < 0) return ACE_ERROR(read_expression, -1, nullptr);
  return method;
}

std::unique_ptr<TeraTransform> dime_named_transform(const char* name) {
  if (!name || !*name) throw AceException("Empty transform given!");
  std::unique_ptr<TeraTransform> t = TeraTransform::factory_owned(name);
  if (!t) throw AceException(nullptr, "Invalid transform '%s' given!", name);
  return t;
}

const char* dime_transformed(const TeraTransform* transform, const char* text,
                             AceAttach* arena) {
  if (!transform || !text) return text;
  return dime_first_alternative(transform->code(text, arena), arena);
}

const char* dime_sibling_path(const char* path, const char* ext, AceAttach* arena) {
  if (!path || !ext || std::strchr(ext, '/')) return nullptr;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (!*name || !std::strcmp(name, ".") || !std::strcmp(name, "..")) return nullptr;
  const char* made = strext(path, ext, arena);
  if (!made) return nullptr;
  // The suffix change touches the file name part only; check so, whatever `strext` did.
  const size_t dir = static_cast<size_t>(name - path);
  if (std::strncmp(made, path, dir) != 0) return nullptr;
  const char* made_name = made + dir;
  if (std::strchr(made_name, '/') || !std::strcmp(made_name, "..") || !std::strcmp(made_name, "."))
    return nullptr;
  return made;
}
