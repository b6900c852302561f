// Records added to a loaded multi-word index: the index side of its instant extension.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_str.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_auto_instant.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_multi_ext.h"
#include "kernel/tera/multi/tera_multi_recall.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_map.h"

int TeraMulti::instant_extend(AceFileMapMem* mem, uint32_t first_instant_id) {
  if (!infoHandle) return 0;
  if (!mem) return ACE_ERROR("mem", -1, -1);
  if (!edit_ && !auto_) return ACE_ERROR("single-word index", -1, -1);
  bool separator_token = false;
  if (map_) {
    const char sep[2] = {separator, 0};
    separator_token = map_->tok_len(sep, true) > 0;
  }
  // The new words' automaton has a backward part when the built one has: the lookups that use
  // it (edits in a word's first letters) then find them as they find the built words.
  const bool backward = auto_ && auto_->back_data() && auto_->reverse_map();
  const TeraTransform* phonetic = edit_ ? edit_->phoneCoding.get() : auto_->transform();
  ext_ = std::make_unique<TeraMultiExt>(mem, map_, first_instant_id, numRecords, numWords, maxWords,
                                        maxLine, has_reverse_info() == 1, fastHits != nullptr,
                                        separator_token, auto_ != nullptr,
                                        backward ? TeraAutoInstant::kBidirect : 0, phonetic);
  return 0;
}

int TeraMulti::ext_create() {
  if (!infoHandle) return 0;
  if (!ext_) return ACE_ERROR("ext_", -1, -1);
  if (ext_->create() < 0) return ACE_ERROR("ext_->create()", -1, -1);
  return 0;
}

int TeraMulti::ext_load() {
  if (!infoHandle) return 0;
  if (!ext_) return ACE_ERROR("ext_", -1, -1);
  if (ext_->load() < 0) return ACE_ERROR("ext_->load()", -1, -1);
  return 0;
}

int TeraMulti::set_instant_enabled(bool on) {
  instantEnabled_ = on && ext_ != nullptr;
  return 0;
}

uint32_t TeraMulti::snapshot_len() const {
  return ext_ ? ext_->snapshot_len() : 0;
}
int TeraMulti::create_snapshot(SnapshotIter* iter) const {
  return ext_ ? ext_->create_snapshot(iter) : 0;
}
int TeraMulti::activate_snapshot(SnapshotIter* iter) {
  return ext_ ? ext_->activate_snapshot(iter) : 0;
}
int TeraMulti::release_snapshot() {
  return ext_ ? ext_->release_snapshot() : 0;
}
int TeraMulti::clean_snapshot(SnapshotIter* iter) {
  return ext_ ? ext_->clean_snapshot(iter) : 0;
}

uint32_t TeraMulti::record_limit() const {
  return instantEnabled_ && ext_ ? ext_->num_records() : numRecords;
}

int TeraMulti::record_token_length(uint32_t n) const {
  if (n < numRecords) return tokenLengths ? tokenLengths[n] : 0;
  return instantEnabled_ && ext_ ? ext_->get_token_length(n) : 0;
}

