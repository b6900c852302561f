#pragma once
// The query object a full-text result carries: it scores nothing (every string 0) but shows a
// hit's document, as its stored text, a short teaser, the id alone, or a teaser with the
// matched query words between the prefix and postfix markers.
//
//   FulltextQuery* q = new FulltextQuery(&index, FulltextQuery::MARKED, "<b>", "</b>", 200);
//   q->add_query_word("quick");
//   q->add_matched_word("quick", 0, 255, false);
//   q->display("docs.bin#0000000000000", &arena);   // "... the <b>quick</b> fox ..."
//
// Without an index, or an index that keeps no plain texts, `display` gives its input back, as
// for a document without stored text.

#include <memory>

#include "kernel/tera/result/tera_query.h"

class DimeFulltext;
class TeraTeaser;

class FulltextQuery : public TeraQuery {
 public:
  enum Type : int { PLAIN = 0, TEASER = 1, ID = 2, MARKED = 3 };
  // Teaser length of the TEASER type.
  static constexpr int kShortTeaser = 1000;

  // `index` may be null (the query then shows nothing of its own).
  FulltextQuery(const DimeFulltext* index, int type, const char* prefix, const char* postfix,
                int teaser_length);
  ~FulltextQuery() override;

  int compare(const char*) const override { return 0; }
  int compare(uint32_t) const override { return 0; }
  // The document of the id string `candidate` as the type shows it, in `arena`.
  const char* display(const char* candidate, AceAttach* arena) const override;

  // A query word for the marks; its id.
  int add_query_word(const char* word);
  // A matched index word of query word `word_id` (MARKED only); a word with "|" counts up to
  // it, as an alias side.
  void add_matched_word(const char* word, int word_id, int quality, bool alias);

  int type() const { return type_; }
  const DimeFulltext* index() const { return index_; }
  const TeraTeaser* teaser() const { return teaser_.get(); }

 private:
  const DimeFulltext* index_;
  int type_;
  std::unique_ptr<TeraTeaser> teaser_;
};
