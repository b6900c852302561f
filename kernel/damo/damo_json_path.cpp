// The JMESPath compiler (a lexer and a Pratt parser into a tree of nodes) and the evaluator
// over that tree. Binding powers decide how far a projection reaches: everything binding
// tighter than a comparison (dots, brackets, filters) continues it, a pipe ends it.

#include "kernel/damo/internal/damo_json_path.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"

using Json = DamoJsonValue;

namespace {

// Evaluation returns pointers, so the three constant results live here for the whole program.
// Handing out their addresses needs neither a copy nor a place in the scratch.
const Json kNull;
const Json kTrue(true);
const Json kFalse(false);

// The bracket forms [] and [? are tokens of their own, so the parser tells a flatten or a filter
// from an index without looking ahead. kEof always closes the token list.
enum class Tok {
  kEof,
  kIdent,
  kQuotedIdent,
  kLiteral,
  kNumber,
  kDot,
  kStar,
  kFlatten,
  kFilter,
  kLBracket,
  kRBracket,
  kLBrace,
  kRBrace,
  kLParen,
  kRParen,
  kComma,
  kColon,
  kPipe,
  kOr,
  kAnd,
  kNot,
  kExpref,
  kCurrent,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe
};

// Only the member that suits the type is filled: text for both identifier kinds, literal for JSON
// literals and raw strings, number for kNumber. pos is the byte offset of the token's first
// character, counted from 0, and serves error messages.
struct Token {
  Tok type = Tok::kEof;
  size_t pos = 0;
  std::string text;  // identifier names
  Json literal;      // literals and raw strings
  long long number = 0;
};

// How tightly a token binds to what stands on its left.
int binding_power(Tok t) {
  // A higher number binds tighter. In a || b && c, the right side of || is parsed with 2 and &&
  // has 3, so b && c is grouped first. Tokens in the default branch, such as ')', ',' and the end,
  // give 0 and so stop every expression.
  switch (t) {
    case Tok::kPipe:
      return 1;
    case Tok::kOr:
      return 2;
    case Tok::kAnd:
      return 3;
    case Tok::kEq:
    case Tok::kNe:
    case Tok::kLt:
    case Tok::kLe:
    case Tok::kGt:
    case Tok::kGe:
      return 5;
    case Tok::kFlatten:
      return 9;
    case Tok::kStar:
      return 20;
    case Tok::kFilter:
      return 21;
    case Tok::kDot:
      return 40;
    case Tok::kNot:
      return 45;
    case Tok::kLBrace:
      return 50;
    case Tok::kLBracket:
      return 55;
    case Tok::kLParen:
      return 60;
    default:
      return 0;
  }
}

// Being noreturn, it can end a switch branch or a function that returns a value without a return
// statement after it.
[[noreturn]] void syntax(const char* expr, size_t pos, const char* what) {
  throw AceException(DamoJsonPath::kSyntaxError, "%s at position %zu of '%s'", what, pos, expr);
}

// Turns the text into tokens in one pass. p_ is the read position shared by all helpers: each is
// entered with p_ on the token's first byte and leaves it just past the last one. The text must
// end in NUL, which is the only end test.
class Lexer {
 public:
  explicit Lexer(const char* expr) : expr_(expr), p_(expr) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      while (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r') ++p_;
      Token t;
      t.pos = static_cast<size_t>(p_ - expr_);
      char c = *p_;
      if (c == '\0') {
        // The end token is stored too. The parser relies on a last kEof token and therefore never
        // tests for an empty list.
        out.push_back(t);
        return out;
      }
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        const char* s = p_;
        while (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_') ++p_;
        t.type = Tok::kIdent;
        t.text.assign(s, p_);
      } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
        // A minus sign is always the start of a number, since the language has no subtraction. In
        // [-1] the lexer yields one kNumber token with the value -1.
        number(&t);
      } else if (c == '"') {
        quoted_identifier(&t);
      } else if (c == '\'') {
        raw_string(&t);
      } else if (c == '`') {
        literal(&t);
      } else {
        punctuation(&t);
      }
      out.push_back(std::move(t));
    }
  }

 private:
  void number(Token* t) {
    const char* s = p_;
    if (*p_ == '-') ++p_;
    if (!std::isdigit(static_cast<unsigned char>(*p_)))
      syntax(expr_, t->pos, "A digit must follow '-'");
    while (std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
    // strtoll reports an overflow only through errno, which must be cleared first or an older
    // ERANGE would reject a valid number. strtoll finds the end of the digits by itself, at the
    // same byte where p_ already stands.
    errno = 0;
    long long v = std::strtoll(s, nullptr, 10);
    if (errno == ERANGE) syntax(expr_, t->pos, "Number out of range");
    t->type = Tok::kNumber;
    t->number = v;
  }

  // Text up to the closing `quote`, a backslash keeping the next byte with it.
  std::string delimited(char quote, size_t pos, const char* unclosed) {
    // Steps over the opening quote. Backslashes stay in the returned body, because each caller has
    // its own escape rules.
    const char* s = ++p_;
    while (*p_ && *p_ != quote) p_ += (*p_ == '\\' && p_[1]) ? 2 : 1;
    // The loop stops at the NUL at the latest: a backslash right before it moves p_ by one byte,
    // not two. An unclosed text therefore ends up here instead of being read beyond its end.
    if (*p_ != quote) syntax(expr_, pos, unclosed);
    std::string body(s, p_);
    ++p_;
    return body;
  }

  void quoted_identifier(Token* t) {
    std::string body = delimited('"', t->pos, "Unclosed quoted identifier");
    std::string json = "\"" + body + "\"";
    try {
      t->text = damo_json_parse(json.data(), json.size()).get<std::string>();
    } catch (const AceException&) {
      syntax(expr_, t->pos, "Invalid escape in quoted identifier");
    }
    t->type = Tok::kQuotedIdent;
  }

  void raw_string(Token* t) {
    std::string body = delimited('\'', t->pos, "Unclosed raw string");
    std::string text;
    // The text 'it\'s' becomes it's, while 'a\nb' keeps its backslash and the letter n, because
    // raw strings know no other escape.
    for (size_t i = 0; i < body.size(); ++i) {
      // Only \' is an escape; any other backslash stays.
      if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
      text += body[i];
    }
    t->type = Tok::kLiteral;
    t->literal = Json(std::move(text));
  }

  void literal(Token* t) {
    std::string body = delimited('`', t->pos, "Unclosed JSON literal");
    std::string json;
    for (size_t i = 0; i < body.size(); ++i) {
      // Only the backslash that protects the delimiter is dropped. All other escapes must reach
      // the JSON parser untouched, as they belong to the JSON text.
      if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '`') ++i;
      json += body[i];
    }
    try {
      t->literal = damo_json_parse(json.data(), json.size());
    } catch (const AceException&) {
      syntax(expr_, t->pos, "Invalid JSON literal");
    }
    t->type = Tok::kLiteral;
  }

  void punctuation(Token* t) {
    char c = *p_++;
    // Consumes the next byte only when it matches, so the longer operator is tried first and a
    // single character is left for the next token otherwise.
    auto next_is = [this](char n) {
      if (*p_ != n) return false;
      ++p_;
      return true;
    };
    switch (c) {
      case '.':
        t->type = Tok::kDot;
        return;
      case '*':
        t->type = Tok::kStar;
        return;
      case ']':
        t->type = Tok::kRBracket;
        return;
      case '{':
        t->type = Tok::kLBrace;
        return;
      case '}':
        t->type = Tok::kRBrace;
        return;
      case '(':
        t->type = Tok::kLParen;
        return;
      case ')':
        t->type = Tok::kRParen;
        return;
      case ',':
        t->type = Tok::kComma;
        return;
      case ':':
        t->type = Tok::kColon;
        return;
      case '@':
        t->type = Tok::kCurrent;
        return;
      case '[':
        // The second test runs only when the first failed and consumed nothing. The characters
        // must touch: "[ ]" with a blank gives two separate bracket tokens and no flatten.
        t->type = next_is(']') ? Tok::kFlatten : next_is('?') ? Tok::kFilter : Tok::kLBracket;
        return;
      case '|':
        t->type = next_is('|') ? Tok::kOr : Tok::kPipe;
        return;
      case '&':
        t->type = next_is('&') ? Tok::kAnd : Tok::kExpref;
        return;
      case '!':
        t->type = next_is('=') ? Tok::kNe : Tok::kNot;
        return;
      case '<':
        t->type = next_is('=') ? Tok::kLe : Tok::kLt;
        return;
      case '>':
        t->type = next_is('=') ? Tok::kGe : Tok::kGt;
        return;
      case '=':
        if (next_is('=')) {
          t->type = Tok::kEq;
          return;
        }
        syntax(expr_, t->pos, "Expected '=='");
      default:
        syntax(expr_, t->pos, "Unknown character");
    }
  }

  const char* expr_;
  const char* p_;
};

