#pragma once
// A validating JSON scanner that builds no tree: it checks the grammar and hands back the exact
// text of each value as a view into the caller's buffer. A first pull brings a customer's whole
// data set in one body, so its records stay views into that one buffer instead of copies.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvel::json {

enum class Kind { Object, Array, String, Number, True, False, Null };

struct Value {
  Kind kind = Kind::Null;
  std::string_view text;  // exactly as written, without surrounding blanks
};

// Nesting deeper than this is refused rather than followed.
inline constexpr int kMaxDepth = 10000;

// `text` must hold exactly one JSON value, blanks around it allowed.
Result<Value> Parse(std::string_view text);

// A cursor over JSON text for walking a document in one pass: step into objects and arrays,
// read member names, and skip (scan and validate) whole values, keeping their exact text.
// Every method checks the grammar of what it passes over.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // The kind of the next value (after blanks), judged from its first character.
  Result<Kind> PeekKind();
  // Scans the next value whole and returns it.
  Result<Value> Skip();

  // Steps into the object (or array) that comes next.
  Status EnterObject();
  Status EnterArray();
  // Moves to the next member of the innermost open object: true with its name in `key` (a view
  // into the text, or into `keyBuffer` when the name has escapes), false after the closing
  // brace. The member's value must be consumed (Skip, Enter...) before the next call.
  Result<bool> NextMember(std::string_view& key, std::string& keyBuffer);
  // Moves to the next element of the innermost open array; false after the closing bracket.
  Result<bool> NextElement();

  // Only blanks may follow.
  Status ExpectEnd();
  size_t Position() const { return pos_; }
  std::string_view Text() const { return s_; }

 private:
  void SkipBlanks();
  Error ErrorAt(std::string_view what) const;
  Status ScanString();
  Status ScanNumber();
  Status ScanWord(std::string_view word);
  Status ScanContainer();
  Status Enter(char opener, std::string_view what);
  Result<Kind> KindAt();

  std::string_view s_;
  size_t pos_ = 0;
  // For each container stepped into: whether no member or element has been read yet.
  std::vector<bool> firstInContainer_;
};

// Calls `fn` for each member of `object` (a Value of kind Object) in document order with the
// decoded key and the member's value. A non-OK status from `fn` stops the walk and is returned.
Status ForEachMember(const Value& object,
                     const std::function<Status(std::string_view key, const Value&)>& fn);
// Like Parse followed by ForEachMember in one pass: `text` must hold exactly one JSON object
// (or null, which has no members), blanks around it allowed.
Status ParseObject(std::string_view text,
                   const std::function<Status(std::string_view key, const Value&)>& fn);
Status ForEachElement(const Value& array, const std::function<Status(const Value&)>& fn);

// The text of a JSON string literal (quotes included) with escapes resolved; invalid UTF-8 and
// lone surrogates become U+FFFD.
Result<std::string> DecodeString(std::string_view literal);

// A JSON integer (no fraction, no exponent) within the signed 64-bit range.
Result<int64_t> DecodeInt64(const Value& value);
// Any JSON number a double can approximate (123456789012345678901 reads as
// 1.2345678901234568e20, 1e-400 as 0); one beyond the double's range (1e400) is an error.
Result<double> DecodeNumber(const Value& value);

// Appends `raw` (valid JSON) without blanks between tokens, writing `<`, `>`, `&`, U+2028 and
// U+2029 inside strings as \u escapes.
void AppendCompact(std::string& out, std::string_view raw);

std::string_view KindName(Kind kind);

// The error for a character that may not stand where it does: "invalid character 'x' <what> at
// offset N", the character shown escaped when it would disturb a terminal.
Error InvalidCharacter(char c, std::string_view what, uint64_t offset);

// ASCII case-insensitive comparison, as member names are matched when no exact match exists.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace korvel::json
