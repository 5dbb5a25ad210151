#include "core/json_read.hpp"

#include "core/strings.hpp"

namespace korvel {

Result<json::Value> json::ParseDocument(std::string_view text) {
  auto value = json::Parse(text);
  if (!value) return Wrapf("invalid JSON: ", value.error());
  return value;
}

std::optional<json::Value> json::FindMember(const Value& object, std::string_view key) {
  std::optional<Value> found;
  if (object.kind != Kind::Object) return found;
  // The object was checked when its document was parsed, so walking it cannot fail.
  (void)ForEachMember(object, [&](std::string_view name, const Value& value) -> Status {
    if (EqualFold(name, key)) found = value;
    return {};
  });
  return found;
}

Result<JSONRecord> JSONRecord::Parse(std::string_view text) {
  JSONRecord record;
  auto owned = std::make_shared<const std::string>(text);
  auto root = json::ParseDocument(*owned);
  if (!root) return std::unexpected(root.error());
  record.text_ = std::move(owned);
  if (root->kind == json::Kind::Null) return record;
  if (root->kind != json::Kind::Object) {
    return Fail("expected a JSON object, found " + std::string(json::KindName(root->kind)));
  }
  record.object_ = *root;
  return record;
}

std::string JSONRecord::PathOf(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

Error JSONRecord::TypeError(std::string_view key, std::string_view expected,
                            const json::Value& found) const {
  return Error("field " + Quote(PathOf(key)) + " must be " + std::string(expected) + ", found " +
               std::string(json::KindName(found.kind)));
}

std::optional<json::Value> JSONRecord::Member(std::string_view key) const {
  if (!object_) return std::nullopt;
  return json::FindMember(*object_, key);
}

Result<std::optional<std::string>> JSONRecord::String(std::string_view key) const {
  auto member = Member(key);
  if (!member || member->kind == json::Kind::Null) return std::nullopt;
  if (member->kind != json::Kind::String)
    return std::unexpected(TypeError(key, "a string", *member));
  auto text = json::DecodeString(member->text);
  if (!text) return std::unexpected(text.error());
  return std::move(*text);
}

Result<std::optional<bool>> JSONRecord::Bool(std::string_view key) const {
  auto member = Member(key);
  if (!member || member->kind == json::Kind::Null) return std::nullopt;
  if (member->kind != json::Kind::True && member->kind != json::Kind::False) {
    return std::unexpected(TypeError(key, "a boolean", *member));
  }
  return member->kind == json::Kind::True;
}

Result<std::optional<int64_t>> JSONRecord::Int(std::string_view key) const {
  auto member = Member(key);
  if (!member || member->kind == json::Kind::Null) return std::nullopt;
  auto value = json::DecodeInt64(*member);
  if (!value) return std::unexpected(TypeError(key, "an integer", *member));
  return *value;
}

Result<std::vector<JSONRecord>> JSONRecord::Records(std::string_view key) const {
  std::vector<JSONRecord> records;
  auto member = Member(key);
  if (!member || member->kind == json::Kind::Null) return records;
  if (member->kind != json::Kind::Array)
    return std::unexpected(TypeError(key, "an array", *member));
  size_t index = 0;
  Status st = json::ForEachElement(*member, [&](const json::Value& item) -> Status {
    JSONRecord record;
    record.text_ = text_;
    record.path_ = PathOf(key) + "[" + std::to_string(index++) + "]";
    if (item.kind != json::Kind::Null) {
      if (item.kind != json::Kind::Object) {
        return Fail("field " + Quote(record.path_) + " must be an object, found " +
                    std::string(json::KindName(item.kind)));
      }
      record.object_ = item;
    }
    records.push_back(std::move(record));
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return records;
}

}  // namespace korvel