// The kind decides what the children mean. Binary kinds hold left and right; projections hold the
// base in kids[0] and what is applied to each element in kids[1]; a filter projection adds its
// condition as kids[2].
enum class Kind {
  kIdentity,
  kField,
  kSubexpression,
  kIndex,
  kSlice,
  kProjection,
  kValueProjection,
  kFilterProjection,
  kFlatten,
  kLiteral,
  kPipe,
  kOr,
  kAnd,
  kNot,
  kCompare,
  kMultiList,
  kMultiHash,
  kFunction,
  kExpref
};

struct FunctionDef;

}  // namespace

// One node of the compiled tree, which evaluation only reads. It stands between the two unnamed
// namespaces because it is a nested type of DamoJsonPath, and it needs only the forward
// declaration of FunctionDef for its pointer.
struct DamoJsonPath::Node {
  Kind kind = Kind::kIdentity;
  std::vector<std::unique_ptr<Node>> kids;
  std::string name;  // field name, hash key list below, comparison operator
  // Runs parallel to kids in a kMultiHash node: keys[i] names the value that kids[i] computes.
  std::vector<std::string> keys;
  Json literal;
  long long index = 0;
  // Slots 0, 1 and 2 are start, stop and step of a slice. has tells a written value from an
  // omitted one, whose default depends on the sign of the step.
  bool has[3] = {false, false, false};
  long long slice[3] = {0, 0, 0};
  Tok op = Tok::kEof;
  bool quoted = false;
  int height = 1;  // levels of the subtree: bounds the recursion of evaluation and destruction

  // The height must be read before the move, which leaves kid null. Children are added only
  // through here, otherwise height would be too small and the parser's nesting limit would not
  // hold.
  void adopt(std::unique_ptr<Node> kid) {
    height = std::max(height, kid->height + 1);
    kids.push_back(std::move(kid));
  }
  const FunctionDef* function = nullptr;
};

namespace {

using Node = DamoJsonPath::Node;
using NodePtr = std::unique_ptr<Node>;

NodePtr make(Kind kind) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  return n;
}

// The first child is required, later ones may be null and are then left out. The evaluator indexes
// kids without checking, so callers pass an identity node where a child has nothing to do.
NodePtr make(Kind kind, NodePtr a, NodePtr b = nullptr, NodePtr c = nullptr) {
  NodePtr n = make(kind);
  n->adopt(std::move(a));
  if (b) n->adopt(std::move(b));
  if (c) n->adopt(std::move(c));
  return n;
}

// ---- functions

struct Arg {
  // Exactly one of the two pointers is set: value for an argument already evaluated, ref for one
  // passed as &expression, which the function evaluates itself for each element.
  const Json* value;
  const Node* ref;  // set for an expression reference
};

class Evaluator;
using Impl = const Json* (*)(Evaluator&, const std::vector<Arg>&);

// An implementation indexes its arguments without checking their number. It may do so because the
// parser has compared the count with min_args and max_args before a node is built.
struct FunctionDef {
  const char* name;
  int min_args;
  int max_args;  // -1: any number
  Impl impl;
};

const FunctionDef* find_function(const std::string& name);

// ---- parser

class Parser {
 public:
  Parser(const char* expr, std::vector<Token> tokens) : expr_(expr), tokens_(std::move(tokens)) {}

  // Parsing stops at the first token that cannot continue the expression. In "a b" that is b, so a
  // leftover token is reported here rather than ignored.
  NodePtr run() {
    NodePtr n = expression(0);
    if (cur().type != Tok::kEof) fail("Unexpected token");
    return n;
  }

 private:
  const Token& cur() const { return tokens_[at_]; }
  // Looking beyond the end gives the closing kEof token instead of reading outside the list.
  Tok peek(size_t k) const {
    size_t i = std::min(at_ + k, tokens_.size() - 1);
    return tokens_[i].type;
  }
  // The returned reference stays valid during nested parsing, as tokens_ does not change after
  // construction; led relies on this when it reads t after parsing the right side. On the last
  // token the position stays put.
  const Token& advance() {
    const Token& t = tokens_[at_];
    if (at_ + 1 < tokens_.size()) ++at_;
    return t;
  }
  [[noreturn]] void fail(const char* what) const { syntax(expr_, cur().pos, what); }
  void match(Tok t, const char* what) {
    if (cur().type != t) fail(what);
    advance();
  }

