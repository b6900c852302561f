/*
 * Turns the id of a hit into what the user sees: `display` fetches the document's stored text from
 * the index and shows it in the form the type asks for, as a whole or cut by the teaser object.
 * The MARKED teaser works with words registered through `add_query_word` and `add_matched_word`,
 * so these calls come before `display`.
 */
#include "kernel/dime/fulltext/dime_fulltext_display.h"

#include <cstring>
#include <string>

#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "kernel/tera/scan/tera_teaser.h"

FulltextQuery::FulltextQuery(const DimeFulltext* index, int type, const char* prefix,
                             const char* postfix, int teaser_length)
    : index_(index), type_(type) {
  if (index_)
    teaser_ = std::make_unique<TeraTeaser>(index_->single_index().get_map(), prefix, postfix,
                                           teaser_length);
}

FulltextQuery::~FulltextQuery() = default;

const char* FulltextQuery::display(const char* candidate, AceAttach* arena) const {
  // `teaser_` exists whenever `index_` does, so the cases below use it without a test.
  if (!index_ || !(index_->flags() & DimeFulltext::kPlainTexts) || !candidate) return candidate;
  TimerScope timer("TEASER_GENERATION");
  const char* text = index_->get_plain_text(candidate, arena);
  if (!text) return candidate;
  switch (type_) {
    case PLAIN:
      return text;
    case TEASER:
      return teaser_->clip(text, arena, kShortTeaser);
    case MARKED:
      return teaser_->generate(text, arena, false, false, -1);
    default:
      return candidate;
  }
}

int FulltextQuery::add_query_word(const char* word) {
  return teaser_ ? teaser_->add_query_word(word) : -1;
}

void FulltextQuery::add_matched_word(const char* word, int word_id, int quality, bool alias) {
  if (type_ != MARKED || !teaser_ || !word) return;
  // A match on "quick|fast" is registered as "quick" and as an alias, whatever `alias` says.
  if (const char* bar = std::strchr(word, '|')) {
    std::string cut(word, bar);
    teaser_->add_match(cut.c_str(), word_id, quality, true);
    return;
  }
  teaser_->add_match(word, word_id, quality, alias);
}
