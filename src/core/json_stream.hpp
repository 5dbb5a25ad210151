#pragma once
// A JSON scanner fed in pieces, for a text too large to hold at once (a first pull's answer): it
// checks the grammar exactly as json::Reader does, with the same messages and with offsets
// counted from the start of the whole text, and tells a listener where the values of the outer
// levels begin and end, so the caller keeps only the bytes it needs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_scan.hpp"

namespace korvel::json {

// Member names longer than this are told as empty: no name the caller looks for is that long.
inline constexpr size_t kMaxStreamKey = 4096;

// What the scanner tells about the values at a depth up to the one it was given: the top-level
// value is at depth 0, its members or elements at depth 1, and so on. Each call returns whether
// the scan goes on; an error of the listener's own stops it too.
class StreamListener {
 public:
  virtual ~StreamListener() = default;
  // The name of the member whose value comes next, at `depth`: the string literal as written,
  // quotes and escapes included, or empty when longer than kMaxStreamKey bytes.
  virtual Result<bool> Key(int depth, std::string_view literal) = 0;
  // A value begins at `offset`, its first byte.
  virtual Result<bool> Begin(int depth, Kind kind, uint64_t offset) = 0;
  // The value that began last at `depth` ends just before `end`.
  virtual Result<bool> End(int depth, Kind kind, uint64_t end) = 0;
};

class StreamScanner {
 public:
  StreamScanner(StreamListener& listener, int maxDepth)
      : listener_(listener), maxDepth_(maxDepth) {}

  // Scans the next piece. A grammar error or the listener's comes back, and again from every
  // later call; once the listener stopped the scan, further pieces are not read.
  Status Feed(std::string_view piece);
  // The text is complete: a value still open is "unexpected end of JSON input".
  Status Finish();

  bool Stopped() const { return stopped_; }
  // Whether the error returned came from the listener rather than from the grammar.
  bool ListenerFailed() const { return listenerFailed_; }

 private:
  enum class State : uint8_t {
    Value,        // a value must come
    ArrayFirst,   // after '[': ']' or a value
    ObjectFirst,  // after '{': '}' or a member name
    Key,          // after ',' in an object: a member name
    KeyString,
    KeyEscape,
    KeyHex,
    AfterKey,    // ':' must come
    AfterValue,  // ',' or the closer; only blanks after the top-level value
    String,
    Escape,
    Hex,
    NumMinus,
    NumZero,
    NumInt,
    NumDot,
    NumFrac,
    NumExp,
    NumExpSign,
    NumExpDigits,
    Word,
  };

  Status Fail(Error error);
  Status Tell(Result<bool> told);
  Status BeginValue(char c, uint64_t at);
  Status Open(char c, uint64_t at);
  Status Close(uint64_t at);
  Status EndScalar(Kind kind, uint64_t end);
  Status EndKey();
  void Capture(char c);

  StreamListener& listener_;
  int maxDepth_;
  State state_ = State::Value;
  std::vector<char> closers_;
  uint64_t offset_ = 0;  // of the first byte of the piece being scanned
  int hexLeft_ = 0;
  std::string_view word_;
  size_t wordAt_ = 0;
  Kind wordKind_ = Kind::Null;
  std::string key_;
  bool keyTooLong_ = false;
  bool stopped_ = false;
  bool listenerFailed_ = false;
  std::optional<Error> error_;
};

}  // namespace korvel::json
