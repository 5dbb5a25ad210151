#pragma once
// Reading JSON records (settings files, service answers) with the type rules Go-style records
// have: unknown keys ignored (and never converted), a key matched exactly or else ignoring
// case, null or an absent key leaves a field empty, a value of the wrong type is an error, and
// the last duplicate wins. Strings with invalid UTF-8 or lone surrogate escapes read as U+FFFD.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_scan.hpp"

namespace korvel {

class JSONRecord {
 public:
  // Parses `text`, which must hold one JSON object or null (null reads as an empty record).
  static Result<JSONRecord> Parse(std::string_view text);

  // Absent or null: nullopt. A value of another type: an error naming the key.
  Result<std::optional<std::string>> String(std::string_view key) const;
  Result<std::optional<bool>> Bool(std::string_view key) const;
  // A JSON integer (no fraction, no exponent) in the signed 64-bit range.
  Result<std::optional<int64_t>> Int(std::string_view key) const;
  // The records of an array of objects; absent or null: an empty list.
  Result<std::vector<JSONRecord>> Records(std::string_view key) const;
  // The member's value as it was written, null included; nullopt when absent.
  std::optional<json::Value> Member(std::string_view key) const;

  // The path of a member of this record, for messages ("reports[0].name").
  std::string PathOf(std::string_view key) const;

 private:
  JSONRecord() = default;
  Error TypeError(std::string_view key, std::string_view expected, const json::Value& found) const;

  std::shared_ptr<const std::string> text_;  // the document; values are views into it
  std::optional<json::Value> object_;
  std::string path_;  // where this record lies in its document; empty for the root
};

namespace json {
// Checks that `text` holds exactly one JSON value and returns it; the error reads
// "invalid JSON: ...". The value is a view into `text`.
Result<Value> ParseDocument(std::string_view text);
// The last member of `object` whose name matches `key` exactly or ignoring case; nullopt when
// none does or `object` is not an object.
std::optional<Value> FindMember(const Value& object, std::string_view key);
}  // namespace json

}  // namespace korvel
