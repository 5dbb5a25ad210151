#include "core/json_scan.hpp"

#include <charconv>
#include <vector>

#include "core/json_write.hpp"
#include "core/utf8.hpp"

namespace korvel::json {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }

  Error ErrorAt(std::string_view what) const {
    if (AtEnd()) return Error("unexpected end of JSON input");
    std::string shown(1, s_[pos_]);
    return Error("invalid character " + Quoted(shown) + " " + std::string(what) + " at offset " +
                 std::to_string(pos_));
  }

  bool Expect(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }

  // Scans one string literal starting at the opening quote.
  Status ScanString() {
    ++pos_;  // opening quote
    const size_t n = s_.size();
    for (;;) {
      // Fast path over the ordinary bytes of a string.
      while (pos_ < n) {
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      if (pos_ >= n) return Fail("unexpected end of JSON input");
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c != '\\') return Fail(ErrorAt("in string literal"));
      ++pos_;
      if (pos_ >= n) return Fail("unexpected end of JSON input");
      switch (s_[pos_]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++pos_;
          break;
        case 'u':
          ++pos_;
          for (int i = 0; i < 4; ++i, ++pos_) {
            if (pos_ >= n) return Fail("unexpected end of JSON input");
            if (HexValue(s_[pos_]) < 0) return Fail(ErrorAt("in \\u hexadecimal character escape"));
          }
          break;
        default:
          return Fail(ErrorAt("in string escape code"));
      }
    }
  }

  Status ScanNumber() {
    const size_t n = s_.size();
    if (Peek() == '-') ++pos_;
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

  Status ScanWord(std::string_view word) {
    if (s_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return {};
    }
    // Point at the first byte that differs.
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (pos_ >= s_.size()) return Fail("unexpected end of JSON input");
      if (s_[pos_] != word[i]) break;
    }
    return Fail(ErrorAt("in literal " + std::string(word) + " (expecting '" + word[0] + "')"));
  }

  // Scans one complete value starting at the current byte; containers are followed with an
  // explicit stack so hostile nesting cannot exhaust the call stack.
  Result<Value> ScanValue() {
    SkipBlanks();
    const size_t start = pos_;
    if (AtEnd()) return Fail("unexpected end of JSON input");
    const char first = s_[pos_];
    Kind kind;
    switch (first) {
      case '{': kind = Kind::Object; break;
      case '[': kind = Kind::Array; break;
      case '"': kind = Kind::String; break;
      case 't': kind = Kind::True; break;
      case 'f': kind = Kind::False; break;
      case 'n': kind = Kind::Null; break;
      default:
        if (first == '-' || IsDigit(first)) {
          kind = Kind::Number;
        } else {
          return Fail(ErrorAt("looking for beginning of value"));
        }
    }
    if (kind == Kind::Object || kind == Kind::Array) {
      if (auto st = ScanContainer(); !st) return std::unexpected(st.error());
    } else if (auto st = ScanScalar(kind); !st) {
      return std::unexpected(st.error());
    }
    return Value{kind, s_.substr(start, pos_ - start)};
  }

 private:
  static std::string Quoted(std::string_view s) {
    if (s == "'") return "'\\''";
    return "'" + std::string(s) + "'";
  }

  Status ScanScalar(Kind kind) {
    switch (kind) {
      case Kind::String: return ScanString();
      case Kind::Number: return ScanNumber();
      case Kind::True: return ScanWord("true");
      case Kind::False: return ScanWord("false");
      case Kind::Null: return ScanWord("null");
      default: return {};
    }
  }

  Status ScanContainer() {
    std::vector<char> stack;  // the closing bracket of each open container
    auto open = [&](char c) -> Status {
      if (stack.size() >= static_cast<size_t>(kMaxDepth)) {
        return Fail("JSON nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)");
      }
      stack.push_back(c == '{' ? '}' : ']');
      ++pos_;
      return {};
    };
    if (auto st = open(s_[pos_]); !st) return st;
    bool expectMember = true;  // just after an opening bracket or a comma
    bool afterOpen = true;
    while (!stack.empty()) {
      SkipBlanks();
      if (AtEnd()) return Fail("unexpected end of JSON input");
      const char closer = stack.back();
      char c = s_[pos_];
      if (afterOpen && c == closer) {  // empty container
        ++pos_;
        stack.pop_back();
        afterOpen = false;
        expectMember = false;
        continue;
      }
      if (!expectMember) {
        if (c == closer) {
          ++pos_;
          stack.pop_back();
          continue;
        }
        if (c != ',') {
          return Fail(ErrorAt(closer == '}' ? "after object key:value pair" : "after array element"));
        }
        ++pos_;
        expectMember = true;
        afterOpen = false;
        continue;
      }
      afterOpen = false;
      if (closer == '}') {
        if (c != '"') return Fail(ErrorAt("looking for beginning of object key string"));
        if (auto st = ScanString(); !st) return st;
        SkipBlanks();
        if (!Expect(':')) return Fail(ErrorAt("after object key"));
        SkipBlanks();
        if (AtEnd()) return Fail("unexpected end of JSON input");
        c = s_[pos_];
      }
      expectMember = false;
      if (c == '{' || c == '[') {
        if (auto st = open(c); !st) return st;
        expectMember = true;
        afterOpen = true;
        continue;
      }
      Kind kind;
      switch (c) {
        case '"': kind = Kind::String; break;
        case 't': kind = Kind::True; break;
        case 'f': kind = Kind::False; break;
        case 'n': kind = Kind::Null; break;
        default:
          if (c == '-' || IsDigit(c)) {
            kind = Kind::Number;
          } else {
            return Fail(ErrorAt("looking for beginning of value"));
          }
      }
      if (auto st = ScanScalar(kind); !st) return st;
    }
    return {};
  }

  std::string_view s_;
  size_t pos_ = 0;
};

