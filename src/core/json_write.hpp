#pragma once
// Our own JSON writer: the files and bodies we write must match byte for byte, so key order,
// escapes and indentation are decided here rather than by a library.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Appends `s` as a JSON string: `<`, `>`, `&` (unless `escapeHTML` is false), U+2028 and U+2029
// as \u escapes (lower-case hex), control characters escaped (\b \f \n \r \t short, the rest
// as \u00XX), invalid UTF-8 replaced by U+FFFD.
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML = true);

// Appends a double in the shortest form that reads back to the same value, written plainly
// (1, 0.5, 120000) between 1e-6 and 1e21 and with an exponent outside (1e+21, 1e-7).
void AppendJSONNumber(std::string& out, double value);

class JSONWriter {
 public:
  // indent 0 writes compactly; otherwise each member goes on its own line, indented by that many
  // blanks per level, and an empty object or array stays "{}" / "[]".
  explicit JSONWriter(int indent = 0) : indent_(indent) {}

  JSONWriter& BeginObject();
  JSONWriter& EndObject();
  JSONWriter& BeginArray();
  JSONWriter& EndArray();
  JSONWriter& Key(std::string_view key);
  JSONWriter& String(std::string_view value);
  JSONWriter& Bool(bool value);
  JSONWriter& Int(int64_t value);
  JSONWriter& Null();
  JSONWriter& Number(double value);
  // A value already in its final JSON form, written as it is.
  JSONWriter& Raw(std::string_view json);

  // Where the next value will start: lets a caller remember where each member's value lies.
  size_t size() const { return out_.size(); }

  const std::string& str() const { return out_; }

 private:
  void BeforeValue();
  void Close(char bracket);
  void NewLine();

  int indent_;
  std::string out_;
  // One entry per open object or array: how many members it has so far.
  std::vector<int> counts_;
  bool afterKey_ = false;
};

}  // namespace korvel
