/*
 * Turns the in-memory flag model into dense numbers and bit columns. A shared `OffsetHelper`
 * carries the running flag and label counters through successive `compile` calls, so domains must
 * be compiled one after another with the same helper. `combinations_to_bits` then numbers a
 * domain's combinations and sets one bit per combination in each value's column; `fill_matrix` and
 * `get_info_lists` depend on those columns and numbers, so they come after it.
 */
#include "kernel/dime/flags/dime_flag_compile.h"

#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/flags/dime_flag_model.h"
#include "kernel/tera/store/tera_index.h"

void OffsetHelper::init(int num_labels, TeraIndex* names, AceBigTree<long long>* tree,
                        AceAttach* in_arena) {
  arena = in_arena;
  flag_names = names;
  name_tree = tree;
  label_names = arena->calloc_array<char*>(num_labels + 1);
  label_offsets = arena->calloc_array<int32_t>(num_labels + 1);
}

char* OffsetHelper::build_str(const char* text) {
  if (!prefix || !*prefix) return arena->attach(text);
  size_t p = std::strlen(prefix);
  size_t t = std::strlen(text);
  // The two extra bytes hold '=' and the terminator: a 6-character prefix and a 3-character text
  // take 11.
  auto* out = static_cast<char*>(arena->alloc(static_cast<int64_t>(p + t + 2)));
  std::memcpy(out, prefix, p);
  out[p] = '=';
  std::memcpy(out + p + 1, text, t + 1);
  return out;
}

int32_t OffsetHelper::enter_flag(const char* text) {
  int32_t offset = next_offset++;
  // The name table is built here, plain and unmapped: an update is never refused.
  if (flag_names) (void)flag_names->update(static_cast<uint32_t>(offset), text, 0);
  if (name_tree) {
    long long* slot = name_tree->insert(build_str(text));
    // The slot's former id becomes the link before it is overwritten. A name entered as 3 and
    // later as 9 leaves 9 in the tree and `same_name[9]` = 3, so `get_flag_ids` yields 9, 3 and
    // stops at 0.
    if (same_name.size() <= static_cast<size_t>(offset)) same_name.resize(offset + 1, 0);
    same_name[offset] = static_cast<int32_t>(*slot);
    *slot = offset;
  }
  return offset;
}

int OffsetHelper::get_flag_ids(const char* name, std::vector<int32_t>* ids) {
  ids->clear();
  if (!name_tree) return 0;
  long long* slot = name_tree->search(name);
  for (int32_t id = slot ? static_cast<int32_t>(*slot) : 0; id > 0;
       id = static_cast<size_t>(id) < same_name.size() ? same_name[id] : 0)
    ids->push_back(id);
  return static_cast<int>(ids->size());
}

int FlagDomain::compile(OffsetHelper* helper) {
  int rc = check_label_count(AceReporter::use_default());
  if (rc < 0) return ACE_ERROR("rc", rc, -1);
  offset = helper->next_offset;
  helper->domain_base = helper->next_offset;
  labels.for_each([helper](FlagLabel* l) {
    int32_t index = helper->next_label;
    char* copy = helper->arena->attach(l->name);
    helper->label_names[index] = l->implicit ? nullptr : copy;
    helper->prefix = l->implicit ? nullptr : copy;
    helper->label_offsets[index] = helper->next_offset;
    l->id = index;
    if (l->highest_bit >= 0) {
      // Bits without a value object still use up an id, which keeps bit b at the label's first id
      // + b; highest bit 2 takes three ids.
      for (int b = 0; b <= l->highest_bit; ++b) {
        char text[16];
        std::snprintf(text, sizeof text, "B%02i", b);
        int32_t flag = helper->enter_flag(text);
        if (FlagValue* v = l->find_value_named(text)) v->id = flag - helper->domain_base;
      }
    } else {
      l->for_each_value([helper](FlagValue* v) {
        v->id = helper->enter_flag(v->name) - helper->domain_base;
        return 0;
      });
    }
    ++helper->next_label;
    return 0;
  });
  // Closes the last label's range. The next domain's first label writes the same number into this
  // entry.
  helper->label_offsets[helper->next_label] = helper->next_offset;
  helper->prefix = nullptr;
  return 0;
}

int FlagDomain::combinations_to_bits() {
  // Must precede the count: `combinations` does not include chains still in the intake.
  order_combinations();
  int words = (combinations.count + 63) / 64;
  labels.for_each([words](FlagLabel* l) {
    return l->for_each_value([words](FlagValue* v) {
      v->bits.reset(words ? new uint64_t[words]() : nullptr);
      return 0;
    });
  });
  int32_t next = 0;
  combinations.for_each([&next](FlagRef* head) {
    int32_t id = next++;
    for (FlagRef* r = head; r; r = r->next) {
      r->id = id;
      // Combination 70 sets bit 6 of word 1.
      r->value->bits[id / 64] |= uint64_t{1} << (id % 64);
    }
    return 0;
  });
  return words;
}

int FlagDomain::fill_matrix(TeraCount* count) {
  int sum = 0;
  int rc = labels.for_each([count, &sum](FlagLabel* l) {
    return l->for_each_value([count, &sum](FlagValue* v) {
      // Null when the domain has no combinations.
      if (!v->bits) return 0;
      int r = count->set_flags_vertical(v->id, v->bits.get());
      if (r < 0) return ACE_ERROR("count->set_flags_vertical(v->id, v->bits)", r, -1);
      sum += r;
      return 0;
    });
  });
  return rc < 0 ? -1 : sum;
}

int FlagDomain::get_info_lists(AceBulk::List** lists) {
  order_combinations();
  combinations.for_each([lists](FlagRef* head) {
    // Hands out the combination's own list, not a copy; `lists` needs a place for every
    // combination id.
    lists[head->id] = head->records;
    return 0;
  });
  return 0;
}
