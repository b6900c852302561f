#include "kernel/ace/ace_wrap.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_reporter.h"

template <>
MagicFactory<AceWrap>* MagicFactory<AceWrap>::factoryList = nullptr;

namespace {

// The 32-bit value at the start; false when the data holds fewer than 4 bytes.
bool read_stamp(AceFile* file, unsigned int* stamp) {
  try {
    return file->copy(4, stamp, 4) == 4;
  } catch (const AceException&) {
    return false;
  }
}

// Closes a file whose writing failed, without a digest line, and removes it.
void discard(AceFile* file, const char* path) {
  file->set_reporter(nullptr);
  try {
    file->close();
  } catch (const AceException&) {
  }
  std::remove(path);
}

}  // namespace

AceWrap::~AceWrap() = default;

int AceWrap::read_checked(AceFile* file) {
  try {
    return read(file);
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
    return ACE_ERROR("read(file) within the data", -1, -1);
  }
}

int AceWrap::stamp_result(unsigned int value) {
  int reason = AceFile::get_version_magic_reason(value);
  return reason ? -4 - reason : -1;
}

int AceWrap::save_with_magic(AceFile* file) const {
  file->put_int(AceFile::get_version_magic());
  return save(file);
}

int AceWrap::dump(const char* path, AceReporter* reporter) const {
  if (reporter) {
    // A save that fails here fails again below, with the partial file removed.
    int64_t bytes = size();
    if (bytes >= 0) reporter->pscale(bytes, "");
  }
  AceFile file;
  if (file.build(path, reporter) < 0) return ACE_ERROR("file.build(path, reporter)", -1, -1);
  int rc;
  try {
    rc = save_with_magic(&file);
  } catch (...) {
    discard(&file, path);
    throw;
  }
  if (rc < 0) {
    discard(&file, path);
    return ace_error(__FILE__, __LINE__, "save_with_magic(&file)", rc, rc);
  }
  try {
    file.close();
  } catch (...) {
    std::remove(path);
    throw;
  }
  return rc;
}

int64_t AceWrap::size() const {
  AceFile file;
  file.scan(nullptr);
  int rc = save_with_magic(&file);
  if (rc < 0) return ace_error(__FILE__, __LINE__, "save_with_magic(&file)", rc, -1);
  return file.get_position();
}

AceMemPoint* AceWrap::memory_usage(const char* title) const {
  if (!title) return ACE_ERROR("title", -1, nullptr);
  AceFile file;
  file.scan(title);
  int rc = save_with_magic(&file);
  if (rc < 0) return ace_error(__FILE__, __LINE__, "save_with_magic(&file)", rc, nullptr);
  file.mem_point("END_OF_OBJECT", 0);
  return file.get_points();
}

int64_t AceWrap::copy(void* (*allocate)(int64_t size)) const {
  int64_t bytes = size();
  if (bytes < 0) return ace_error(__FILE__, __LINE__, "size()", -1, -1);
  void* memory = allocate ? allocate(bytes + 1) : nullptr;
  if (!memory) return ace_error(__FILE__, __LINE__, "allocate(size + 1)", -1, -1);
  AceFile file;
  file.init_write(memory, bytes + 1);
  int rc = save_with_magic(&file);
  if (rc < 0) return ace_error(__FILE__, __LINE__, "save_with_magic(&file)", rc, -1);
  return bytes;
}

int64_t AceWrap::collect(void* buffer, int64_t length) const {
  if (!buffer) return ace_error(__FILE__, __LINE__, "buffer", -1, -1);
  AceFile file;
  file.init_write(buffer, length);
  int rc = save_with_magic(&file);
  if (rc < 0) return ace_error(__FILE__, __LINE__, "save_with_magic(&file)", rc, -1);
  return file.get_position();
}

int AceWrap::open_for_load(AceFile* file, const char* path, int load_mode, AceReporter* reporter) {
  int rc;
  switch (load_mode) {
    case kRead:
      rc = file->prep(path, nullptr);
      if (rc < 0) return ace_error(__FILE__, __LINE__, "file->prep(path, 0)", rc, rc);
      return rc;
    case kMap:
      rc = file->map(path, nullptr, nullptr, 0, nullptr, reporter);
      if (rc < 0)
        return ace_error(__FILE__, __LINE__, "file->map(path, 0, 0, 0, 0, reporter)", rc, rc);
      return rc;
    case kMapLock:
      rc = file->map(path, nullptr, nullptr, -1, nullptr, reporter);
      if (rc < 0)
        return ace_error(__FILE__, __LINE__, "file->map(path, 0, 0, -1, 0, reporter)", rc, rc);
      return rc;
    case kMapTouch: {
      int page = static_cast<int>(sysconf(_SC_PAGESIZE));
      rc = file->map(path, nullptr, nullptr, page > 0 ? page : 4096, nullptr, reporter);
      if (rc < 0)
        return ace_error(__FILE__, __LINE__, "file->map(path, 0, 0, pagesize, 0, reporter)", rc,
                         rc);
      return rc;
    }
    default:
      return ace_error(__FILE__, __LINE__, "load_mode", load_mode, -1);
  }
}

int AceWrap::read_version_stamp(AceFile* file) {
  unsigned int stamp = 0;
  // A file too short for the stamp is no persisted-object file.
  if (!read_stamp(file, &stamp)) return -5;
  return stamp == AceFile::get_version_magic() ? 0 : stamp_result(stamp);
}

bool AceWrap::replace_refused(const char*) const {
  return false;
}

