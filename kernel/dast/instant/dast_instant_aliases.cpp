/*
 * Gives each pair of alias string and penalty one id and keeps the pairs in a file map shared
 * between processes, with tree as this process's copy. A string's position in stringIndex is also
 * its key in penaltyIDs, where its penalties and ids are stored in turn. Lookups go from the last
 * hit to the tree and then to the shared map, whose finds are remembered. Adding requires the
 * map's writer lock.
 */
#include "kernel/dast/instant/dast_instant_aliases.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"

namespace {

int compare_pair(const char* sa, int32_t pa, const char* sb, int32_t pb) {
  int c = std::strcmp(sa, sb);
  if (c != 0) return c;
  // The difference of two penalties overflows for far-apart values: compare instead.
  return pa < pb ? -1 : (pb < pa ? 1 : 0);
}

}  // namespace

int AliasEntry::compare(const AliasEntry& a, const AliasEntry& b) {
  return compare_pair(a.string, a.penalty, b.string, b.penalty);
}

// With a generator the text is copied through it before the base class gets it; a null alias is
// passed on as it is.
int DastAliasGenResult::add_alias(const char* alias, int32_t penalty) {
  const char* copy = generator_ && alias ? generator_->copy_string(alias) : alias;
  int n = DastAliasResult::add_alias(copy, penalty);
  aliases->alias_number = -1;
  aliases->frequency = -1;
  aliases->original = nullptr;
  return n;
}

bool InstantAliasSet::Less::operator()(const std::pair<std::string, int32_t>& a,
                                       const std::pair<std::string, int32_t>& b) const {
  return compare_pair(a.first.c_str(), a.second, b.first.c_str(), b.second) < 0;
}

InstantAliasSet::InstantAliasSet(AceFileMapMem* map) : mapMem(map) {
  make_parts();
}

InstantAliasSet::~InstantAliasSet() = default;

// Also serves load after a failure, replacing half-loaded parts with new ones. The cursor is set
// again because clearing the tree invalidates an iterator to any of its pairs.
void InstantAliasSet::make_parts() {
  stringIndex = std::make_unique<DastFileMapIndex>(mapMem, 0, kStep, nullptr);
  penaltyIDs = std::make_unique<AceInstMultiInfo>(mapMem, 0);
  tree.clear();
  cursor = tree.end();
}

int InstantAliasSet::create() {
  if (stringIndex->create() != 0) return ACE_ERROR("stringIndex.create()", -1, -1);
  if (penaltyIDs->create() != 0) return ACE_ERROR("penaltyIDs.create()", -1, -1);
  return 0;
}

int InstantAliasSet::get_pairs(uint32_t position, uint32_t** values, AceAttach* arena) {
  *values = nullptr;
  // Values are stored as penalty, id, penalty, id. Five values therefore count as 2 pairs, the
  // last penalty being ignored, and an error or an empty list counts as none.
  int n = penaltyIDs->get_forward(position, values, arena);
  // A writer that died between the two halves of a pair left a penalty without its id.
  return n > 0 ? n / 2 : 0;
}

int InstantAliasSet::load() {
  const char* failed = nullptr;
  if (stringIndex->load() != 0)
    failed = "stringIndex.load()";
  else if (penaltyIDs->load() != 0)
    failed = "penaltyIDs.load()";
  if (failed) {
    make_parts();
    return ACE_ERROR(failed, -1, -1);
  }
  uint32_t n = stringIndex->count();
  for (uint32_t k = 0; k < n; ++k) {
    // One arena per string frees its values at the end of each round; what is kept has been copied
    // into the tree.
    AceAttach local;
    std::string s = stringIndex->get_string(k, &local);
    uint32_t* values = nullptr;
    int pairs = get_pairs(k, &values, &local);
    for (int i = 0; i < pairs; ++i)
      if (values[2 * i + 1] != kNone)
        remember(s.c_str(), static_cast<int32_t>(values[2 * i]), values[2 * i + 1]);
  }
  cursor = tree.end();
  return 0;
}

InstantAliasSet::Tree::iterator InstantAliasSet::remember(const char* s, int32_t p, uint32_t id) {
  // The first pair recorded keeps its id: a repeat from a dead writer changes nothing.
  return tree.emplace(std::make_pair(std::string(s), p), id).first;
}

// An id of kNone marks a pair that was closed without a real id, so it is passed over even when
// its penalty fits.
uint32_t InstantAliasSet::shared_id(uint32_t position, int32_t p) {
  AceAttach local;
  uint32_t* values = nullptr;
  int pairs = get_pairs(position, &values, &local);
  for (int i = 0; i < pairs; ++i)
    if (static_cast<int32_t>(values[2 * i]) == p && values[2 * i + 1] != kNone)
      return values[2 * i + 1];
  return kNone;
}

