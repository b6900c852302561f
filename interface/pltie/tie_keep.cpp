// Results that keep their index (tie_keep.h).

#include "interface/pltie/tie_keep.h"

#include <cstring>
#include <utility>

#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"

namespace {

// A result's query that keeps the object it came from: the inner query reads the index's map.
// Answers as the inner query does.
class KeptQuery : public TeraQuery {
 public:
  KeptQuery(TeraQuery* inner, std::shared_ptr<const void> owner)
      : owner_(std::move(owner)), inner_(TeraQueryRef::adopt(inner)) {}
  int is_empty() const override { return inner_->is_empty(); }
  int compare(const char* candidate) const override { return inner_->compare(candidate); }
  int compare(uint32_t id) const override { return inner_->compare(id); }
  const char* display(const char* candidate, AceAttach* arena) const override {
    return inner_->display(candidate, arena);
  }

 private:
  ~KeptQuery() override = default;
  // Declared first, so that the owner goes after the query that reads it.
  std::shared_ptr<const void> owner_;
  TeraQueryRef inner_;
};

}  // namespace

void tie_own_ids(TeraResult* result) {
  for (TeraCand& c : result->writable_cands()) {
    if (!c.infos || c.infos == &c.info || c.num <= 0) continue;
    auto* copy = result->arena.arena.alloc_array<uint32_t>(c.num);
    std::memcpy(copy, c.infos, static_cast<size_t>(c.num) * sizeof(uint32_t));
    c.infos = copy;
  }
}

void tie_keep_owner(TeraResult* result, std::shared_ptr<const void> owner) {
  if (!result->query) return;
  TeraQuery* inner = result->detach_query();
  result->add_query(new KeptQuery(inner, std::move(owner)), 1);
}