namespace {

// A sentence about a file whose stamp is wrong (`rc` from read_version_stamp), kept as the
// call's failure; `rc`.
int refuse_stamp(const char* path, int rc) {
  const char* why = rc == -5   ? "holds no object saved by this library"
                    : rc == -7 ? "was saved by another format version of this library"
                               : "was saved on a machine of another byte order or is damaged";
  return ace_note_failure(rc, "Cannot load '%.300s': it %s", path ? path : "(buffer)", why);
}

}  // namespace

std::unique_ptr<AceWrap> AceWrap::fresh_of_class() const {
  // Registered names are those of a pointer ("P8TeraEdit"), the object's is of the class.
  const char* own = typeid(*this).name();
  for (MagicFactory<AceWrap>* record = MagicFactory<AceWrap>::factoryList; record;
       record = record->next) {
    if (record->create_function && record->name[0] == 'P' &&
        std::strcmp(record->name + 1, own) == 0)
      return std::unique_ptr<AceWrap>(record->create_function());
  }
  return nullptr;
}

int AceWrap::read_trial(AceFile* file, const char* path) {
  std::unique_ptr<AceWrap> trial = fresh_of_class();
  if (!trial) return 0;
  int rc = trial->read_checked(file);
  trial.reset();
  if (rc < 0)
    return ace_note_failure(rc,
                            "Cannot load '%.300s': it is damaged or holds another kind of "
                            "object",
                            path ? path : "(buffer)");
  // The same bytes again, now for this object.
  if (file->rewind() < 0 || read_version_stamp(file) < 0)
    return ace_error(__FILE__, __LINE__, "file->rewind()", -1, -1);
  return 0;
}

int AceWrap::load(const char* path, int load_mode, AceReporter* reporter) {
  if (replace_refused("load")) return -1;
  if (load_mode < kRead || load_mode > kMapTouch)
    return ace_refuse(__FILE__, __LINE__, -1,
                      "Unknown load mode %d: 0 read, 1 map, 2 map and "
                      "lock, 3 map and touch",
                      load_mode);
  // A file that does not open, bears no stamp or does not read on an object of its own never
  // reaches this one, which keeps what it holds.
  std::unique_ptr<AceFile> file(new AceFile());
  int rc = open_for_load(file.get(), path, load_mode, reporter);
  if (rc < 0) return rc;
  rc = read_version_stamp(file.get());
  if (rc < 0) return refuse_stamp(path, rc);
  rc = read_trial(file.get(), path);
  if (rc < 0) return rc;
  rc = read_checked(file.get());
  if (rc < 0) return fail_load(ace_error(__FILE__, __LINE__, "read(file)", rc, rc));
  // The loaded data points into this mapping now, and no more into what an earlier load kept.
  kept_buffer_.reset();
  kept_file_ = load_mode != kRead ? std::move(file) : nullptr;
  return rc;
}

int AceWrap::read_with_magic(const void* buffer, int64_t length) {
  if (replace_refused("read_with_magic")) return -1;
  if (!buffer) return ace_refuse(__FILE__, __LINE__, -1, "No buffer to load from");
  if (length <= 0) length = static_cast<int64_t>(std::strlen(static_cast<const char*>(buffer)));
  AceOwnedArray<char> copy;
  copy.assign(static_cast<const char*>(buffer), length > 0 ? length : 1);
  AceFile file;
  (void)file.init_read(copy, length);  // `copy` is never null
  unsigned int stamp = 0;
  if (!read_stamp(&file, &stamp)) return refuse_stamp(nullptr, -5);
  if (stamp != AceFile::get_version_magic()) return refuse_stamp(nullptr, stamp_result(stamp));
  int rc = read_trial(&file, nullptr);
  if (rc < 0) return rc;
  rc = read_checked(&file);
  if (rc < 0) return fail_load(ace_error(__FILE__, __LINE__, "read(file)", rc, rc));
  kept_buffer_.swap(copy);
  kept_file_.reset();
  return rc;
}

int AceWrap::fail_load(int rc) {
  // Every reader leaves its object as after construction when the bytes are not its block,
  // so four zero bytes empty an object that a refused file never reached.
  static const char kNothing[8] = {};
  AceFile nothing;
  (void)nothing.init_read(kNothing, sizeof kNothing);
  // The read fails by design; what counts is that it empties the object.
  (void)read_checked(&nothing);
  // Nothing points into what an earlier load kept any more.
  kept_file_.reset();
  kept_buffer_.reset();
  return rc;
}

AceWrap* AceWrap::factory(AceFile* file, const char** name) {
  unsigned int stamp = 0;
  if (!file || !read_stamp(file, &stamp) || stamp != AceFile::get_version_magic()) return nullptr;
  for (MagicFactory<AceWrap>* record = MagicFactory<AceWrap>::factoryList; record;
       record = record->next) {
    if (!record->read_function) continue;
    AceWrap* object = nullptr;
    try {
      object = record->read_function(file);
    } catch (const AceException& e) {
      // A reader of another module's making: its failure still comes back as null.
      e.print(AceReporter::use_default());
      return ACE_ERROR("record->read_function(file)", -1, nullptr);
    }
    if (object) {
      if (name) *name = record->name;
      return object;
    }
  }
  return nullptr;
}

AceWrap* AceWrap::factory(const char* path, const char* name) {
  AceFile file;
  if (file.prep(path, nullptr) < 0) return nullptr;
  const char* found = nullptr;
  std::unique_ptr<AceWrap> object(factory(&file, &found));
  if (!object) return nullptr;
  if (name && (!found || std::strcmp(found, name) != 0)) return nullptr;
  return object.release();
}