uint32_t InstantAliasSet::getID(const char* s, int32_t p) {
  if (!s) return kNone;
  // A repeated question for the same pair is answered here without building a string for the tree
  // lookup.
  if (cursor != tree.end() && cursor->first.second == p && cursor->first.first == s)
    return cursor->second;
  auto found = tree.find(std::make_pair(std::string(s), p));
  if (found != tree.end()) {
    cursor = found;
    return found->second;
  }
  // Another process may have added the pair after this one attached.
  uint32_t position = stringIndex->search(s);
  uint32_t id = position == kNone ? kNone : shared_id(position, p);
  // A miss is not remembered, so the next call looks in the shared map again and can find a pair
  // added meanwhile.
  if (id == kNone) {
    cursor = tree.end();
    return kNone;
  }
  cursor = remember(s, p, id);
  return id;
}

// The string goes in first, then the penalty, then the id. Readers count whole pairs only, so a
// pair becomes visible with its last value.
int InstantAliasSet::addAlias(const char* s, int32_t p, uint32_t id) {
  if (!mapMem->holds_writer_lock())
    return ACE_ERROR("addAlias: mapMem->holds_writer_lock()", -1, -1);
  if (!s || id == kNone) return ACE_ERROR("s != nullptr && id != 0xFFFFFFFF", -1, -1);
  uint32_t k = stringIndex->search(s);
  if (k == kNone && (k = stringIndex->append(s, 0)) == kNone)
    return ACE_ERROR("stringIndex.append(s, 0)", -1, -1);
  // A penalty without its id (a dead writer's) is closed first, so the pairs stay aligned.
  int stored = penaltyIDs->get_size(k);
  // A lone penalty 7 becomes 7, kNone, and the new pair follows as the third and fourth value.
  // Without this the new penalty would be read as the id of the old one.
  if (stored > 0 && stored % 2 == 1 && penaltyIDs->append(k, kNone) != 0)
    return ACE_ERROR("penaltyIDs.append(k, none)", -1, -1);
  if (penaltyIDs->append(k, static_cast<uint32_t>(p)) != 0)
    return ACE_ERROR("penaltyIDs.append(k, p)", -1, -1);
  if (penaltyIDs->append(k, id) != 0) return ACE_ERROR("penaltyIDs.append(k, id)", -1, -1);
  auto at = tree.find(std::make_pair(std::string(s), p));
  if (at == tree.end())
    at = remember(s, p, id);
  else
    at->second = id;
  cursor = at;
  return 0;
}

// Two ids are involved: id belongs to the string, and c, which is returned, to the string with
// this penalty. If the string is unknown and the owner hands out 50 and 51, id is 50 and c is 51;
// asking again with the same penalty finds 51 through getID and takes no new id for the pair.
uint32_t InstantAliasSet::add_alias(DastInstantAliasOwner* owner, uint32_t entry, const char* s,
                                    int32_t p, AceReporter* rep) {
  if (!mapMem->holds_writer_lock())
    return ACE_ERROR("add_alias: mapMem->holds_writer_lock()", -1, kNone);
  if (!owner || !s) return ACE_ERROR("owner != nullptr && s != nullptr", -1, kNone);
  uint32_t id = owner->get_base_id(s);
  if (id == kNone && (id = owner->new_base_id(s)) == kNone)
    return ACE_ERROR("owner->new_base_id(s)", -1, kNone);
  uint32_t c = getID(s, p);
  bool fresh = c == kNone;
  if (fresh) {
    if ((c = owner->new_base_id(s)) == kNone) return ACE_ERROR("owner->new_base_id(s)", -1, kNone);
    if (addAlias(s, p, c) != 0) return ACE_ERROR("addAlias(s, p, c)", -1, kNone);
  }
  // A recurring pair is in the method's index already: inserting it again would only grow it.
  if (fresh && owner->has_method() && owner->add_method_item(id, s) < 0) {
    AceReporter* out = rep ? rep : AceReporter::use_default();
    out->printf("Field %s: Alias string '%s' couldn't be inserted to method.\n",
                owner->field_name() ? owner->field_name() : "", s);
  }
  // The link is made for a recurring pair as well, since each call may name another entry.
  if (owner->link_alias(entry, id, c, p) != 0)
    return ACE_ERROR("owner->link_alias(entry, id, c, p)", -1, kNone);
  return c;
}