namespace {

// The dictionary holds its words in byte order from id 1 on; -1 when `word` is not there.
int64_t dictionary_id(const TeraIndex& dict, int32_t num_words, const char* word) {
  AceAttach scratch;
  int64_t lo = 1, hi = static_cast<int64_t>(num_words) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const char* s = dict.get_line(static_cast<uint32_t>(mid), &scratch);
    const int c = std::strcmp(word, s ? s : "");
    scratch.release();
    if (c == 0) return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

}  // namespace

int64_t TeraMulti::add_instant_item(uint32_t record_id, const char* text, AceReporter* reporter) {
  if (!infoHandle) return record_id;
  if (!ext_) return ACE_ERROR("ext_", -1, -1);
  if (!text) return ACE_ERROR("text", -1, -1);
  // An outer writer (a base's diff) holds the lock already; a second hold would end with it.
  AceFileMapMem* mem = ext_->memory();
  std::optional<AceFileMapWriterLock> lock;
  if (!mem->holds_writer_lock()) {
    lock.emplace(mem);
    if (lock->status() < 0) return ACE_ERROR("AceFileMapWriterLock(mem)", -1, -1);
  }
  AceAttach scratch;
  auto* clean = static_cast<char*>(scratch.alloc(static_cast<int64_t>(std::strlen(text)) + 1));
  strtrim(clean, text, 1, 1, 1, 0, separator);
  const std::string whole = clean;
  std::vector<std::string> words;
  for (const char* p = clean; *p && words.size() < static_cast<size_t>(kMaxWords);) {
    while (*p == separator) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != separator) ++p;
    words.emplace_back(start, static_cast<size_t>(p - start));
  }
  if (words.empty()) return ACE_ERROR("a word in the record text", -1, -1);
  unsigned int token_length = 0;
  for (const std::string& w : words) {
    unsigned char* t = map_ ? map_->convert(w.c_str(), false, &scratch) : nullptr;
    token_length += t ? static_cast<unsigned int>(std::strlen(reinterpret_cast<char*>(t)))
                      : static_cast<unsigned int>(map_ ? 0 : w.size());
  }
  // Keys as the build makes them: repeated words as their alternatives, then the parts at the
  // extra separators.
  std::vector<std::string> keys;
  for (const std::string& w : words) {
    std::string key = w;
    while (std::find(keys.begin(), keys.end(), key) != keys.end()) key += unmapped_char();
    keys.push_back(key);
  }
  if (minPartLength > 0)
    for (const std::string& w : words) {
      int count = 0;
      char** parts = tera_partition(w.c_str(), &count, reinterpret_cast<const char*>(addSepTable),
                                    minPartLength, map_ && map_->is_utf8(), &scratch);
      for (int i = 0; parts && i < count; ++i)
        if (std::find(keys.begin(), keys.end(), parts[i]) == keys.end()) keys.push_back(parts[i]);
    }
  std::vector<uint32_t> ids(keys.size(), TeraMultiExt::kNone);
  // fresh: a key never published, so the text is new; built: every key a dictionary word, so
  // the text may be a built record's.
  bool fresh = false, built = true;
  for (size_t i = 0; i < keys.size(); ++i) {
    const int64_t d = dictionary_id(dict, numWords, keys[i].c_str());
    if (d >= 0) {
      ids[i] = static_cast<uint32_t>(d);
      continue;
    }
    built = false;
    ids[i] = ext_->get_published_singleword_id(keys[i].c_str());
    if (ids[i] == TeraMultiExt::kNone) fresh = true;
  }
  std::vector<uint32_t> phrases;
  if (scanner_ && scan_multi_words(whole.c_str(), &phrases) < 0)
    return ACE_ERROR("scan_multi_words(text)", -1, -1);
  ext_->set_shared_max_line(static_cast<int32_t>(whole.size()) + 1);
  ext_->set_shared_max_words(static_cast<int32_t>(words.size()));
  const std::string stored = std::string(1, separator) + whole;
  // A text added before is found among everything published, also after the writer's active
  // snapshot; a built record through the shortest list of its words.
  uint32_t existing =
      fresh ? TeraMultiExt::kNone : ext_->get_published_multiword_id(stored.c_str());
  const int64_t in_built = built && existing == TeraMultiExt::kNone
                               ? find_built_record(ids, whole, static_cast<int>(words.size()))
                               : 0;
  if (in_built > 0) existing = static_cast<uint32_t>(in_built);
  if (in_built < 0) {
    // No list to look in: the exact road decides.
    TeraResult* found = exact(
        whole.c_str(),
        MultiRecallOption::NO_GLOB | MultiRecallOption::DONT_RESOLVE | MultiRecallOption::NO_TEASER,
        reporter);
    if (!found) return ACE_ERROR("exact(text)", -1, -1);
    for (TeraCandGroup* g = found->groups; g && existing == TeraMultiExt::kNone; g = g->next) {
      if (g->qual != 255) continue;
      for (TeraCand* c = g->cands; c; c = c->next) {
        const uint32_t* r;
        if (c->get(&r) == 1 && r && c->string && whole == c->string) {
          existing = r[0];
          break;
        }
      }
    }
    delete found;
  }
  if (existing != TeraMultiExt::kNone) {
    if (ext_->update_info_handle(existing, record_id, infoHandle.get()) < 0)
      return ACE_ERROR("update_info_handle", -1, -1);
    for (uint32_t k : ids)
      if (ext_->update_fast_single(k, record_id, fastHits.get()) < 0)
        return ACE_ERROR("update_fast_single", -1, -1);
    for (uint32_t k : phrases)
      if (ext_->update_fast_single(k, record_id, fastHits.get()) < 0)
        return ACE_ERROR("update_fast_single(phrase)", -1, -1);
    return record_id;
  }
  for (size_t i = 0; i < keys.size(); ++i)
    if (ids[i] == TeraMultiExt::kNone) {
      // An earlier key of this record may have added the same text.
      ids[i] = ext_->get_published_singleword_id(keys[i].c_str());
      if (ids[i] == TeraMultiExt::kNone) ids[i] = ext_->append_singleword(keys[i].c_str());
      if (ids[i] == TeraMultiExt::kNone) return ACE_ERROR("append_singleword", -1, -1);
    }
  const uint32_t n =
      ext_->append_multiword(stored.c_str(), static_cast<uint16_t>(std::min(token_length, 0xFFFFu)),
                             record_id, infoHandle.get());
  if (n == TeraMultiExt::kNone) return ACE_ERROR("append_multiword", -1, -1);
  ids.insert(ids.end(), phrases.begin(), phrases.end());
  for (uint32_t k : ids) {
    if (ext_->update_single_info(k, n, singleHits.get()) < 0)
      return ACE_ERROR("update_single_info", -1, -1);
    if (ext_->update_fast_single(k, record_id, fastHits.get()) < 0)
      return ACE_ERROR("update_fast_single", -1, -1);
  }
  return record_id;
}
