/*
 * Converts between token strings and their ranks, and lists the stored entries, using just the
 * accessors of the automaton interface. Lookup adds the counters along a path and get_entry_tokens
 * subtracts them along the same route, so the two are inverses. The cursor does the same sum
 * during a depth-first walk on its own stack, and AutoReader drives a cursor and joins each path
 * to its ids. A state is tested for being a literal position before its slot is read, because a
 * literal index is no slot index.
 */
#include "kernel/tera/index/tera_auto_data_interface.h"

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// The rank walk shared by the text and the token-string lookups: `next()` gives the next token,
// 0 at the end. Sums in 32 bits without sign, so a damaged counter cannot overflow an int.
// Steps through the flat accessors: a recall proves many of its answers by this walk.
template <class Next>
int rank_of(const TeraAutoDataInterface& data, Next&& next) {
  // Result 0 stands for every miss as well as for the empty string, so callers cannot tell these
  // apart.
  if (data.get_num_paths() <= 0) return 0;
  uint32_t s = 0;
  uint32_t sum = 0;
  for (int t; (t = next()) != 0;) {
    if (data.sequence_at(s)) {
      // A literal step has one possible token and adds no counter; seq_token also moves s on to
      // the following state.
      if (data.seq_token(&s) != t) return 0;
      continue;
    }
    const TeraAutoTrans* tr = data.transition(s, t);
    if (!tr) return 0;
    // Counters 2, 0 and 1 along the path give rank 3.
    sum += static_cast<uint32_t>(data.counter_of(tr));
    s = tr->nextState;
  }
  // A prefix is no entry: with just "car" stored, "ca" ends here on a state that is not final.
  if (data.sequence_at(s) || !data.is_final(s)) return 0;
  return static_cast<int>(sum);
}

}  // namespace

const TeraMap* TeraAutoDataInterface::text_map() const {
  return map ? map : TeraMap::get_ident_map();
}

int TeraAutoDataInterface::get_path_index(const char* text) const {
  if (!text) return 0;
  TeraScan scan(text_map(), text, true);
  return rank_of(*this, [&scan] { return scan.get_next_token(); });
}

int TeraAutoDataInterface::get_token_path_index(const unsigned char* tokens) const {
  if (!tokens) return 0;
  // The pointer stays on the terminating 0, so nothing behind it is read.
  return rank_of(*this, [&tokens] { return *tokens ? static_cast<int>(*tokens++) : 0; });
}

bool TeraAutoDataInterface::get_entry_tokens(int path, std::string* out) const {
  out->clear();
  if (path < 0 || path >= get_num_paths()) return false;
  const size_t longest = static_cast<size_t>(get_longest_path());
  uint32_t s = 0;
  // c is the part of the rank still to be used up by the steps ahead.
  uint32_t c = static_cast<uint32_t>(path);
  // Every step appends one token, so a walk longer than the longest path is a broken
  // automaton (a cycle or counters that never reach the rank).
  while (out->size() <= longest) {
    if (is_sequence(s)) {
      out->push_back(static_cast<char>(seq_token(&s)));
      continue;
    }
    const TeraAutoTrans* slot = get_base(s);
    int t = slot->token;
    if (t == 0) {
      // The path ends here only when the rank is used up; a remainder belongs to a longer entry
      // through this state.
      if (c == 0) return true;
      t = slot->nextToken;
    }
    // A state is named by one of its own slots, so taking off that slot's token gives the origin.
    const uint32_t origin = s - slot->token;
    uint32_t value = 0;
    const TeraAutoTrans* chosen = rank_step(
        t, c, [&](int k) { return get_base(origin + static_cast<uint32_t>(k)); },
        [&](const TeraAutoTrans* tr) { return static_cast<uint32_t>(get_index(tr)); }, &value);
    if (!chosen) return false;
    out->push_back(static_cast<char>(chosen->token));
    c -= value;
    s = chosen->nextState;
    // Checked before the next round reads the slot at s.
    if (!is_state(s)) return false;
  }
  out->clear();
  return false;
}

char* TeraAutoDataInterface::get_entry(int path, AceAttach* arena) const {
  std::string tokens;
  if (!get_entry_tokens(path, &tokens)) return nullptr;
  return text_map()->convert_reverse(reinterpret_cast<const unsigned char*>(tokens.c_str()), arena);
}

// ---------------------------------------------------------------------------------------------

TeraAutoPathCursor::TeraAutoPathCursor(const TeraAutoDataInterface* data) : data_(data) {}

