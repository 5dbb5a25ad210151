#pragma once
// Reading small JSON records (settings files, service answers) with the type rules Go-style
// records have: unknown keys ignored, null or an absent key leaves a field empty, a value of
// the wrong type is an error, and the last of duplicate keys wins.

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel {

class JSONRecord {
 public:
  // Parses `text`, which must hold one JSON object or null (null reads as an empty record).
  static Result<JSONRecord> Parse(std::string_view text);

  // Absent or null: nullopt. A value of another type: an error naming the key.
  Result<std::optional<std::string>> String(std::string_view key) const;
  Result<std::optional<bool>> Bool(std::string_view key) const;

 private:
  JSONRecord() = default;
  // The last member named `key`, if any (null members included).
  std::optional<simdjson::dom::element> Member(std::string_view key) const;

  std::shared_ptr<simdjson::dom::parser> parser_;
  std::optional<simdjson::dom::object> object_;
};

// The JSON type name of an element, for messages ("string", "number", "object", ...).
std::string_view JSONTypeName(const simdjson::dom::element& e);

}  // namespace korvel
