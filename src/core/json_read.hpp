#pragma once
// Reading JSON records (settings files, service answers) with the type rules Go-style records
// have: unknown keys ignored, a key matched exactly or else ignoring case, null or an absent key
// leaves a field empty, a value of the wrong type is an error, and the last duplicate wins.

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvel {

class JSONRecord {
 public:
  // Parses `text`, which must hold one JSON object or null (null reads as an empty record).
  // Bytes that are not valid UTF-8 are read as U+FFFD.
  static Result<JSONRecord> Parse(std::string_view text);

  // Absent or null: nullopt. A value of another type: an error naming the key.
  Result<std::optional<std::string>> String(std::string_view key) const;
  Result<std::optional<bool>> Bool(std::string_view key) const;
  // A JSON integer (no fraction, no exponent) in the signed 64-bit range.
  Result<std::optional<int64_t>> Int(std::string_view key) const;
  // The records of an array of objects; absent or null: an empty list.
  Result<std::vector<JSONRecord>> Records(std::string_view key) const;
  // The member's value as it was parsed, null included; nullopt when absent.
  std::optional<simdjson::dom::element> Element(std::string_view key) const;

  // The path of a member of this record, for messages ("reports[0].name").
  std::string PathOf(std::string_view key) const;

 private:
  JSONRecord() = default;
  Error TypeError(std::string_view key, std::string_view expected,
                  const simdjson::dom::element& found) const;

  std::shared_ptr<simdjson::dom::parser> parser_;  // keeps the parsed document alive
  std::optional<simdjson::dom::object> object_;
  std::string path_;  // where this record lies in its document; empty for the root
};

namespace json {
// Parses `text`; bytes that are not valid UTF-8 are read as U+FFFD, as our decoders do
// everywhere. The parser must outlive the element.
Result<simdjson::dom::element> ParseDocument(simdjson::dom::parser& parser, std::string_view text);
}  // namespace json

// The JSON type name of an element, for messages ("string", "number", "object", ...).
std::string_view JSONTypeName(const simdjson::dom::element& e);

}  // namespace korvel
