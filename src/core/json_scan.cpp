#include "core/json_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/json_chars.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace korvel::json {
namespace {

using chars::HexValue;
using chars::IsBlank;
using chars::IsDigit;

constexpr const char* kReplacement = "\xEF\xBF\xBD";

}  // namespace

Error InvalidCharacter(char c, std::string_view what, uint64_t offset) {
  // The character comes from outside: control characters and stray bytes are shown escaped.
  std::string shown = c == '\'' ? "'\\''" : "'" + TerminalSafe(std::string_view(&c, 1)) + "'";
  return Error("invalid character " + shown + " " + std::string(what) + " at offset " +
               std::to_string(offset));
}

void Reader::SkipBlanks() {
  while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
}

Error Reader::ErrorAt(std::string_view what) const {
  if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
  return InvalidCharacter(s_[pos_], what, pos_);
}

Status Reader::ScanString() {
  ++pos_;  // opening quote
  const size_t n = s_.size();
  const char* data = s_.data();
  for (;;) {
    pos_ = chars::SkipPlainStringBytes(data, pos_, n);
    if (pos_ >= n) return Fail("unexpected end of JSON input");
    const char c = data[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') return Fail(ErrorAt("in string literal"));
    ++pos_;
    if (pos_ >= n) return Fail("unexpected end of JSON input");
    switch (data[pos_]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++pos_;
        break;
      case 'u':
        ++pos_;
        for (int i = 0; i < 4; ++i, ++pos_) {
          if (pos_ >= n) return Fail("unexpected end of JSON input");
          if (HexValue(data[pos_]) < 0) return Fail(ErrorAt("in \\u hexadecimal character escape"));
        }
        break;
      default:
        return Fail(ErrorAt("in string escape code"));
    }
  }
}

Status Reader::ScanNumber() {
  const size_t n = s_.size();
  if (pos_ < n && s_[pos_] == '-') ++pos_;
  if (pos_ >= n) return Fail("unexpected end of JSON input");
  if (s_[pos_] == '0') {
    ++pos_;
  } else if (IsDigit(s_[pos_])) {
    while (pos_ < n && IsDigit(s_[pos_])) ++pos_;
  } else {
    return Fail(ErrorAt("in numeric literal"));
  }
  if (pos_ < n && s_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n) return Fail("unexpected end of JSON input");
    if (!IsDigit(s_[pos_])) return Fail(ErrorAt("after decimal point in numeric literal"));
    while (pos_ < n && IsDigit(s_[pos_])) ++pos_;
  }
  if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return Fail("unexpected end of JSON input");
    if (!IsDigit(s_[pos_])) return Fail(ErrorAt("in exponent of numeric literal"));
    while (pos_ < n && IsDigit(s_[pos_])) ++pos_;
  }
  return {};
}

Status Reader::ScanWord(std::string_view word) {
  if (s_.substr(pos_, word.size()) == word) {
    pos_ += word.size();
    return {};
  }
  for (size_t i = 0; i < word.size(); ++i, ++pos_) {  // point at the first byte that differs
    if (pos_ >= s_.size()) return Fail("unexpected end of JSON input");
    if (s_[pos_] != word[i]) break;
  }
  return Fail(ErrorAt("in literal " + std::string(word)));
}

Result<Kind> Reader::KindAt() {
  if (pos_ >= s_.size()) return Fail("unexpected end of JSON input");
  switch (s_[pos_]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
      return Kind::True;
    case 'f':
      return Kind::False;
    case 'n':
      return Kind::Null;
    default:
      if (s_[pos_] == '-' || IsDigit(s_[pos_])) return Kind::Number;
      return Fail(ErrorAt("looking for beginning of value"));
  }
}

Result<Kind> Reader::PeekKind() {
  SkipBlanks();
  return KindAt();
}