  // Parses one operand and then takes operators as long as they bind tighter than rbp. The test is
  // strict, which makes equal operators group to the left: in a || b || c the right side of the
  // first || is parsed with 2, meets another 2 and returns b, so the result is (a || b) || c.
  NodePtr expression(int rbp) {
    // Counts the recursion of the parser itself, for instance through nested parentheses. The
    // counter is lowered only on the normal return; after an exception the parser is discarded.
    if (++depth_ > DamoJsonPath::kMaxNesting) fail("Expression nested too deeply");
    const Token& t = advance();
    NodePtr left = nud(t);
    while (rbp < binding_power(cur().type)) {
      const Token& u = advance();
      left = led(u, std::move(left));
      // Chains such as a.b.c... grow the tree without recursing here.
      if (left->height > DamoJsonPath::kMaxNesting) fail("Expression nested too deeply");
    }
    --depth_;
    return left;
  }

  // Handles a token that begins an expression, with nothing on its left. Forms that need a base,
  // such as [0] or *, get an identity node and so apply to the current value.
  NodePtr nud(const Token& t) {
    switch (t.type) {
      case Tok::kLiteral: {
        NodePtr n = make(Kind::kLiteral);
        n->literal = t.literal;
        return n;
      }
      case Tok::kIdent:
      case Tok::kQuotedIdent: {
        NodePtr n = make(Kind::kField);
        n->name = t.text;
        n->quoted = t.type == Tok::kQuotedIdent;
        if (n->quoted && cur().type == Tok::kLParen)
          fail("A quoted identifier cannot name a function");
        return n;
      }
      case Tok::kStar:
        return make(Kind::kValueProjection, make(Kind::kIdentity),
                    projection_rhs(binding_power(Tok::kStar)));
      case Tok::kFilter:
        return filter(make(Kind::kIdentity));
      case Tok::kLBrace:
        return multi_hash();
      // Parentheses leave no node, but the ')' ends a projection inside them. (a[*].b)[0] takes
      // the first of the collected values, whereas a[*].b[0] indexes every single b.
      case Tok::kLParen: {
        NodePtr n = expression(0);
        match(Tok::kRParen, "Expected ')'");
        return n;
      }
      case Tok::kFlatten:
        return make(Kind::kProjection, make(Kind::kFlatten, make(Kind::kIdentity)),
                    projection_rhs(binding_power(Tok::kFlatten)));
      // The operand is parsed with the high power of '!', so a comparison stays outside: !a == b
      // compares the negated a with b.
      case Tok::kNot:
        return make(Kind::kNot, expression(binding_power(Tok::kNot)));
      case Tok::kLBracket:
        if (cur().type == Tok::kNumber || cur().type == Tok::kColon)
          return project_if_slice(make(Kind::kIdentity), index_expression());
        // Both tokens are checked, since a star may also begin the first entry of a list, as in
        // [*.a, b]. That form falls through to multi_list.
        if (cur().type == Tok::kStar && peek(1) == Tok::kRBracket) {
          advance();
          advance();
          return make(Kind::kProjection, make(Kind::kIdentity),
                      projection_rhs(binding_power(Tok::kStar)));
        }
        return multi_list();
      case Tok::kCurrent:
        return make(Kind::kIdentity);
      // The power of & is 0, so the reference takes in everything up to the next ',' or ')'. In
      // sort_by(x, &a || b) the whole a || b is the key expression.
      case Tok::kExpref:
        return make(Kind::kExpref, expression(binding_power(Tok::kExpref)));
      case Tok::kEof:
        syntax(expr_, t.pos, "Unexpected end of expression");
      default:
        syntax(expr_, t.pos, "Unexpected token");
    }
  }

  // Handles a token that continues the expression already parsed in left and makes left a child of
  // the new node. Tokens that have a binding power but no meaning after an operand, such as '!' or
  // '{', end in the syntax error below.
  NodePtr led(const Token& t, NodePtr left) {
    switch (t.type) {
      case Tok::kDot:
        if (cur().type != Tok::kStar)
          return make(Kind::kSubexpression, std::move(left), dot_rhs(binding_power(Tok::kDot)));
        advance();
        return make(Kind::kValueProjection, std::move(left),
                    projection_rhs(binding_power(Tok::kDot)));
      case Tok::kPipe:
        return make(Kind::kPipe, std::move(left), expression(binding_power(Tok::kPipe)));
      case Tok::kOr:
        return make(Kind::kOr, std::move(left), expression(binding_power(Tok::kOr)));
      case Tok::kAnd:
        return make(Kind::kAnd, std::move(left), expression(binding_power(Tok::kAnd)));
      case Tok::kLParen:
        return function(t, std::move(left));
      case Tok::kFilter:
        return filter(std::move(left));
      case Tok::kEq:
      case Tok::kNe:
      case Tok::kLt:
      case Tok::kLe:
      case Tok::kGt:
      case Tok::kGe: {
        NodePtr n = make(Kind::kCompare, std::move(left), expression(binding_power(t.type)));
        n->op = t.type;
        return n;
      }
      case Tok::kFlatten:
        // The flatten itself becomes the base of a projection, so in a[].b the lists are first
        // joined and b is then taken from each element of the joined list.
        return make(Kind::kProjection, make(Kind::kFlatten, std::move(left)),
                    projection_rhs(binding_power(Tok::kFlatten)));
      case Tok::kLBracket:
        if (cur().type == Tok::kNumber || cur().type == Tok::kColon)
          return project_if_slice(std::move(left), index_expression());
        // After an operand a bracket may hold only a star, a number or a slice. A list of
        // expressions needs a dot before it, as in a.[b, c].
        match(Tok::kStar, "Expected '*', a number or ':'");
        match(Tok::kRBracket, "Expected ']'");
        return make(Kind::kProjection, std::move(left), projection_rhs(binding_power(Tok::kStar)));
      default:
        syntax(expr_, t.pos, "Unexpected token");
    }
  }

