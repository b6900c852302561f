#include "kernel/damo/damo_extract_output.h"

#include <sys/stat.h>

#include <cerrno>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_timer.h"

DamoOutputFile::~DamoOutputFile() {
  close();
}

bool DamoOutputFile::open(const char* path, size_t buffer_size) {
  close();
  if (!path || !*path) return false;
  path_ = path;
  struct stat info;
  bool regular = ::stat(path, &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
  written_ = regular ? path_ + ".partial" : path_;
  stream_ = std::fopen(written_.c_str(), "wb");
  if (!stream_) return false;
  // Only once the new file is open: a run that cannot start leaves the old file alone.
  if (regular) std::remove(path);
  if (buffer_size) {
    buffer_ = std::make_unique<char[]>(buffer_size);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, buffer_size);
  }
  return true;
}

void DamoOutputFile::close() {
  if (!stream_) return;
  std::fclose(stream_);
  stream_ = nullptr;
  buffer_.reset();
  drop_if_empty();
}

void DamoOutputFile::drop_if_empty() {
  if (written_ == path_) return;
  struct stat info;
  if (::stat(written_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
    std::remove(written_.c_str());
}

void DamoOutputFile::commit() {
  if (!stream_) return;
  bool ok = std::ferror(stream_) == 0;
  ok = std::fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  buffer_.reset();
  if (ok && written_ != path_) ok = std::rename(written_.c_str(), path_.c_str()) == 0;
  if (!ok) {
    drop_if_empty();
    throw AceException("Cannot write output file.", "Filename: %s", path_.c_str());
  }
  written_ = path_;
}

bool DamoThrottle::due(int every) {
  if (every == 0 || ++calls_ % every != 0) return false;
  if (!timer_) timer_ = AceTimer::get_started(name_);
  if (!timer_ || timer_->get_sec() <= kInterval) return false;
  timer_->stop();
  timer_->reset();
  timer_->start();
  return true;
}
