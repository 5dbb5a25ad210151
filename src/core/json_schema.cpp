#include "core/json_schema.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "core/json_read.hpp"
#include "core/json_scan.hpp"
#include "core/json_write.hpp"
#include "core/rfc3339.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace korvel::json {
namespace {

std::string_view Expected(FieldType type) {
  switch (type) {
    case FieldType::Text:
    case FieldType::OptText: return "a string";
    case FieldType::Bool:
    case FieldType::OptBool: return "a bool";
    case FieldType::Int:
    case FieldType::OptInt: return "an integer";
    case FieldType::Number: return "a number";
    case FieldType::Time: return "an RFC 3339 time string";
    case FieldType::TextList: return "an array of strings";
    case FieldType::List: return "an array";
    case FieldType::Record:
    case FieldType::Map: return "an object";
  }
  return "a value";
}

class Normalizer {
 public:
  explicit Normalizer(std::string& out) : out_(out) {}

  // `value` absent or null gives the record with every field empty.
  Status Record(const std::optional<Value>& value, const Schema& schema, std::vector<FieldSpan>* spans) {
    const bool isObject = value && value->kind == Kind::Object;
    if (value && value->kind != Kind::Null && !isObject) return TypeError("an object", *value);
    // Each member goes to the field of the same name, or else to one whose name differs only
    // in case; a later member for the same field wins.
    std::vector<std::optional<Value>> assigned(schema.fields.size());
    if (isObject) {
      Status st = ForEachMember(*value, [&](std::string_view key, const Value& member) -> Status {
        if (const auto index = Find(schema, key)) assigned[*index] = member;
        return {};
      });
      if (!st) return st;
    }
    out_ += '{';
    bool first = true;
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      const Field& field = schema.fields[i];
      const bool empty = !assigned[i] || assigned[i]->kind == Kind::Null;
      if (field.omitWhenEmpty && empty) continue;
      if (!first) out_ += ',';
      first = false;
      AppendJSONString(out_, field.key);
      out_ += ':';
      path_.push_back({field.key, 0, false});
      const size_t start = out_.size();
      if (auto st = FieldValue(field, assigned[i]); !st) return st;
      if (spans != nullptr) spans->push_back({std::string(field.key), start, out_.size() - start});
      path_.pop_back();
    }
    out_ += '}';
    return {};
  }

 private:
  static std::optional<size_t> Find(const Schema& schema, std::string_view key) {
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      if (key == schema.fields[i].key) return i;
    }
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      if (EqualFold(key, schema.fields[i].key)) return i;
    }
    return std::nullopt;
  }

  std::string Path() const {
    std::string p;
    for (const PathPart& part : path_) {
      if (part.isIndex) {
        p += "[" + std::to_string(part.index) + "]";
      } else {
        if (!p.empty()) p += '.';
        p += part.key;
      }
    }
    return p.empty() ? "value" : p;
  }

  Status TypeError(std::string_view expected, const Value& got) {
    return Fail(Path() + ": expected " + std::string(expected) + ", found " + std::string(KindName(got.kind)));
  }

  Status AppendText(const Value& value) {
    auto text = DecodeString(value.text);
    if (!text) return std::unexpected(text.error());
    AppendJSONString(out_, *text);
    return {};
  }

  Status FieldValue(const Field& field, const std::optional<Value>& value) {
    const bool empty = !value || value->kind == Kind::Null;
    switch (field.type) {
      case FieldType::Text:
      case FieldType::OptText: {
        if (empty) {
          out_ += field.type == FieldType::Text ? "\"\"" : "null";
          return {};
        }
        if (value->kind != Kind::String) return TypeError(Expected(field.type), *value);
        return AppendText(*value);
      }
      case FieldType::Bool:
      case FieldType::OptBool: {
        if (empty) {
          out_ += field.type == FieldType::Bool ? "false" : "null";
          return {};
        }
        if (value->kind != Kind::True && value->kind != Kind::False) return TypeError(Expected(field.type), *value);
        out_ += value->kind == Kind::True ? "true" : "false";
        return {};
      }
      case FieldType::Int:
      case FieldType::OptInt: {
        if (empty) {
          out_ += field.type == FieldType::Int ? "0" : "null";
          return {};
        }
        if (value->kind != Kind::Number) return TypeError(Expected(field.type), *value);
        auto number = DecodeInt64(*value);
        if (!number) return Fail(Path() + ": number is not a 64-bit integer");
        out_ += std::to_string(*number);
        return {};
      }
      case FieldType::Number: {
        if (empty) {
          out_ += "0";
          return {};
        }
        if (value->kind != Kind::Number) return TypeError(Expected(field.type), *value);
        auto number = DecodeNumber(*value);
        if (!number) return Fail(Path() + ": " + number.error().message());
        AppendJSONNumber(out_, *number);
        return {};
      }
      case FieldType::Time: {
        if (empty) {
          AppendJSONString(out_, kZeroTimeRFC3339);
          return {};
        }
        if (value->kind != Kind::String) return TypeError(Expected(field.type), *value);
        auto text = DecodeString(value->text);
        if (!text) return std::unexpected(text.error());
        auto normal = NormalizeRFC3339(*text);
        if (!normal) return Fail(Path() + ": " + normal.error().message());
        AppendJSONString(out_, *normal);
        return {};
      }
      case FieldType::TextList:
      case FieldType::List: {
        if (empty) {
          out_ += "null";
          return {};
        }
        if (value->kind != Kind::Array) return TypeError(Expected(field.type), *value);
        out_ += '[';
        size_t index = 0;
        Status st = ForEachElement(*value, [&](const Value& item) -> Status {
          if (index > 0) out_ += ',';
          path_.push_back({{}, index++, true});
          if (field.type == FieldType::TextList) {
            if (item.kind == Kind::Null) {
              out_ += "\"\"";
            } else if (item.kind != Kind::String) {
              return TypeError("a string", item);
            } else if (auto text = AppendText(item); !text) {
              return text;
            }
          } else if (auto rec = Record(item, *field.schema, nullptr); !rec) {
            return rec;
          }
          path_.pop_back();
          return {};
        });
        if (!st) return st;
        out_ += ']';
        return {};
      }
      case FieldType::Record:
        return Record(value, *field.schema, nullptr);
      case FieldType::Map: {
        if (empty) {
          out_ += "null";
          return {};
        }
        if (value->kind != Kind::Object) return TypeError(Expected(field.type), *value);
        std::map<std::string, Value> sorted;  // a later duplicate key wins
        Status st = ForEachMember(*value, [&](std::string_view key, const Value& item) -> Status {
          sorted.insert_or_assign(ReplaceInvalidUtf8(key), item);
          return {};
        });
        if (!st) return st;
        out_ += '{';
        bool first = true;
        for (const auto& [key, item] : sorted) {
          if (!first) out_ += ',';
          first = false;
          AppendJSONString(out_, key);
          out_ += ':';
          path_.push_back({key, 0, false});
          if (auto rec = Record(item, *field.schema, nullptr); !rec) return rec;
          path_.pop_back();
        }
        out_ += '}';
        return {};
      }
    }
    return {};
  }

  std::string& out_;
  // Where the walk is, for messages: member names (views that outlive the walk) and list
  // positions, turned into text only when there is something to report.
  struct PathPart {
    std::string_view key;
    size_t index = 0;
    bool isIndex = false;
  };
  std::vector<PathPart> path_;
};

}  // namespace

Status Normalize(const Value& value, const Schema& schema, std::string& out, std::vector<FieldSpan>* spans) {
  Normalizer normalizer(out);
  return normalizer.Record(value, schema, spans);
}

}  // namespace korvel::json
