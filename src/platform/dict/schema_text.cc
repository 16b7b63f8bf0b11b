/*
 * Reads table and column names out of SQL text by scanning characters, with no full SQL parse.
 * SchemaTables first has WithoutComments drop the comments, then looks for CREATE in an upper-case
 * copy and walks on with NextName, which moves the caller's offset past what it read. The column
 * list is split at commas by bracket depth. A statement that does not fit the expected shape is
 * skipped, and no error is reported.
 */
#include "platform/dict/schema_text.h"

#include <cctype>

#include "platform/fields.h"

namespace qelba::dict {
namespace {

// The text without its comments; quoted texts kept as they stand.
std::string WithoutComments(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A doubled quote, as in 'it''s', reads as two quoted texts side by side, which copies the
      // same characters.
      const std::size_t end = sql.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
      out.append(sql.substr(i, stop - i));
      i = stop - 1;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) break;
      // Stops just before the newline, so the loop copies it and the words on both sides stay
      // apart.
      i = end - 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$'; }

// The next word or quoted name at *i, spaces before it skipped; its quotes
// removed. Empty when there is none.
std::string NextName(std::string_view s, std::size_t* i) {
  std::size_t k = *i;
  while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k])) != 0) ++k;
  std::string name;
  if (k < s.size() && (s[k] == '"' || s[k] == '`' || s[k] == '[')) {
    const char close = s[k] == '[' ? ']' : s[k];
    const std::size_t end = s.find(close, k + 1);
    const std::size_t stop = end == std::string_view::npos ? s.size() : end;
    name = s.substr(k + 1, stop - k - 1);
    k = stop == s.size() ? stop : stop + 1;
  } else {
    while (k < s.size() && IsNameChar(s[k])) name += s[k++];
  }
  *i = k;
  return name;
}

}  // namespace

TableColumns SchemaTables(std::string_view sql) {
  const std::string text = WithoutComments(sql);
  const std::string upper = Upper(text);
  TableColumns out;
  std::size_t at = 0;
  while ((at = upper.find("CREATE", at)) != std::string::npos) {
    std::size_t i = at + 6;
    at = i;
    // Here at stands after the six letters, so at - 7 is the character before them: in RECREATE
    // the match is at 2, at is 8 and upper[1] is E.
    if (at > 6 && IsNameChar(upper[at - 7])) continue;  // part of a longer word
    std::string word = Upper(NextName(text, &i));
    if (word == "TEMP" || word == "TEMPORARY") word = Upper(NextName(text, &i));
    if (word != "TABLE") continue;
    std::size_t j = i;
    std::string name = NextName(text, &j);
    if (Upper(name) == "IF") {
      NextName(text, &j);  // NOT
      NextName(text, &j);  // EXISTS
      name = NextName(text, &j);
    }
    while (j < text.size() && text[j] != '(' && text[j] != ';') ++j;
    // The semicolon stops the scan above, so a statement without a list does not take the bracket
    // of a later one.
    if (j >= text.size() || text[j] != '(' || name.empty()) continue;
    // The column definitions: items split by the commas outside brackets.
    std::vector<std::string> columns;
    int depth = 0;
    std::size_t item = j + 1;
    for (std::size_t k = j; k < text.size(); ++k) {
      const char c = text[k];
      if (c == '\'' || c == '"') {
        const std::size_t end = text.find(c, k + 1);
        k = end == std::string::npos ? text.size() - 1 : end;
        continue;
      }
      if (c == '(') ++depth;
      // The last item has no comma after it, so the closing bracket ends it. In (a NUMERIC(10,2),
      // b TEXT) the comma after 10 is at depth 2 and does not split.
      const bool closes = c == ')' && --depth == 0;
      if ((c == ',' && depth == 1) || closes) {
        std::size_t p = item;
        const std::string first = NextName(std::string_view(text).substr(0, k), &p);
        const std::string key = Upper(first);
        if (!first.empty() && key != "PRIMARY" && key != "UNIQUE" && key != "CHECK" && key != "FOREIGN" &&
            key != "CONSTRAINT") {
          columns.push_back(key);
        }
        item = k + 1;
      }
      if (closes) {
        at = k;
        break;
      }
    }
    out.emplace_back(std::move(name), std::move(columns));
  }
  return out;
}

}  // namespace qelba::dict