// Scans the container at the current position, following nesting with an explicit stack so
// hostile input cannot exhaust the call stack.
Status Reader::ScanContainer() {
  std::vector<char> closers;
  auto open = [&]() -> Status {
    if (closers.size() + firstInContainer_.size() >= static_cast<size_t>(kMaxDepth)) {
      return Fail("JSON nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)");
    }
    closers.push_back(s_[pos_] == '{' ? '}' : ']');
    ++pos_;
    return {};
  };
  if (auto st = open(); !st) return st;
  bool afterOpen = true;    // just after an opening bracket
  bool expectValue = true;  // a member or element must come (after an opener or a comma)
  while (!closers.empty()) {
    SkipBlanks();
    if (pos_ >= s_.size()) return Fail("unexpected end of JSON input");
    const char closer = closers.back();
    char c = s_[pos_];
    if (afterOpen && c == closer) {
      ++pos_;
      closers.pop_back();
      afterOpen = expectValue = false;
      continue;
    }
    if (!expectValue) {
      if (c == closer) {
        ++pos_;
        closers.pop_back();
        continue;
      }
      if (c != ',') {
        return Fail(ErrorAt(closer == '}' ? "after object key:value pair" : "after array element"));
      }
      ++pos_;
      expectValue = true;
      afterOpen = false;
      continue;
    }
    afterOpen = false;
    if (closer == '}') {
      if (c != '"') return Fail(ErrorAt("looking for beginning of object key string"));
      if (auto st = ScanString(); !st) return st;
      SkipBlanks();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail(ErrorAt("after object key"));
      ++pos_;
      SkipBlanks();
      if (pos_ >= s_.size()) return Fail("unexpected end of JSON input");
      c = s_[pos_];
    }
    expectValue = false;
    if (c == '{' || c == '[') {
      if (auto st = open(); !st) return st;
      afterOpen = expectValue = true;
      continue;
    }
    Status st;
    switch (c) {
      case '"':
        st = ScanString();
        break;
      case 't':
        st = ScanWord("true");
        break;
      case 'f':
        st = ScanWord("false");
        break;
      case 'n':
        st = ScanWord("null");
        break;
      default:
        if (c != '-' && !IsDigit(c)) return Fail(ErrorAt("looking for beginning of value"));
        st = ScanNumber();
    }
    if (!st) return st;
  }
  return {};
}

Result<Value> Reader::Skip() {
  SkipBlanks();
  const size_t start = pos_;
  auto kind = KindAt();
  if (!kind) return std::unexpected(kind.error());
  Status st;
  switch (*kind) {
    case Kind::Object:
    case Kind::Array:
      st = ScanContainer();
      break;
    case Kind::String:
      st = ScanString();
      break;
    case Kind::Number:
      st = ScanNumber();
      break;
    case Kind::True:
      st = ScanWord("true");
      break;
    case Kind::False:
      st = ScanWord("false");
      break;
    case Kind::Null:
      st = ScanWord("null");
      break;
  }
  if (!st) return std::unexpected(st.error());
  return Value{*kind, s_.substr(start, pos_ - start)};
}

Status Reader::Enter(char opener, std::string_view what) {
  SkipBlanks();
  if (pos_ >= s_.size() || s_[pos_] != opener) return Fail(ErrorAt(what));
  if (firstInContainer_.size() >= static_cast<size_t>(kMaxDepth)) {
    return Fail("JSON nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)");
  }
  ++pos_;
  firstInContainer_.push_back(true);
  return {};
}

Status Reader::EnterObject() {
  return Enter('{', "looking for beginning of object");
}
Status Reader::EnterArray() {
  return Enter('[', "looking for beginning of array");
}

Result<bool> Reader::NextMember(std::string_view& key, std::string& keyBuffer) {
  SkipBlanks();
  if (pos_ >= s_.size()) return Fail("unexpected end of JSON input");
  const bool first = firstInContainer_.back();
  if (s_[pos_] == '}') {
    ++pos_;
    firstInContainer_.pop_back();
    return false;
  }
  if (!first) {
    if (s_[pos_] != ',') return Fail(ErrorAt("after object key:value pair"));
    ++pos_;
    SkipBlanks();
  }
  firstInContainer_.back() = false;
  if (pos_ >= s_.size() || s_[pos_] != '"') {
    return Fail(ErrorAt("looking for beginning of object key string"));
  }
  const size_t start = pos_;
  if (auto st = ScanString(); !st) return std::unexpected(st.error());
  const std::string_view literal = s_.substr(start, pos_ - start);
  key = literal.substr(1, literal.size() - 2);
  if (key.find('\\') != std::string_view::npos) {
    auto decoded = DecodeString(literal);
    if (!decoded) return std::unexpected(decoded.error());
    keyBuffer = std::move(*decoded);
    key = keyBuffer;
  }
  SkipBlanks();
  if (pos_ >= s_.size() || s_[pos_] != ':') return Fail(ErrorAt("after object key"));
  ++pos_;
  return true;
}