  // Called when '(' follows an operand. The name is resolved and the arguments are counted here,
  // so an unknown function or a wrong count fails at compile time and not once per record.
  NodePtr function(const Token& t, NodePtr left) {
    // The name was parsed as an ordinary field node and is turned into a function only now. Any
    // other operand before '(' is refused.
    if (left->kind != Kind::kField || left->quoted) syntax(expr_, t.pos, "Invalid function name");
    const FunctionDef* def = find_function(left->name);
    if (!def)
      throw AceException(DamoJsonPath::kUnknownFunction, "%s() at position %zu of '%s'",
                         left->name.c_str(), t.pos, expr_);
    NodePtr n = make(Kind::kFunction);
    n->name = left->name;
    n->function = def;
    while (cur().type != Tok::kRParen) {
      n->adopt(expression(0));
      if (cur().type == Tok::kComma) {
        advance();
        if (cur().type == Tok::kRParen) fail("Expected an argument after ','");
      } else if (cur().type != Tok::kRParen) {
        fail("Expected ',' or ')'");
      }
    }
    advance();
    int count = static_cast<int>(n->kids.size());
    if (count < def->min_args || (def->max_args >= 0 && count > def->max_args))
      throw AceException(DamoJsonPath::kInvalidArity, "%s() takes %s%d argument(s), got %d",
                         def->name, def->max_args < 0 ? "at least " : "", def->min_args, count);
    return n;
  }

  // Entered after [? has been consumed. The condition is parsed before the right side because it
  // comes first in the text, but it is stored last, as kids[2].
  NodePtr filter(NodePtr left) {
    NodePtr condition = expression(0);
    match(Tok::kRBracket, "Expected ']'");
    NodePtr right = cur().type == Tok::kFlatten ? make(Kind::kIdentity)
                                                : projection_rhs(binding_power(Tok::kFilter));
    return make(Kind::kFilterProjection, std::move(left), std::move(right), std::move(condition));
  }

  // After '[': an index or a slice, through the closing ']'.
  NodePtr index_expression() {
    // A slice may begin with a colon or with a number followed by one, so the token after the
    // number has to be looked at before anything is consumed.
    if (cur().type == Tok::kColon || peek(1) == Tok::kColon) return slice();
    NodePtr n = make(Kind::kIndex);
    // The value must be read before match moves on. When the token is no number this stores 0, and
    // match then throws.
    n->index = cur().number;
    match(Tok::kNumber, "Expected a number");
    match(Tok::kRBracket, "Expected ']'");
    return n;
  }

  NodePtr slice() {
    NodePtr n = make(Kind::kSlice);
    // Counts the colons and so selects the slot a number belongs to. [1:5:2] fills slots 0, 1 and
    // 2, while [::-1] fills only slot 2. The limit of two colons also keeps the index inside has
    // and slice.
    int part = 0;
    while (cur().type != Tok::kRBracket) {
      if (cur().type == Tok::kColon) {
        if (++part > 2) fail("Too many ':' in a slice");
      } else if (cur().type == Tok::kNumber && !n->has[part]) {
        n->has[part] = true;
        n->slice[part] = cur().number;
      } else {
        fail("Expected a number or ':' in a slice");
      }
      advance();
    }
    advance();
    return n;
  }

  // An index picks one value and the expression goes on with it, but a slice gives a list and
  // starts a projection: a[0].b reads b of one element, a[0:2].b reads b of each of the two.
  NodePtr project_if_slice(NodePtr left, NodePtr right) {
    bool is_slice = right->kind == Kind::kSlice;
    NodePtr index = make(Kind::kSubexpression, std::move(left), std::move(right));
    if (!is_slice) return index;
    return make(Kind::kProjection, std::move(index), projection_rhs(binding_power(Tok::kStar)));
  }

  // What a projection applies to each element: nothing when the next token binds more loosely
  // than a projection continues.
  NodePtr projection_rhs(int bp) {
    Tok t = cur().type;
    // Flatten has 9 and so ends a projection as well: in a[*].b[] the values of b are collected
    // first and the collected list is then flattened. The identity node returned here keeps each
    // element as it is.
    if (binding_power(t) < 10) return make(Kind::kIdentity);
    if (t == Tok::kLBracket || t == Tok::kFilter) return expression(bp);
    if (t == Tok::kDot) {
      advance();
      return dot_rhs(bp);
    }
    fail("Unexpected token after a projection");
  }

  NodePtr dot_rhs(int bp) {
    Tok t = cur().type;
    if (t == Tok::kIdent || t == Tok::kQuotedIdent || t == Tok::kStar) return expression(bp);
    if (t == Tok::kLBracket) {
      // Directly after a dot a bracket opens a list of expressions, never an index, so a.[0] is a
      // syntax error.
      advance();
      return multi_list();
    }
    if (t == Tok::kLBrace) {
      advance();
      return multi_hash();
    }
    fail("Expected an identifier, '*', '[' or '{' after '.'");
  }

  // After '['.
  NodePtr multi_list() {
    NodePtr n = make(Kind::kMultiList);
    for (;;) {
      // At least one entry is required, because an expression is parsed before the closing bracket
      // is looked for.
      n->adopt(expression(0));
      if (cur().type == Tok::kRBracket) break;
      match(Tok::kComma, "Expected ',' or ']'");
    }
    advance();
    return n;
  }

  // After '{'.
  NodePtr multi_hash() {
    NodePtr n = make(Kind::kMultiHash);
    for (;;) {
      if (cur().type != Tok::kIdent && cur().type != Tok::kQuotedIdent) fail("Expected a key");
      // The key text is copied out of the token, with quoted keys already decoded by the lexer.
      // One key is stored per adopted child, which keeps both lists aligned.
      n->keys.push_back(advance().text);
      match(Tok::kColon, "Expected ':'");
      n->adopt(expression(0));
      if (cur().type == Tok::kRBrace) break;
      match(Tok::kComma, "Expected ',' or '}'");
    }
    advance();
    return n;
  }

  const char* expr_;
  std::vector<Token> tokens_;
  size_t at_ = 0;
  int depth_ = 0;
};

// ---- evaluation

class Evaluator {
 public:
  explicit Evaluator(DamoJsonScratch* scratch) : scratch_(scratch) {}

  // Stores a newly built value and returns its address. Evaluation holds such pointers while
  // further values are kept, for example the left side of a comparison, so an address must stay
  // valid until the scratch is cleared.
  const Json* keep(Json&& v) { return scratch_->keep(std::move(v)); }

