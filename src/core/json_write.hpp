#pragma once
// Our own JSON writer: the files and bodies we write must match byte for byte, so key order,
// escapes and indentation are decided here rather than by a library.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Appends `s` as a JSON string: `<`, `>`, `&`, U+2028 and U+2029 as \u escapes (lower-case
// hex), control characters escaped, invalid UTF-8 replaced by U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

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
