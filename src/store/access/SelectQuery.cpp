// The one reading of a query text's select list and table, shared by the source and row sets.
#include "SelectQuery.h"

#include <cctype>

#include "../Text.h"

namespace store::detail {

namespace {

// One piece of the query, without its brackets or quotes; the flag is what keeps a column called
// [from] or [*] apart from the keyword or the star.
struct Token {
  std::string text;
  bool quoted = false;  // [name] or "name": a name whatever its characters
};

// These characters end a word and stand as tokens of their own. A point is not among them, so
// dbo.T stays one word, which isName refuses.
bool isPunctuation(char c) {
  return c == ',' || c == '*' || c == ';' || c == '(' || c == ')' || c == '=' || c == '?';
}

// Splits the text in one pass; false only when a bracket or quote is never closed.
bool tokenize(const std::string& sql, std::vector<Token>* out) {
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (isPunctuation(c)) {
      out->push_back({std::string(1, c)});
      ++i;
      continue;
    }
    if (c == '[' || c == '"') {
      size_t end = sql.find(c == '[' ? ']' : '"', i + 1);
      if (end == std::string::npos) return false;
      out->push_back({sql.substr(i + 1, end - i - 1), true});
      i = end + 1;
      continue;
    }
    size_t start = i;
    while (i < sql.size() && !std::isspace(static_cast<unsigned char>(sql[i])) &&
           !isPunctuation(sql[i]) && sql[i] != '[' && sql[i] != '"')
      ++i;
    out->push_back({sql.substr(start, i - start)});
  }
  return true;
}

// Bytes from 0x80 up are let through so that unquoted UTF-8 names with accents pass.
bool isName(const Token& t) {
  if (t.text.empty()) return false;
  if (t.quoted) return true;
  for (char c : t.text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
          static_cast<unsigned char>(c) >= 0x80))
      return false;
  return true;
}

bool isWord(const Token& t, const char* word) { return !t.quoted && equalsNoCase(t.text, word); }

}  // namespace

// Finds the first unquoted FROM, takes the name after it as the table, then judges the select list
// separately. An unreadable list or a WHERE clause still yields the table, with plain false.
std::optional<SelectQuery> parseSelect(const std::string& sql) {
  std::vector<Token> tokens;
  if (!tokenize(sql, &tokens)) return std::nullopt;
  size_t from = 0;
  while (from < tokens.size() && !isWord(tokens[from], "from")) ++from;
  // Covers both a text without FROM and one that ends with it.
  if (from + 1 >= tokens.size() || !isName(tokens[from + 1])) return std::nullopt;
  SelectQuery q;
  q.table = tokens[from + 1].text;
  size_t end = tokens.size();
  if (end > 0 && tokens[end - 1].text == ";" && !tokens[end - 1].quoted) --end;
  bool listOk = from >= 2 && isWord(tokens[0], "select");
  if (listOk && from == 2 && tokens[1].text == "*" && !tokens[1].quoted) {
    // every column
  } else if (listOk) {
    // Names must sit at odd positions and commas between them: "select a, b from T" has a at 1,
    // the comma at 2 and b at 3.
    for (size_t p = 1; p < from; p += 2) {
      if (!isName(tokens[p]) || (p + 1 < from && tokens[p + 1].text != ",")) {
        listOk = false;
        break;
      }
      q.columns.push_back(tokens[p].text);
    }
    // The step of two jumps over a comma just before FROM, so it is caught here.
    if (listOk && tokens[from - 1].text == ",") listOk = false;
  }
  q.plain = listOk && end == from + 2;
  // Drops names gathered before the list failed; empty columns mean every column only when plain
  // is true.
  if (!listOk) q.columns.clear();
  return q;
}

}  // namespace store::detail