  // Evaluates a node against the current value v and never returns a null pointer; a missing
  // result is the JSON null. The result may lie in the document, in a literal of the tree, in a
  // constant above or in the scratch, so all of these must outlive its use. Wrong types of v give
  // null, whereas wrong function arguments throw.
  const Json* eval(const Node& n, const Json& v) {
    switch (n.kind) {
      case Kind::kIdentity:
        return &v;
      case Kind::kField: {
        if (!v.is_object()) return &kNull;
        auto it = v.find(n.name);
        return it == v.end() ? &kNull : &*it;
      }
      case Kind::kSubexpression:
      // Both kinds feed the left result to the right side. They differ only in parsing: a pipe
      // ends a projection on its left, so a[*].b | [0] indexes the collected list.
      case Kind::kPipe:
        return eval(*n.kids[1], *eval(*n.kids[0], v));
      case Kind::kIndex: {
        if (!v.is_array()) return &kNull;
        long long size = static_cast<long long>(v.size());
        // Far out of range either way: no overflow, just null.
        if (n.index >= size || n.index < -size) return &kNull;
        // Negative indexes count from the end. With three elements, -1 becomes 2 and -3 becomes 0,
        // while -4 was already turned into null above.
        long long i = n.index < 0 ? size + n.index : n.index;
        return i < 0 || i >= size ? &kNull : &v[static_cast<size_t>(i)];
      }
      case Kind::kSlice:
        return slice(n, v);
      case Kind::kProjection: {
        const Json* base = eval(*n.kids[0], v);
        if (!base->is_array()) return &kNull;
        return collect(*base, *n.kids[1], nullptr);
      }
      case Kind::kValueProjection: {
        // A value projection accepts only objects and runs over their values. An array gives null
        // here, just as an object does for the array projection.
        const Json* base = eval(*n.kids[0], v);
        if (!base->is_object()) return &kNull;
        return collect(*base, *n.kids[1], nullptr);
      }
      case Kind::kFilterProjection: {
        const Json* base = eval(*n.kids[0], v);
        if (!base->is_array()) return &kNull;
        return collect(*base, *n.kids[1], n.kids[2].get());
      }
      case Kind::kFlatten: {
        const Json* base = eval(*n.kids[0], v);
        if (!base->is_array()) return &kNull;
        // Removes one level only: [1, [2, [3]]] becomes [1, 2, [3]]. The elements are copied into
        // a new array, so the document stays unchanged.
        Json out = Json::array();
        for (const Json& e : *base) {
          if (e.is_array())
            for (const Json& inner : e) out.push_back(inner);
          else
            out.push_back(e);
        }
        return keep(std::move(out));
      }
      case Kind::kLiteral:
        return &n.literal;
      case Kind::kOr: {
        const Json* left = eval(*n.kids[0], v);
        // Gives the operand itself, not a boolean, which makes a || b usable for defaults. The
        // right side is evaluated only when needed, so an error in it does not surface while the
        // left side is truthy.
        return damo_json_truthy(*left) ? left : eval(*n.kids[1], v);
      }
      case Kind::kAnd: {
        const Json* left = eval(*n.kids[0], v);
        return damo_json_truthy(*left) ? eval(*n.kids[1], v) : left;
      }
      case Kind::kNot:
        return damo_json_truthy(*eval(*n.kids[0], v)) ? &kFalse : &kTrue;
      case Kind::kCompare:
        return compare(n.op, *eval(*n.kids[0], v), *eval(*n.kids[1], v));
      case Kind::kMultiList: {
        if (v.is_null()) return &kNull;
        Json out = Json::array();
        // Null entries are kept, unlike in a projection, so the positions in the result always
        // match the expressions in the list.
        for (const auto& k : n.kids) out.push_back(*eval(*k, v));
        return keep(std::move(out));
      }
      case Kind::kMultiHash: {
        if (v.is_null()) return &kNull;
        Json out = Json::object();
        // When a key is written twice, the later expression overwrites the earlier value.
        for (size_t i = 0; i < n.kids.size(); ++i) out[n.keys[i]] = *eval(*n.kids[i], v);
        return keep(std::move(out));
      }
      case Kind::kFunction: {
        std::vector<Arg> args;
        args.reserve(n.kids.size());
        for (const auto& k : n.kids) {
          // A reference is handed over as an unevaluated node. Evaluating it here would apply it
          // to the current value instead of to the elements the function visits.
          if (k->kind == Kind::kExpref)
            args.push_back({nullptr, k->kids[0].get()});
          else
            args.push_back({eval(*k, v), nullptr});
        }
        // Must follow the loop above: a nested call such as the inner one in abs(sum(x)) sets the
        // name as well, and error messages would otherwise blame the wrong function.
        name_ = n.function->name;
        return n.function->impl(*this, args);
      }
      case Kind::kExpref:
        // Reached when a reference stands outside an argument list, as in [&a]. Such an expression
        // compiles and fails only when it is evaluated.
        throw AceException(DamoJsonPath::kInvalidType,
                           "an expression reference is only an argument of a function");
    }
    return &kNull;
  }

  [[noreturn]] void type_error(int arg, const char* expected, const Json& got) const {
    throw AceException(DamoJsonPath::kInvalidType, "%s() expects argument %d to be %s, got %s",
                       name_, arg + 1, expected, type_name(got));
  }
  [[noreturn]] void type_error_ref(int arg) const {
    throw AceException(DamoJsonPath::kInvalidType,
                       "%s() got an expression reference as argument %d", name_, arg + 1);
  }