constexpr const char* kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Object: return "object";
    case Kind::Array: return "array";
    case Kind::String: return "string";
    case Kind::Number: return "number";
    case Kind::True:
    case Kind::False: return "bool";
    case Kind::Null: return "null";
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
  Scanner scanner(text);
  auto value = scanner.ScanValue();
  if (!value) return value;
  scanner.SkipBlanks();
  if (!scanner.AtEnd()) return Fail(scanner.ErrorAt("after top-level value"));
  return value;
}

namespace {

// Walks the members of the object starting at the scanner's position; on success the scanner
// stands just after the closing brace.
Status WalkMembers(Scanner& scanner, std::string_view text,
                   const std::function<Status(std::string_view, const Value&)>& fn) {
  scanner.Expect('{');
  scanner.SkipBlanks();
  if (scanner.Expect('}')) return {};
  std::string decodedKey;
  for (;;) {
    scanner.SkipBlanks();
    const size_t keyStart = scanner.pos();
    if (scanner.Peek() != '"') return Fail(scanner.ErrorAt("looking for beginning of object key string"));
    if (auto st = scanner.ScanString(); !st) return st;
    const std::string_view keyLiteral = text.substr(keyStart, scanner.pos() - keyStart);
    std::string_view key = keyLiteral.substr(1, keyLiteral.size() - 2);
    if (key.find('\\') != std::string_view::npos) {
      auto decoded = DecodeString(keyLiteral);
      if (!decoded) return std::unexpected(decoded.error());
      decodedKey = std::move(*decoded);
      key = decodedKey;
    }
    scanner.SkipBlanks();
    if (!scanner.Expect(':')) return Fail(scanner.ErrorAt("after object key"));
    auto value = scanner.ScanValue();
    if (!value) return std::unexpected(value.error());
    if (auto st = fn(key, *value); !st) return st;
    scanner.SkipBlanks();
    if (scanner.Expect('}')) return {};
    if (!scanner.Expect(',')) return Fail(scanner.ErrorAt("after object key:value pair"));
  }
}

}  // namespace

Status ForEachMember(const Value& object,
                     const std::function<Status(std::string_view, const Value&)>& fn) {
  if (object.kind != Kind::Object) return Fail("expected a JSON object");
  Scanner scanner(object.text);
  return WalkMembers(scanner, object.text, fn);
}

Status ParseObject(std::string_view text,
                   const std::function<Status(std::string_view, const Value&)>& fn) {
  Scanner scanner(text);
  scanner.SkipBlanks();
  if (scanner.Peek() == 'n') {
    auto value = scanner.ScanValue();
    if (!value) return std::unexpected(value.error());
  } else if (scanner.Peek() != '{') {
    auto value = scanner.ScanValue();  // a well-formed value of the wrong kind, or a syntax error
    if (!value) return std::unexpected(value.error());
    return Fail("expected a JSON object, found " + std::string(KindName(value->kind)));
  } else if (auto st = WalkMembers(scanner, text, fn); !st) {
    return st;
  }
  scanner.SkipBlanks();
  if (!scanner.AtEnd()) return Fail(scanner.ErrorAt("after top-level value"));
  return {};
}

Status ForEachElement(const Value& array, const std::function<Status(const Value&)>& fn) {
  if (array.kind != Kind::Array) return Fail("expected a JSON array");
  Scanner scanner(array.text);
  scanner.Expect('[');
  scanner.SkipBlanks();
  if (scanner.Expect(']')) return {};
  for (;;) {
    auto value = scanner.ScanValue();
    if (!value) return std::unexpected(value.error());
    if (auto st = fn(*value); !st) return st;
    scanner.SkipBlanks();
    if (scanner.Expect(']')) return {};
    if (!scanner.Expect(',')) return Fail(scanner.ErrorAt("after array element"));
  }
}

Result<std::string> DecodeString(std::string_view literal) {
  {
    Scanner check(literal);
    if (check.Peek() != '"') return Fail("expected a JSON string");
    if (auto st = check.ScanString(); !st) return std::unexpected(st.error());
    if (!check.AtEnd()) return Fail(check.ErrorAt("after top-level value"));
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
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hex4 = [&](size_t at) {
            uint32_t v = 0;
            for (size_t k = 0; k < 4; ++k) v = (v << 4) | static_cast<uint32_t>(HexValue(s[at + k]));
            return v;
          };
          uint32_t cp = hex4(i);
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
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
      out += static_cast<char>(c);
      ++i;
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