Result<bool> Reader::NextElement() {
  SkipBlanks();
  if (pos_ >= s_.size()) return Fail("unexpected end of JSON input");
  const bool first = firstInContainer_.back();
  if (s_[pos_] == ']') {
    ++pos_;
    firstInContainer_.pop_back();
    return false;
  }
  if (!first) {
    if (s_[pos_] != ',') return Fail(ErrorAt("after array element"));
    ++pos_;
  }
  firstInContainer_.back() = false;
  return true;
}

Status Reader::ExpectEnd() {
  SkipBlanks();
  if (pos_ < s_.size()) return Fail(ErrorAt("after top-level value"));
  return {};
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Object:
      return "object";
    case Kind::Array:
      return "array";
    case Kind::String:
      return "string";
    case Kind::Number:
      return "number";
    case Kind::True:
    case Kind::False:
      return "bool";
    case Kind::Null:
      return "null";
  }
  return "value";
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Result<Value> Parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.Skip();
  if (!value) return value;
  if (auto st = reader.ExpectEnd(); !st) return std::unexpected(st.error());
  return value;
}

namespace {

// Walks the members of the object that comes next in `reader`.
Status WalkMembers(Reader& reader,
                   const std::function<Status(std::string_view, const Value&)>& fn) {
  if (auto st = reader.EnterObject(); !st) return st;
  std::string_view key;
  std::string keyBuffer;
  for (;;) {
    auto more = reader.NextMember(key, keyBuffer);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto value = reader.Skip();
    if (!value) return std::unexpected(value.error());
    if (auto st = fn(key, *value); !st) return st;
  }
}

}  // namespace

Status ForEachMember(const Value& object,
                     const std::function<Status(std::string_view, const Value&)>& fn) {
  if (object.kind != Kind::Object) return Fail("expected a JSON object");
  Reader reader(object.text);
  return WalkMembers(reader, fn);
}

Status ParseObject(std::string_view text,
                   const std::function<Status(std::string_view, const Value&)>& fn) {
  Reader reader(text);
  auto kind = reader.PeekKind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::Object) {
    if (auto st = WalkMembers(reader, fn); !st) return st;
  } else {
    auto value = reader.Skip();  // a well-formed value of the wrong kind, or a syntax error
    if (!value) return std::unexpected(value.error());
    if (*kind != Kind::Null) {
      return Fail("expected a JSON object, found " + std::string(KindName(value->kind)));
    }
  }
  return reader.ExpectEnd();
}

Status ForEachElement(const Value& array, const std::function<Status(const Value&)>& fn) {
  if (array.kind != Kind::Array) return Fail("expected a JSON array");
  Reader reader(array.text);
  if (auto st = reader.EnterArray(); !st) return st;
  for (;;) {
    auto more = reader.NextElement();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto value = reader.Skip();
    if (!value) return std::unexpected(value.error());
    if (auto st = fn(*value); !st) return st;
  }
}