  static const char* type_name(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        return "null";
      case Json::value_t::boolean:
        return "boolean";
      case Json::value_t::string:
        return "string";
      case Json::value_t::array:
        return "array";
      case Json::value_t::object:
        return "object";
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        return "number";
      default:
        return "unknown";
    }
  }

  const char* name_ = "";

 private:
  // Shared by all projections. The condition sees the element itself, and null results are
  // dropped: a[*].b over [{"b": 1}, {}] gives [1]. An empty base gives an empty array, not null.
  const Json* collect(const Json& base, const Node& right, const Node* condition) {
    Json out = Json::array();
    for (const Json& e : base) {
      if (condition && !damo_json_truthy(*eval(*condition, e))) continue;
      const Json* r = eval(right, e);
      if (!r->is_null()) out.push_back(*r);
    }
    return keep(std::move(out));
  }

  // Moves a written slice bound into the range the loop can use. For five elements and a positive
  // step, -2 becomes 3 and 9 becomes 5. For a negative step, 9 becomes 4 and -9 becomes -1, the
  // position before the first element, so that element 0 can still be reached.
  static long long cap(long long length, long long actual, long long step) {
    if (actual < -length) {
      actual = step < 0 ? -1 : 0;
    } else if (actual < 0) {
      actual += length;
      if (actual < 0) actual = step < 0 ? -1 : 0;
    } else if (actual >= length) {
      actual = step < 0 ? length - 1 : length;
    }
    return actual;
  }

  const Json* slice(const Node& n, const Json& v) {
    if (!v.is_array()) return &kNull;
    long long step = n.has[2] ? n.slice[2] : 1;
    // The array test comes first, so a zero step throws only for an array and gives null for any
    // other value.
    if (step == 0) throw AceException(DamoJsonPath::kInvalidValue, "a slice step cannot be 0");
    long long length = static_cast<long long>(v.size());
    // A step past the array's length takes at most one element; capping it keeps i + step in
    // range for any written step.
    if (step > length) step = length + 1;
    if (step < -length) step = -(length + 1);
    // Omitted bounds depend on the direction. For five elements, [::-1] runs from 4 down to the
    // excluded -1 and reverses the array, while [1:4:2] takes elements 1 and 3.
    long long start = n.has[0] ? cap(length, n.slice[0], step) : step < 0 ? length - 1 : 0;
    long long stop = n.has[1] ? cap(length, n.slice[1], step) : step < 0 ? -1 : length;
    Json out = Json::array();
    for (long long i = start; step > 0 ? i < stop : i > stop; i += step)
      out.push_back(v[static_cast<size_t>(i)]);
    return keep(std::move(out));
  }

  static const Json* compare(Tok op, const Json& a, const Json& b) {
    // Equality works for every type and compares arrays and objects by content, so it always gives
    // a boolean, unlike the ordering operators.
    if (op == Tok::kEq) return a == b ? &kTrue : &kFalse;
    if (op == Tok::kNe) return a == b ? &kFalse : &kTrue;
    // Ordering is defined for numbers only; anything else compares to null.
    if (!a.is_number() || !b.is_number()) return &kNull;
    bool r = op == Tok::kLt ? a < b : op == Tok::kLe ? a <= b : op == Tok::kGt ? a > b : a >= b;
    return r ? &kTrue : &kFalse;
  }

  DamoJsonScratch* scratch_;
};

// ---- the standard functions

const Json& value_arg(Evaluator& ev, const std::vector<Arg>& a, int i) {
  // Functions that need a value come through here, which refuses an expression reference before
  // its null value pointer is used.
  if (!a[i].value) ev.type_error_ref(i);
  return *a[i].value;
}

// The type test is passed as a member function of the JSON value, and name is the wording for the
// error message only. The reference returned points to the argument itself, without a copy.
const Json& typed(Evaluator& ev, const std::vector<Arg>& a, int i,
                  bool (Json::*test)() const noexcept, const char* name) {
  const Json& v = value_arg(ev, a, i);
  if (!(v.*test)()) ev.type_error(i, name, v);
  return v;
}

const Node& ref_arg(Evaluator& ev, const std::vector<Arg>& a, int i) {
  // Without a reference the value pointer is set, so it can be read for the message.
  if (!a[i].ref) ev.type_error(i, "an expression reference", *a[i].value);
  return *a[i].ref;
}

// kEmpty is kept apart from the others because functions treat an empty list differently: avg, max
// and min give null, sum gives 0 and sort an empty array.
enum class Homogeneous { kEmpty, kNumbers, kStrings, kMixed };

Homogeneous kind_of(const Json& v) {
  return v.is_number()   ? Homogeneous::kNumbers
         : v.is_string() ? Homogeneous::kStrings
                         : Homogeneous::kMixed;
}

// The common kind of the elements of `array`.
Homogeneous elements(const Json& array) {
  Homogeneous kind = Homogeneous::kEmpty;
  for (const Json& e : array) {
    Homogeneous k = kind_of(e);
    // Stops at the first element that is neither number nor string or that differs from those
    // before it. Integers and fractions count as the same kind.
    if (k == Homogeneous::kMixed || (kind != Homogeneous::kEmpty && kind != k))
      return Homogeneous::kMixed;
    kind = k;
  }
  return kind;
}

// A double that is a whole number within range as an integer value, else the double.
Json whole(double d) {
  // The limits lie just inside the 64-bit range, so the cast is defined. A result such as 2.0
  // becomes the integer 2 and is written without a fraction.
  if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 && d == std::floor(d))
    return Json(static_cast<long long>(d));
  return Json(d);
}

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes (binary 10xxxxxx), which gives the number of
  // characters: a two-byte letter counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

const Json* f_abs(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& v = typed(ev, a, 0, &Json::is_number, "number");
  if (v.is_number_unsigned()) return &v;
  // The smallest 64-bit integer has no positive counterpart, so it takes the floating-point path
  // below.
  if (v.is_number_integer() && v.get<long long>() != LLONG_MIN)
    return ev.keep(Json(std::llabs(v.get<long long>())));
  return ev.keep(Json(std::fabs(v.get<double>())));
}

const Json* f_avg(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& v = typed(ev, a, 0, &Json::is_array, "array[number]");
  Homogeneous k = elements(v);
  if (k == Homogeneous::kEmpty) return &kNull;
  if (k != Homogeneous::kNumbers) ev.type_error(0, "array[number]", v);
  double sum = 0;
  for (const Json& e : v) sum += e.get<double>();
  return ev.keep(Json(sum / static_cast<double>(v.size())));
}

const Json* rounded(Evaluator& ev, const std::vector<Arg>& a, double (*f)(double)) {
  const Json& v = typed(ev, a, 0, &Json::is_number, "number");
  // Integers are returned as they are. Passing them through a double would change large values
  // that a double cannot hold exactly.
  if (!v.is_number_float()) return &v;
  return ev.keep(whole(f(v.get<double>())));
}
const Json* f_ceil(Evaluator& ev, const std::vector<Arg>& a) {
  return rounded(ev, a, std::ceil);
}
const Json* f_floor(Evaluator& ev, const std::vector<Arg>& a) {
  return rounded(ev, a, std::floor);
}

const Json* f_contains(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& subject = value_arg(ev, a, 0);
  const Json& search = value_arg(ev, a, 1);
  if (subject.is_array()) {
    for (const Json& e : subject)
      if (e == search) return &kTrue;
    return &kFalse;
  }
  if (!subject.is_string()) ev.type_error(0, "array|string", subject);
  // Searching a string for something other than a string is simply false; only a wrong first
  // argument is an error. An array may be searched for a value of any type.
  if (!search.is_string()) return &kFalse;
  return subject.get_ref<const std::string&>().find(search.get_ref<const std::string&>()) !=
                 std::string::npos
             ? &kTrue
             : &kFalse;
}