// A max_depth from 0 to the longest path prunes silently; a negative or larger one leaves the
// longest path as limit, and exceeding that is an error. With longest 10, a depth of 4 prunes at
// 4, while 20 makes an eleventh token fail.
void TeraAutoPathCursor::start(uint32_t from, int start_path, int max_depth) {
  stack_.clear();
  tokens.clear();
  pending_ = false;
  limit_ = data_ ? data_->get_longest_path() : 0;
  bounded_ = max_depth >= 0 && max_depth <= limit_;
  if (bounded_) limit_ = max_depth;
  if (!data_ || data_->get_num_paths() <= 0 || !data_->is_state(from)) return;
  stack_.push_back({from, 0, start_path});
  // The start state may itself end an entry; it is held back so that the first next() reports it.
  if (!data_->is_sequence(from) && data_->is_final(from)) {
    pending_ = true;
    state = from;
    path = start_path;
    end_value = data_->get_base(from)->nextState;
  }
}

// Reports an entry before its extensions, "car" before "cart". Gives 1 with the public fields set,
// 0 at the end, -1 for a broken automaton.
int TeraAutoPathCursor::next() {
  if (pending_) {
    pending_ = false;
    return 1;
  }
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (bounded_ && static_cast<int64_t>(tokens.size()) >= limit_) {
      stack_.pop_back();
      // The start frame added no token, so the stack holds one frame more than there are tokens.
      if (!stack_.empty()) tokens.pop_back();
      continue;
    }
    int t;
    uint32_t target;
    int target_path;
    if (data_->is_sequence(f.state)) {
      // For a literal state slot is just a visited flag, as there is a single way on.
      if (f.slot) {
        stack_.pop_back();
        if (!stack_.empty()) tokens.pop_back();
        continue;
      }
      f.slot = 1;
      target = f.state;
      t = data_->seq_token(&target);
      target_path = f.path;
    } else {
      t = f.slot ? data_->get_base(f.slot)->nextToken : data_->first_token(f.state);
      if (!t) {
        stack_.pop_back();
        if (!stack_.empty()) tokens.pop_back();
        continue;
      }
      // Stored before the push, so that the walk resumes at the next sibling once the subtree is
      // done.
      f.slot = data_->origin_of(f.state) + static_cast<uint32_t>(t);
      const TeraAutoTrans* tr = data_->get_base(f.slot);
      if (tr->token != t) return -1;
      target = tr->nextState;
      target_path = static_cast<int>(static_cast<uint32_t>(f.path) +
                                     static_cast<uint32_t>(data_->get_index(tr)));
    }
    // Bounded walks were already cut above, so the length test stops unbounded ones, such as a
    // cycle.
    if (static_cast<int64_t>(tokens.size()) >= limit_ || !data_->is_state(target)) {
      stack_.clear();
      return -1;
    }
    tokens.push_back(static_cast<char>(t));
    stack_.push_back({target, 0, target_path});
    if (!data_->is_sequence(target) && data_->is_final(target)) {
      state = target;
      path = target_path;
      end_value = data_->get_base(target)->nextState;
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------

AutoReader::AutoReader(const TeraAutoDataInterface* data, const AceIdMap* info)
    : data_(data), info_(info), cursor_(data), arena_(std::make_unique<AceAttach>()) {
  rewind();
}

AutoReader::~AutoReader() = default;

int AutoReader::rewind() {
  line_ = 0;
  path_ = 0;
  ids_ = nullptr;
  num_ids_ = 0;
  id_pos_ = 0;
  current_ = nullptr;
  arena_->release();
  cursor_.start(0, 0);
  // The root ends the empty path, which is no entry.
  // A broken automaton fails the first get_line, which walks on from here.
  if (data_ && data_->get_num_paths() > 0) (void)cursor_.next();
  return 0;
}

// Counts paths, not lines: three entries with two ids each give 4, the empty path included, but
// six lines.
long long AutoReader::get_estimate() {
  return data_ ? data_->get_num_paths() : 0;
}

int AutoReader::get_line(const char** string, uint32_t* info, long long* position) {
  int path;
  return get_line(string, info, &path, position);
}

// Gives one line per id, repeating string and path; the string lives until the next entry is
// reached.
int AutoReader::get_line(const char** string, uint32_t* info, int* path, long long* position) {
  ++line_;
  if (position) *position = line_;
  if (id_pos_ < num_ids_) {
    *string = current_;
    *info = ids_[id_pos_++];
    *path = path_;
    return 1;
  }
  // The end and a broken automaton both finish the reading with 0.
  if (cursor_.next() <= 0) return 0;
  path_ = cursor_.path;
  arena_->release();
  current_ = data_->text_map()->convert_reverse(
      reinterpret_cast<const unsigned char*>(cursor_.tokens.c_str()), arena_.get());
  num_ids_ = info_ ? info_->get_array(static_cast<uint32_t>(path_), &ids_) : 0;
  id_pos_ = 0;
  if (num_ids_ > 0) {
    *info = ids_[id_pos_++];
  } else {
    // An entry without ids still gives one line, with the line number as its info.
    num_ids_ = 0;
    *info = static_cast<uint32_t>(line_);
  }
  *string = current_;
  *path = path_;
  return 1;
}