Result<std::string> DecodeString(std::string_view literal) {
  {
    Reader check(literal);
    if (literal.empty() || literal[0] != '"') return Fail("expected a JSON string");
    if (auto value = check.Skip(); !value) return std::unexpected(value.error());
    if (auto st = check.ExpectEnd(); !st) return std::unexpected(st.error());
  }
  std::string out;
  out.reserve(literal.size());
  const std::string_view s = literal.substr(1, literal.size() - 2);
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      const char e = s[i + 1];
      i += 2;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto hex4 = [&](size_t at) {
            uint32_t v = 0;
            for (size_t k = 0; k < 4; ++k)
              v = (v << 4) | static_cast<uint32_t>(HexValue(s[at + k]));
            return v;
          };
          uint32_t cp = hex4(i);
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' &&
              s[i + 1] == 'u') {
            const uint32_t low = hex4(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            out += kReplacement;
          } else {
            AppendUtf8(out, cp);
          }
          break;
        }
      }
    } else if (c < 0x80) {
      // A run of plain ASCII is copied in one go.
      size_t end = i + 1;
      while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80 && s[end] != '\\') ++end;
      out.append(s.substr(i, end - i));
      i = end;
    } else if (uint32_t cp = 0; const size_t len = DecodeUtf8(s.substr(i), cp)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

Result<int64_t> DecodeInt64(const Value& value) {
  if (value.kind != Kind::Number) {
    return Fail("cannot use a JSON " + std::string(KindName(value.kind)) + " as an integer");
  }
  int64_t out = 0;
  const char* begin = value.text.data();
  const char* end = begin + value.text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, out);
  if (ec == std::errc::result_out_of_range) {
    return Fail("number " + std::string(value.text) + " overflows a 64-bit integer");
  }
  if (ec != std::errc() || ptr != end) {
    return Fail("number " + std::string(value.text) + " is not an integer");
  }
  return out;
}

namespace {

// The power of ten of a valid JSON number's leading digit (1e5 and 123450 give 5, 0.01 gives
// -2), saturated far beyond any double; only its sign matters to the caller.
int64_t DecimalMagnitude(std::string_view number) {
  constexpr int64_t kFar = int64_t{1} << 40;
  size_t i = number.starts_with('-') ? 1 : 0;
  int64_t magnitude = -kFar;  // all zeros
  int64_t intDigits = 0;
  bool seenNonZero = false;
  for (; i < number.size() && IsDigit(number[i]); ++i, ++intDigits) {
    if (!seenNonZero && number[i] != '0') {
      seenNonZero = true;
      magnitude = -intDigits;  // corrected by the count of integer digits below
    }
  }
  if (seenNonZero) magnitude += intDigits - 1;
  if (i < number.size() && number[i] == '.') {
    ++i;
    for (int64_t k = 1; i < number.size() && IsDigit(number[i]); ++i, ++k) {
      if (!seenNonZero && number[i] != '0') {
        seenNonZero = true;
        magnitude = -k;
      }
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    int64_t exponent = 0;
    for (; i < number.size() && IsDigit(number[i]); ++i)
      exponent = std::min(kFar, exponent * 10 + (number[i] - '0'));
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

}  // namespace

Result<double> DecodeNumber(const Value& value) {
  if (value.kind != Kind::Number) {
    return Fail("cannot use a JSON " + std::string(KindName(value.kind)) + " as a number");
  }
  double out = 0;
  const char* begin = value.text.data();
  const char* end = begin + value.text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, out);
  if (ec == std::errc::result_out_of_range) {
    // Too small to tell from zero is zero; too large has no double at all.
    if (DecimalMagnitude(value.text) < 0) return value.text.starts_with('-') ? -0.0 : 0.0;
    return Fail("number " + std::string(value.text) + " is out of the range of a double");
  }
  if (ec != std::errc() || ptr != end)
    return Fail("number " + std::string(value.text) + " is not valid");
  return out;
}

void AppendCompact(std::string& out, std::string_view raw) {
  for (size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (c != '"') {
      out += c;
      ++i;
      continue;
    }
    // Copy the string literal, escaping the characters HTML and JavaScript treat specially.
    out += '"';
    ++i;
    while (i < raw.size()) {
      const char d = raw[i];
      if (d == '\\') {
        out.append(raw.substr(i, 2));
        i += 2;
      } else if (d == '"') {
        out += '"';
        ++i;
        break;
      } else if (d == '<') {
        out += "\\u003c", ++i;
      } else if (d == '>') {
        out += "\\u003e", ++i;
      } else if (d == '&') {
        out += "\\u0026", ++i;
      } else if (d == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
                 (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
        out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out += d;
        ++i;
      }
    }
  }
}

}  // namespace korvel::json
