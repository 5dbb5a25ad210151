#include "core/json_read.hpp"

#include "core/strings.hpp"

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

Result<JSONRecord> JSONRecord::Parse(std::string_view text) {
  JSONRecord record;
  record.parser_ = std::make_shared<simdjson::dom::parser>();
  simdjson::dom::element root;
  if (auto err = record.parser_->parse(text.data(), text.size()).get(root)) {
    return Fail(std::string("invalid JSON: ") + simdjson::error_message(err));
  }
  if (root.is_null()) return record;
  simdjson::dom::object object;
  if (root.get_object().get(object)) {
    return Fail("expected a JSON object, found " + std::string(JSONTypeName(root)));
  }
  record.object_ = object;
  return record;
}

std::optional<simdjson::dom::element> JSONRecord::Member(std::string_view key) const {
  std::optional<simdjson::dom::element> found;
  if (!object_) return found;
  for (auto field : *object_) {
    if (field.key == key) found = field.value;
  }
  return found;
}

Result<std::optional<std::string>> JSONRecord::String(std::string_view key) const {
  auto member = Member(key);
  if (!member || member->is_null()) return std::nullopt;
  std::string_view value;
  if (member->get_string().get(value)) {
    return Fail("field " + Quote(key) + " must be a string, found " +
                std::string(JSONTypeName(*member)));
  }
  return std::string(value);
}

Result<std::optional<bool>> JSONRecord::Bool(std::string_view key) const {
  auto member = Member(key);
  if (!member || member->is_null()) return std::nullopt;
  bool value = false;
  if (member->get_bool().get(value)) {
    return Fail("field " + Quote(key) + " must be a boolean, found " +
                std::string(JSONTypeName(*member)));
  }
  return value;
}

}  // namespace korvel
