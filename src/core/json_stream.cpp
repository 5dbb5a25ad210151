#include "core/json_stream.hpp"

#include <cstring>

#include "core/json_chars.hpp"

namespace korvel::json {
namespace {

using chars::HexValue;
using chars::IsBlank;
using chars::IsDigit;
using chars::SkipPlainStringBytes;

constexpr const char* kUnexpectedEnd = "unexpected end of JSON input";

bool IsEscapeCode(char c) {
  return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
         c == 't';
}

}  // namespace

Status StreamScanner::Fail(Error error) {
  error_ = error;
  return std::unexpected(std::move(error));
}

Status StreamScanner::Tell(Result<bool> told) {
  if (!told) {
    listenerFailed_ = true;
    return Fail(told.error());
  }
  if (!*told) stopped_ = true;
  return {};
}

Status StreamScanner::Open(char c, uint64_t at) {
  if (closers_.size() >= static_cast<size_t>(kMaxDepth)) {
    return Fail(
        Error("JSON nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)"));
  }
  const int depth = static_cast<int>(closers_.size());
  closers_.push_back(c == '{' ? '}' : ']');
  state_ = c == '{' ? State::ObjectFirst : State::ArrayFirst;
  if (depth > maxDepth_) return {};
  return Tell(listener_.Begin(depth, c == '{' ? Kind::Object : Kind::Array, at));
}

Status StreamScanner::Close(uint64_t at) {
  const Kind kind = closers_.back() == '}' ? Kind::Object : Kind::Array;
  closers_.pop_back();
  state_ = State::AfterValue;
  const int depth = static_cast<int>(closers_.size());
  if (depth > maxDepth_) return {};
  return Tell(listener_.End(depth, kind, at + 1));
}

Status StreamScanner::EndScalar(Kind kind, uint64_t end) {
  state_ = State::AfterValue;
  const int depth = static_cast<int>(closers_.size());
  if (depth > maxDepth_) return {};
  return Tell(listener_.End(depth, kind, end));
}

void StreamScanner::Capture(char c) {
  if (static_cast<int>(closers_.size()) > maxDepth_ || keyTooLong_) return;
  if (key_.size() >= kMaxStreamKey) {
    keyTooLong_ = true;
    key_.clear();
    return;
  }
  key_ += c;
}

Status StreamScanner::EndKey() {
  state_ = State::AfterKey;
  const int depth = static_cast<int>(closers_.size());
  if (depth > maxDepth_) return {};
  auto told = listener_.Key(depth, key_);
  key_.clear();
  keyTooLong_ = false;
  return Tell(std::move(told));
}

Status StreamScanner::BeginValue(char c, uint64_t at) {
  const int depth = static_cast<int>(closers_.size());
  const bool told = depth <= maxDepth_;
  Kind kind = Kind::Number;
  switch (c) {
    case '{':
    case '[':
      return Open(c, at);
    case '"':
      state_ = State::String;
      kind = Kind::String;
      break;
    case 't':
      state_ = State::Word;
      word_ = "true";
      kind = wordKind_ = Kind::True;
      wordAt_ = 1;
      break;
    case 'f':
      state_ = State::Word;
      word_ = "false";
      kind = wordKind_ = Kind::False;
      wordAt_ = 1;
      break;
    case 'n':
      state_ = State::Word;
      word_ = "null";
      kind = wordKind_ = Kind::Null;
      wordAt_ = 1;
      break;
    case '-':
      state_ = State::NumMinus;
      break;
    case '0':
      state_ = State::NumZero;
      break;
    default:
      if (!IsDigit(c)) return Fail(InvalidCharacter(c, "looking for beginning of value", at));
      state_ = State::NumInt;
  }
  if (!told) return {};
  return Tell(listener_.Begin(depth, kind, at));
}

Status StreamScanner::Feed(std::string_view piece) {
  if (error_) return std::unexpected(*error_);
  const char* p = piece.data();
  const size_t n = piece.size();
  const uint64_t base = offset_;
  size_t i = 0;
  Status st;
  while (i < n && !stopped_) {
    const char c = p[i];
    switch (state_) {
      case State::String: {
        i = SkipPlainStringBytes(p, i, n);
        if (i >= n) break;
        const char d = p[i];
        if (d == '"') {
          ++i;
          st = EndScalar(Kind::String, base + i);
        } else if (d == '\\') {
          ++i;
          state_ = State::Escape;
        } else {
          return Fail(InvalidCharacter(d, "in string literal", base + i));
        }
        break;
      }
      case State::KeyString:
        if (c == '"') {
          Capture(c);
          ++i;
          st = EndKey();
        } else if (c == '\\') {
          Capture(c);
          ++i;
          state_ = State::KeyEscape;
        } else if (static_cast<unsigned char>(c) < 0x20) {
          return Fail(InvalidCharacter(c, "in string literal", base + i));
        } else {
          Capture(c);
          ++i;
        }
        break;
      case State::Escape:
      case State::KeyEscape: {
        const bool key = state_ == State::KeyEscape;
        if (c == 'u') {
          hexLeft_ = 4;
          state_ = key ? State::KeyHex : State::Hex;
        } else if (IsEscapeCode(c)) {
          state_ = key ? State::KeyString : State::String;
        } else {
          return Fail(InvalidCharacter(c, "in string escape code", base + i));
        }
        if (key) Capture(c);
        ++i;
        break;
      }
      case State::Hex:
      case State::KeyHex: {
        if (HexValue(c) < 0) {
          return Fail(InvalidCharacter(c, "in \\u hexadecimal character escape", base + i));
        }
        const bool key = state_ == State::KeyHex;
        if (key) Capture(c);
        ++i;
        if (--hexLeft_ == 0) state_ = key ? State::KeyString : State::String;
        break;
      }
      case State::Value:
        if (IsBlank(c)) {
          ++i;
          break;
        }
        st = BeginValue(c, base + i);
        ++i;
        break;
      case State::ArrayFirst:
        if (IsBlank(c)) {
          ++i;
        } else if (c == ']') {
          st = Close(base + i);
          ++i;
        } else {
          state_ = State::Value;  // the element is read from this byte
        }
        break;
      case State::ObjectFirst:
      case State::Key:
        if (IsBlank(c)) {
          ++i;
        } else if (c == '}' && state_ == State::ObjectFirst) {
          st = Close(base + i);
          ++i;
        } else if (c == '"') {
          state_ = State::KeyString;
          Capture(c);
          ++i;
        } else {
          return Fail(InvalidCharacter(c, "looking for beginning of object key string", base + i));
        }
        break;
      case State::AfterKey:
        if (IsBlank(c)) {
          ++i;
        } else if (c == ':') {
          state_ = State::Value;
          ++i;
        } else {
          return Fail(InvalidCharacter(c, "after object key", base + i));
        }
        break;
      case State::AfterValue: {
        if (IsBlank(c)) {
          ++i;
          break;
        }
        if (closers_.empty()) return Fail(InvalidCharacter(c, "after top-level value", base + i));
        const char closer = closers_.back();
        if (c == closer) {
          st = Close(base + i);
          ++i;
        } else if (c == ',') {
          state_ = closer == '}' ? State::Key : State::Value;
          ++i;
        } else {
          return Fail(InvalidCharacter(
              c, closer == '}' ? "after object key:value pair" : "after array element", base + i));
        }
        break;
      }
      case State::NumMinus:
        if (!IsDigit(c)) return Fail(InvalidCharacter(c, "in numeric literal", base + i));
        state_ = c == '0' ? State::NumZero : State::NumInt;
        ++i;
        break;
      case State::NumInt:
        while (i < n && IsDigit(p[i])) ++i;
        if (i >= n) break;
        [[fallthrough]];
      case State::NumZero: {
        const char d = p[i];
        if (d == '.') {
          state_ = State::NumDot;
          ++i;
        } else if (d == 'e' || d == 'E') {
          state_ = State::NumExp;
          ++i;
        } else {
          st = EndScalar(Kind::Number, base + i);  // the byte after it is read again
        }
        break;
      }
      case State::NumDot:
        if (!IsDigit(c)) {
          return Fail(InvalidCharacter(c, "after decimal point in numeric literal", base + i));
        }
        state_ = State::NumFrac;
        ++i;
        break;
      case State::NumFrac:
        while (i < n && IsDigit(p[i])) ++i;
        if (i >= n) break;
        if (p[i] == 'e' || p[i] == 'E') {
          state_ = State::NumExp;
          ++i;
        } else {
          st = EndScalar(Kind::Number, base + i);
        }
        break;
      case State::NumExp:
        if (c == '+' || c == '-') {
          state_ = State::NumExpSign;
          ++i;
          break;
        }
        [[fallthrough]];
      case State::NumExpSign:
        if (!IsDigit(c))
          return Fail(InvalidCharacter(c, "in exponent of numeric literal", base + i));
        state_ = State::NumExpDigits;
        ++i;
        break;
      case State::NumExpDigits:
        while (i < n && IsDigit(p[i])) ++i;
        if (i < n) st = EndScalar(Kind::Number, base + i);
        break;
      case State::Word:
        if (c != word_[wordAt_]) {
          return Fail(InvalidCharacter(c, "in literal " + std::string(word_), base + i));
        }
        ++i;
        if (++wordAt_ == word_.size()) st = EndScalar(wordKind_, base + i);
        break;
    }
    if (!st) return st;
  }
  offset_ = base + n;
  return {};
}

Status StreamScanner::Finish() {
  if (error_) return std::unexpected(*error_);
  if (stopped_) return {};
  switch (state_) {
    case State::NumZero:
    case State::NumInt:
    case State::NumFrac:
    case State::NumExpDigits:
      if (auto st = EndScalar(Kind::Number, offset_); !st) return st;
      if (stopped_) return {};
      break;
    case State::AfterValue:
      break;
    default:
      return Fail(Error(kUnexpectedEnd));
  }
  if (!closers_.empty()) return Fail(Error(kUnexpectedEnd));
  return {};
}

}  // namespace korvel::json
