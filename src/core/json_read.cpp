#include "core/json_read.hpp"

#include "core/json_scan.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace korvel {

std::string_view JSONTypeName(const simdjson::dom::element& e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::ARRAY: return "array";
    case element_type::OBJECT: return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return "number";
    case element_type::STRING: return "string";
    case element_type::BOOL: return "bool";
    case element_type::NULL_VALUE: return "null";
  }
  return "value";
}

Result<simdjson::dom::element> json::ParseDocument(simdjson::dom::parser& parser, std::string_view text) {
  simdjson::dom::element root;
  auto err = parser.parse(text.data(), text.size()).get(root);
  if (err == simdjson::UTF8_ERROR) {
    // The parsed document keeps no reference to its input, so the repaired copy may go.
    const std::string repaired = ReplaceInvalidUtf8(text);
    err = parser.parse(repaired).get(root);
  }
  if (err) return Fail(std::string("invalid JSON: ") + simdjson::error_message(err));
  return root;
}

Result<JSONRecord> JSONRecord::Parse(std::string_view text) {
  JSONRecord record;
  record.parser_ = std::make_shared<simdjson::dom::parser>();
  auto root = json::ParseDocument(*record.parser_, text);
  if (!root) return std::unexpected(root.error());
  if (root->is_null()) return record;
  simdjson::dom::object object;
  if (root->get_object().get(object)) {
    return Fail("expected a JSON object, found " + std::string(JSONTypeName(*root)));
  }
  record.object_ = object;
  return record;
}

std::string JSONRecord::PathOf(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

Error JSONRecord::TypeError(std::string_view key, std::string_view expected,
                            const simdjson::dom::element& found) const {
  return Error("field " + Quote(PathOf(key)) + " must be " + std::string(expected) + ", found " +
               std::string(JSONTypeName(found)));
}

std::optional<simdjson::dom::element> JSONRecord::Element(std::string_view key) const {
  std::optional<simdjson::dom::element> found;
  if (!object_) return found;
  for (auto field : *object_) {
    if (json::EqualFold(field.key, key)) found = field.value;
  }
  return found;
}

Result<std::optional<std::string>> JSONRecord::String(std::string_view key) const {
  auto member = Element(key);
  if (!member || member->is_null()) return std::nullopt;
  std::string_view value;
  if (member->get_string().get(value)) return std::unexpected(TypeError(key, "a string", *member));
  return std::string(value);
}

Result<std::optional<bool>> JSONRecord::Bool(std::string_view key) const {
  auto member = Element(key);
  if (!member || member->is_null()) return std::nullopt;
  bool value = false;
  if (member->get_bool().get(value)) return std::unexpected(TypeError(key, "a boolean", *member));
  return value;
}

Result<std::optional<int64_t>> JSONRecord::Int(std::string_view key) const {
  auto member = Element(key);
  if (!member || member->is_null()) return std::nullopt;
  if (member->type() != simdjson::dom::element_type::INT64) {
    return std::unexpected(TypeError(key, "an integer", *member));
  }
  return int64_t(*member);
}

Result<std::vector<JSONRecord>> JSONRecord::Records(std::string_view key) const {
  std::vector<JSONRecord> records;
  auto member = Element(key);
  if (!member || member->is_null()) return records;
  simdjson::dom::array array;
  if (member->get_array().get(array)) return std::unexpected(TypeError(key, "an array", *member));
  size_t index = 0;
  for (simdjson::dom::element item : array) {
    JSONRecord record;
    record.parser_ = parser_;
    record.path_ = PathOf(key) + "[" + std::to_string(index++) + "]";
    if (!item.is_null()) {
      simdjson::dom::object object;
      if (item.get_object().get(object)) {
        return Fail("field " + Quote(record.path_) + " must be an object, found " +
                    std::string(JSONTypeName(item)));
      }
      record.object_ = object;
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace korvel