const Json* affix(Evaluator& ev, const std::vector<Arg>& a, bool at_end) {
  const std::string& s = typed(ev, a, 0, &Json::is_string, "string").get_ref<const std::string&>();
  const std::string& x = typed(ev, a, 1, &Json::is_string, "string").get_ref<const std::string&>();
  // Must precede the subtraction below, which would wrap around for a longer affix because sizes
  // are unsigned.
  if (x.size() > s.size()) return &kFalse;
  bool hit = s.compare(at_end ? s.size() - x.size() : 0, x.size(), x) == 0;
  return hit ? &kTrue : &kFalse;
}
const Json* f_ends_with(Evaluator& ev, const std::vector<Arg>& a) {
  return affix(ev, a, true);
}
const Json* f_starts_with(Evaluator& ev, const std::vector<Arg>& a) {
  return affix(ev, a, false);
}

const Json* f_join(Evaluator& ev, const std::vector<Arg>& a) {
  const std::string& glue =
      typed(ev, a, 0, &Json::is_string, "string").get_ref<const std::string&>();
  const Json& list = typed(ev, a, 1, &Json::is_array, "array[string]");
  std::string out;
  bool first = true;
  for (const Json& e : list) {
    // The element types are checked while joining, and an empty list passes and gives an empty
    // string.
    if (!e.is_string()) ev.type_error(1, "array[string]", list);
    if (!first) out += glue;
    out += e.get_ref<const std::string&>();
    first = false;
  }
  return ev.keep(Json(std::move(out)));
}

const Json* f_keys(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& o = typed(ev, a, 0, &Json::is_object, "object");
  Json out = Json::array();
  // Keys are listed in the object's own iteration order, the same order f_values uses, so the two
  // results line up by position.
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return ev.keep(std::move(out));
}

const Json* f_values(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& o = typed(ev, a, 0, &Json::is_object, "object");
  Json out = Json::array();
  for (const Json& e : o) out.push_back(e);
  return ev.keep(std::move(out));
}

const Json* f_length(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& v = value_arg(ev, a, 0);
  if (v.is_string()) return ev.keep(Json(utf8_length(v.get_ref<const std::string&>())));
  if (v.is_array() || v.is_object()) return ev.keep(Json(v.size()));
  ev.type_error(0, "string|array|object", v);
}

const Json* f_map(Evaluator& ev, const std::vector<Arg>& a) {
  const Node& ref = ref_arg(ev, a, 0);
  const Json& list = typed(ev, a, 1, &Json::is_array, "array");
  Json out = Json::array();
  // Results are kept even when null, so the output has as many elements as the input, unlike that
  // of a projection.
  for (const Json& e : list) out.push_back(*ev.eval(ref, e));
  return ev.keep(std::move(out));
}

// Keys of `list` under `ref`, all numbers or all strings.
std::vector<const Json*> sort_keys(Evaluator& ev, const Json& list, const Node& ref) {
  std::vector<const Json*> keys;
  Homogeneous kind = Homogeneous::kEmpty;
  // Evaluating a key expression may call other functions and overwrite the evaluator's name. It is
  // restored after each key so that later errors name the function that asked for the keys.
  const char* name = ev.name_;
  for (const Json& e : list) {
    const Json* k = ev.eval(ref, e);
    ev.name_ = name;
    Homogeneous hk = kind_of(*k);
    if (hk == Homogeneous::kMixed || (kind != Homogeneous::kEmpty && hk != kind))
      throw AceException(DamoJsonPath::kInvalidType,
                         "%s() needs keys that are all numbers or all strings, got %s", name,
                         Evaluator::type_name(*k));
    kind = hk;
    keys.push_back(k);
  }
  return keys;
}

const Json* extreme_by(Evaluator& ev, const std::vector<Arg>& a, bool max) {
  const Json& list = typed(ev, a, 0, &Json::is_array, "array");
  const Node& ref = ref_arg(ev, a, 1);
  std::vector<const Json*> keys = sort_keys(ev, list, ref);
  if (keys.empty()) return &kNull;
  // Both comparisons are strict, so among equal keys the first element wins. The result is a
  // pointer to the element in the list, not to its key.
  size_t best = 0;
  for (size_t i = 1; i < keys.size(); ++i)
    if (max ? *keys[best] < *keys[i] : *keys[i] < *keys[best]) best = i;
  return &list[best];
}
const Json* f_max_by(Evaluator& ev, const std::vector<Arg>& a) {
  return extreme_by(ev, a, true);
}
const Json* f_min_by(Evaluator& ev, const std::vector<Arg>& a) {
  return extreme_by(ev, a, false);
}

const Json* extreme(Evaluator& ev, const std::vector<Arg>& a, bool max) {
  const Json& list = typed(ev, a, 0, &Json::is_array, "array[number]|array[string]");
  Homogeneous k = elements(list);
  if (k == Homogeneous::kEmpty) return &kNull;
  if (k == Homogeneous::kMixed) ev.type_error(0, "array[number]|array[string]", list);
  const Json* best = &list[0];
  for (const Json& e : list)
    if (max ? *best < e : e < *best) best = &e;
  return best;
}
const Json* f_max(Evaluator& ev, const std::vector<Arg>& a) {
  return extreme(ev, a, true);
}
const Json* f_min(Evaluator& ev, const std::vector<Arg>& a) {
  return extreme(ev, a, false);
}

const Json* f_merge(Evaluator& ev, const std::vector<Arg>& a) {
  Json out = Json::object();
  // Later arguments win for equal keys. The merge is shallow: a nested object replaces the earlier
  // one as a whole.
  for (size_t i = 0; i < a.size(); ++i)
    out.update(typed(ev, a, static_cast<int>(i), &Json::is_object, "object"));
  return ev.keep(std::move(out));
}

const Json* f_not_null(Evaluator& ev, const std::vector<Arg>& a) {
  // The arguments were all evaluated before the call, so an error in a later one surfaces even
  // when the first is not null.
  for (size_t i = 0; i < a.size(); ++i) {
    const Json& v = value_arg(ev, a, static_cast<int>(i));
    if (!v.is_null()) return &v;
  }
  return &kNull;
}

const Json* f_reverse(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& v = value_arg(ev, a, 0);
  if (v.is_array()) {
    Json out = Json::array();
    for (auto it = v.rbegin(); it != v.rend(); ++it) out.push_back(*it);
    return ev.keep(std::move(out));
  }
  if (!v.is_string()) ev.type_error(0, "string|array", v);
  // Reverse by characters, keeping each UTF-8 sequence in order.
  const std::string& s = v.get_ref<const std::string&>();
  std::string out;
  out.reserve(s.size());
  size_t end = s.size();
  while (end > 0) {
    // Walks from the end and moves start back over continuation bytes to the lead byte of the
    // character. For the bytes 61 C3 A9 it first appends C3 A9 and then 61.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    out.append(s, start, end - start);
    end = start;
  }
  return ev.keep(Json(std::move(out)));
}

