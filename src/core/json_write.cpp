#include "core/json_write.hpp"

#include <charconv>
#include <cmath>

#include "core/utf8.hpp"

namespace korvel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  while (!s.empty()) {
    // Runs of plain printable ASCII, most of any text, are copied as they are.
    size_t plain = 0;
    while (plain < s.size()) {
      const auto c = static_cast<unsigned char>(s[plain]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
      ++plain;
    }
    if (plain > 0) {
      out.append(s.substr(0, plain));
      s.remove_prefix(plain);
      continue;
    }
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(s, cp);
    if (len == 0) {
      out += "\\ufffd";
      s.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
      case '>':
      case '&':
        if (escapeHTML) {
          AppendUnicodeEscape(out, cp);
        } else {
          out += static_cast<char>(cp);
        }
        break;
      case 0x2028:
      case 0x2029:
        AppendUnicodeEscape(out, cp);
        break;
      default:
        if (cp < 0x20) {
          AppendUnicodeEscape(out, cp);
        } else {
          out.append(s.substr(0, len));
        }
    }
    s.remove_prefix(len);
  }
  out += '"';
}

void AppendJSONNumber(std::string& out, double value) {
  // The shortest digits that read back as `value`; to_chars gives them in scientific form.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  const size_t e = text.find('e');
  const bool negative = text.starts_with('-');
  std::string digits;
  for (const char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // "1e-07" reads better, and as other JSON writers print it, as "1e-7".
    out.append(text.substr(0, e + 2));
    std::string_view exponentDigits = text.substr(e + 2);
    while (exponentDigits.size() > 1 && exponentDigits.front() == '0')
      exponentDigits.remove_prefix(1);
    out.append(exponentDigits);
    return;
  }
  // The same digits without an exponent: 1.2345678901234568e20 is 123456789012345680000,
  // not the double's exact 123456789012345683968.
  if (negative) out += '-';
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

void JSONWriter::NewLine() {
  out_ += '\n';
  out_.append(counts_.size() * static_cast<size_t>(indent_), ' ');
}

void JSONWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (indent_ > 0) NewLine();
}

void JSONWriter::Close(char bracket) {
  const int count = counts_.back();
  counts_.pop_back();
  if (indent_ > 0 && count > 0) NewLine();
  out_ += bracket;
}

JSONWriter& JSONWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  counts_.push_back(0);
  return *this;
}

JSONWriter& JSONWriter::EndObject() {
  Close('}');
  return *this;
}

JSONWriter& JSONWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  counts_.push_back(0);
  return *this;
}

JSONWriter& JSONWriter::EndArray() {
  Close(']');
  return *this;
}

JSONWriter& JSONWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJSONString(out_, key);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
  return *this;
}

JSONWriter& JSONWriter::String(std::string_view value) {
  BeforeValue();
  AppendJSONString(out_, value);
  return *this;
}

JSONWriter& JSONWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JSONWriter& JSONWriter::Int(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JSONWriter& JSONWriter::Number(double value) {
  BeforeValue();
  AppendJSONNumber(out_, value);
  return *this;
}

JSONWriter& JSONWriter::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
  return *this;
}

JSONWriter& JSONWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

}  // namespace korvel
