// Command module "tie_file": the persisted-object file for scripts. A script makes an AceFile,
// opens it for writing, for stream reading or as a read-only mapping, writes and reads magic
// tags, 32-bit integers and strings in the aligned format, and asks file times and the parts
// of a path.
//
// Reads of a file open on nothing, past the end of a stream or of a mapping, and writes into a
// file open on nothing or for reading, are Tcl errors: the kernel would measure or make up
// values there.

#include <memory>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_define.h"

TIE_MODULE(tie_file_module, tie_file);

namespace {

constexpr const char* kNoString = nullptr;
constexpr const char* kShortRead = "Cannot read expected number of bytes from file.";
constexpr const char* kWriteBuffer = "Error writing buffer into file!";

// The MD5 line of a built file goes to the reporter given with -report; a script may have
// deleted that reporter since, and then the line goes nowhere.
void drop_dead_reporter(AceFile* file) {
  AceReporter* reporter = file->get_reporter();
  if (!reporter) return;
  if (!tie_lookup(tie_handle_of(reporter), tie_type_name<AceReporter*>()))
    file->set_reporter(nullptr);
}

void require_readable(AceFile* file) {
  if (!(file->get_mode() & AceFile::kRead))
    throw AceException(kShortRead, "the file is not open for reading");
}

void require_writable(AceFile* file) {
  if (file->get_mode() == 0) throw AceException(kWriteBuffer, "the file is not open");
}

TIE_DEFINE(tie_file_module, cmd_AceFile_new, "AceFile", "AceFile_new") {
  return tie_new_body<AceFile>(h);
}

TIE_DEFINE(tie_file_module, cmd_AceFile_ident, "AceFile::ident") {
  return tie_ident_body<AceFile>(h);
}

TIE_DEFINE(tie_file_module, AceFile_delcmd, "~AceFile") {
  AceFile* file = h.handle_arg<AceFile>("object", TieHandle::kRequired);
  if (h.done()) return h.error;
  tie_erase(file);
  std::unique_ptr<AceFile> owned(file);
  drop_dead_reporter(file);
  // Closed here rather than by the destructor, so that a failing close reaches the script.
  file->close();
  Tcl_ResetResult(interp);
  return TCL_OK;
}

TIE_DEFINE(tie_file_module, cmd_AceFile_build, "AceFile::build") {
  AceFile* file = h.handle_arg<AceFile>("obj", TieHandle::kRequired);
  static AceReporter* report = nullptr;
  static TypeOption<AceReporter*> report_option(nullptr, &report, "-report", &command.options);
  h.opt("-report", &report_option);
  const char* filename = h.arg("filename", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  drop_dead_reporter(file);
  return h.result(file->build(filename, report));
}

TIE_DEFINE(tie_file_module, cmd_AceFile_prep, "AceFile::prep") {
  AceFile* file = h.handle_arg<AceFile>("obj", TieHandle::kRequired);
  const char* filename = h.arg("filename", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  drop_dead_reporter(file);
  return h.result(file->prep(filename, nullptr));
}

TIE_DEFINE(tie_file_module, cmd_AceFile_map, "AceFile::map") {
  AceFile* file = h.handle_arg<AceFile>("obj", TieHandle::kRequired);
  const char* filename = h.arg("filename", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  drop_dead_reporter(file);
  return h.result(file->map(filename, nullptr, nullptr, 0, nullptr, AceReporter::use_default()));
}

// A put command: the file, one value `arg_name` of the type of `def`, then `put(file, value)`.
template <class V, class Put>
int put_command(TieHandle& h, const char* arg_name, V def, Put put) {
  AceFile* file = h.handle_arg<AceFile>("obj", TieHandle::kRequired);
  V value = h.arg(arg_name, TieHandle::kRequired, def);
  if (h.done()) return h.error;
  require_writable(file);
  return h.result(put(file, value));
}

TIE_DEFINE(tie_file_module, cmd_AceFile_put_magic, "AceFile::put_magic") {
  return put_command(h, "string", kNoString,
                     [](AceFile* f, const char* tag) { return f->put_magic(tag); });
}

TIE_DEFINE(tie_file_module, cmd_AceFile_put_int, "AceFile::put_int") {
  return put_command(h, "number", 0, [](AceFile* f, int number) { return f->put_int(number); });
}

TIE_DEFINE(tie_file_module, cmd_AceFile_put_string, "AceFile::put_string") {
  return put_command(h, "string", kNoString,
                     [](AceFile* f, const char* text) { return f->put_string(text); });
}

TIE_DEFINE(tie_file_module, cmd_AceFile_get_magic, "AceFile::get_magic") {
  AceFile* file = h.handle_arg<AceFile>("obj", TieHandle::kRequired);
  const char* tag = h.arg("string", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  require_readable(file);
  return h.result(file->get_magic(tag));
}

TIE_DEFINE(tie_file_module, cmd_AceFile_get_int, "AceFile::get_int") {
  AceFile* file = h.handle_arg<AceFile>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  require_readable(file);
  return h.result(file->get_int());
}

TIE_DEFINE(tie_file_module, cmd_AceFile_get_string, "AceFile::get_string") {
  AceFile* file = h.handle_arg<AceFile>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  require_readable(file);
  char* text = file->get_string();
  // A stream read hands over a new array; a mapping's text stays the mapping's.
  std::unique_ptr<char[]> owned(file->is_mapped() ? nullptr : text);
  return h.result(static_cast<const char*>(text));
}

TIE_DEFINE(tie_file_module, cmd_AceFile_rewind, "AceFile::rewind") {
  AceFile* file = h.handle_arg<AceFile>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  return h.result(file->rewind());
}

TIE_DEFINE(tie_file_module, cmd_AceFile_close, "AceFile::close") {
  AceFile* file = h.handle_arg<AceFile>("obj", TieHandle::kRequired);
  if (h.done()) return h.error;
  drop_dead_reporter(file);
  return h.result(file->close());
}

// get_creation_time (0), get_modification_time (1), get_access_time (2) of a file.
int file_time(TieHandle& h, int which) {
  const char* name = h.arg("file_name", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  time_t t = which == 0   ? AceFile::get_creation_time(name)
             : which == 1 ? AceFile::get_modification_time(name)
                          : AceFile::get_access_time(name);
  return h.result(static_cast<long long>(t));
}

TIE_DEFINE(tie_file_module, cmd_AceFile_get_creation_time, "AceFile::get_creation_time") {
  return file_time(h, 0);
}

TIE_DEFINE(tie_file_module, cmd_AceFile_get_modification_time, "AceFile::get_modification_time") {
  return file_time(h, 1);
}

TIE_DEFINE(tie_file_module, cmd_AceFile_get_access_time, "AceFile::get_access_time") {
  return file_time(h, 2);
}

TIE_DEFINE(tie_file_module, cmd_AceFile_get_current_time, "AceFile::get_current_time") {
  if (h.done()) return h.error;
  return h.result(static_cast<long long>(AceFile::get_current_time()));
}

TIE_DEFINE(tie_file_module, cmd_get_file_parts, "get_file_parts") {
  const char* path = h.arg("filename", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  char* dir = nullptr;
  char* name = nullptr;
  char* ext = nullptr;
  AceFile::get_file_parts(path, &dir, &name, &ext, &h.pool);
  Tcl_Obj* parts[3] = {tie_new_string(dir), tie_new_string(name), tie_new_string(ext)};
  return h.result(Tcl_NewListObj(3, parts));
}

}  // namespace