const Json* f_sort(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& list = typed(ev, a, 0, &Json::is_array, "array[number]|array[string]");
  if (elements(list) == Homogeneous::kMixed) ev.type_error(0, "array[number]|array[string]", list);
  // Sorts a copy, because the argument may be part of the document or of a literal in the compiled
  // tree.
  Json out = list;
  std::stable_sort(out.begin(), out.end());
  return ev.keep(std::move(out));
}

const Json* f_sort_by(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& list = typed(ev, a, 0, &Json::is_array, "array");
  const Node& ref = ref_arg(ev, a, 1);
  std::vector<const Json*> keys = sort_keys(ev, list, ref);
  // Sorts positions instead of elements, so each key is computed once. Keys 3, 1, 2 give the order
  // 1, 2, 0. The stable sort leaves elements with equal keys in their original order.
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&keys](size_t x, size_t y) { return *keys[x] < *keys[y]; });
  Json out = Json::array();
  for (size_t i : order) out.push_back(list[i]);
  return ev.keep(std::move(out));
}

const Json* f_sum(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& list = typed(ev, a, 0, &Json::is_array, "array[number]");
  Homogeneous k = elements(list);
  if (k == Homogeneous::kEmpty) return ev.keep(Json(0));
  if (k != Homogeneous::kNumbers) ev.type_error(0, "array[number]", list);
  long long isum = 0;
  bool integral = true;
  double dsum = 0;
  for (const Json& e : list) {
    // The floating-point sum runs along from the first element, so it is already complete when the
    // integer sum has to be given up because of an overflow.
    dsum += e.get<double>();
    if (integral && e.is_number_integer() && !e.is_number_unsigned())
      integral = !__builtin_add_overflow(isum, e.get<long long>(), &isum);
    else
      integral = false;
  }
  return ev.keep(integral ? Json(isum) : Json(dsum));
}

const Json* f_to_array(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& v = value_arg(ev, a, 0);
  if (v.is_array()) return &v;
  Json out = Json::array();
  // Any value that is no array is wrapped, null included, which becomes an array holding one null.
  out.push_back(v);
  return ev.keep(std::move(out));
}

const Json* f_to_string(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& v = value_arg(ev, a, 0);
  // A string is returned unchanged; its JSON text would carry quotes and escapes.
  if (v.is_string()) return &v;
  return ev.keep(Json(damo_json_text(v)));
}

const Json* f_to_number(Evaluator& ev, const std::vector<Arg>& a) {
  const Json& v = value_arg(ev, a, 0);
  if (v.is_number()) return &v;
  if (!v.is_string()) return &kNull;
  // Only a JSON number reads as a number; anything else (blanks, "inf", "0x10") is null.
  const std::string& s = v.get_ref<const std::string&>();
  try {
    Json n = damo_json_parse(s.data(), s.size());
    // The JSON parser accepts blanks around a number, so they are refused separately: "5" gives 5,
    // but " 5" gives null.
    if (n.is_number() && !s.empty() && s.find_first_of(" \t\r\n") == std::string::npos)
      return ev.keep(std::move(n));
  } catch (const AceException&) {
  }
  return &kNull;
}

const Json* f_type(Evaluator& ev, const std::vector<Arg>& a) {
  return ev.keep(Json(Evaluator::type_name(value_arg(ev, a, 0))));
}

// In name order, for the binary search below.
const FunctionDef kFunctions[] = {
    {"abs", 1, 1, f_abs},
    {"avg", 1, 1, f_avg},
    {"ceil", 1, 1, f_ceil},
    {"contains", 2, 2, f_contains},
    {"ends_with", 2, 2, f_ends_with},
    {"floor", 1, 1, f_floor},
    {"join", 2, 2, f_join},
    {"keys", 1, 1, f_keys},
    {"length", 1, 1, f_length},
    {"map", 2, 2, f_map},
    {"max", 1, 1, f_max},
    {"max_by", 2, 2, f_max_by},
    {"merge", 1, -1, f_merge},
    {"min", 1, 1, f_min},
    {"min_by", 2, 2, f_min_by},
    {"not_null", 1, -1, f_not_null},
    {"reverse", 1, 1, f_reverse},
    {"sort", 1, 1, f_sort},
    {"sort_by", 2, 2, f_sort_by},
    {"starts_with", 2, 2, f_starts_with},
    {"sum", 1, 1, f_sum},
    {"to_array", 1, 1, f_to_array},
    {"to_number", 1, 1, f_to_number},
    {"to_string", 1, 1, f_to_string},
    {"type", 1, 1, f_type},
    {"values", 1, 1, f_values},
};

const FunctionDef* find_function(const std::string& name) {
  // The search gives the first entry not less than the name, which need not be equal: foo lands on
  // join. The comparison below therefore decides, after the test for the end of the table.
  auto it = std::lower_bound(std::begin(kFunctions), std::end(kFunctions), name,
                             [](const FunctionDef& f, const std::string& n) { return f.name < n; });
  return it != std::end(kFunctions) && name == it->name ? it : nullptr;
}

}  // namespace

// False are null, the boolean false and empty strings, arrays and objects. Every number is true, 0
// included, so a filter on a numeric field keeps elements whose value is 0.
bool damo_json_truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

DamoJsonPath::DamoJsonPath(const char* expression) {
  if (!expression) throw AceException(kSyntaxError, "no expression");
  // Lexer and parser are temporaries that use the expression text only for scanning and error
  // messages. Names and literals are copied into the nodes, so the caller may release the text
  // once the constructor returns.
  root_ = Parser(expression, Lexer(expression).run()).run();
}

// Defined here because destroying the tree needs the complete Node type, which only this file has.
DamoJsonPath::~DamoJsonPath() = default;

// The tree is only read, so one compiled path serves any number of documents. The result is not
// owned by the caller and must be used before the document, the scratch or this object goes away.
const DamoJsonValue* DamoJsonPath::search(const DamoJsonValue& document,
                                          DamoJsonScratch* scratch) const {
  Evaluator ev(scratch);
  return ev.eval(*root_, document);
}

DamoJsonValue DamoJsonPath::search(const DamoJsonValue& document) const {
  DamoJsonScratch scratch;
  // Returning by value copies the result before the local scratch is destroyed, so the caller gets
  // a value that depends on nothing else.
  return *search(document, &scratch);
}
