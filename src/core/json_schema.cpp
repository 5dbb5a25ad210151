#include "core/json_schema.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "core/json_read.hpp"
#include "core/json_scan.hpp"
#include "core/json_write.hpp"
#include "core/rfc3339.hpp"
#include "core/strings.hpp"

namespace korvel::json {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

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
  Status Record(const std::optional<element>& value, const Schema& schema,
                std::vector<FieldSpan>* spans) {
    const bool isObject = value && value->is_object();
    if (value && !value->is_null() && !isObject) return TypeError("an object", *value);
    // Each member goes to the field of the same name, or else to one whose name differs only
    // in case; a later member for the same field wins.
    std::vector<std::optional<element>> assigned(schema.fields.size());
    if (isObject) {
      for (auto member : simdjson::dom::object(*value)) {
        const auto index = Find(schema, member.key);
        if (index) assigned[*index] = member.value;
      }
    }
    out_ += '{';
    bool first = true;
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      const Field& field = schema.fields[i];
      const bool empty = !assigned[i] || assigned[i]->is_null();
      if (field.omitWhenEmpty && empty) continue;
      if (!first) out_ += ',';
      first = false;
      AppendJSONString(out_, field.key);
      out_ += ':';
      path_.push_back(field.key);
      const size_t start = out_.size();
      if (auto st = FieldValue(field, assigned[i]); !st) return st;
      if (spans != nullptr) spans->push_back({field.key, start, out_.size() - start});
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
    for (const std::string& part : path_) {
      if (!p.empty() && part.front() != '[') p += '.';
      p += part;
    }
    return p.empty() ? "value" : p;
  }

  Status TypeError(std::string_view expected, const element& got) {
    return Fail(Path() + ": expected " + std::string(expected) + ", found " +
                std::string(JSONTypeName(got)));
  }

  Status FieldValue(const Field& field, const std::optional<element>& value) {
    const bool empty = !value || value->is_null();
    switch (field.type) {
      case FieldType::Text:
      case FieldType::OptText: {
        if (empty) {
          out_ += field.type == FieldType::Text ? "\"\"" : "null";
          return {};
        }
        std::string_view text;
        if (value->get_string().get(text)) return TypeError(Expected(field.type), *value);
        AppendJSONString(out_, text);
        return {};
      }
      case FieldType::Bool:
      case FieldType::OptBool: {
        if (empty) {
          out_ += field.type == FieldType::Bool ? "false" : "null";
          return {};
        }
        bool b = false;
        if (value->get_bool().get(b)) return TypeError(Expected(field.type), *value);
        out_ += b ? "true" : "false";
        return {};
      }
      case FieldType::Int:
      case FieldType::OptInt: {
        if (empty) {
          out_ += field.type == FieldType::Int ? "0" : "null";
          return {};
        }
        if (value->type() != element_type::INT64) {
          if (value->is_number()) return Fail(Path() + ": number is not a 64-bit integer");
          return TypeError(Expected(field.type), *value);
        }
        out_ += std::to_string(int64_t(*value));
        return {};
      }
      case FieldType::Number: {
        if (empty) {
          out_ += "0";
          return {};
        }
        double d = 0;
        if (value->get_double().get(d)) return TypeError(Expected(field.type), *value);
        AppendJSONNumber(out_, d);
        return {};
      }
      case FieldType::Time: {
        if (empty) {
          AppendJSONString(out_, kZeroTimeRFC3339);
          return {};
        }
        std::string_view text;
        if (value->get_string().get(text)) return TypeError(Expected(field.type), *value);
        auto normal = NormalizeRFC3339(text);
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
        if (!value->is_array()) return TypeError(Expected(field.type), *value);
        out_ += '[';
        size_t index = 0;
        for (element item : simdjson::dom::array(*value)) {
          if (index > 0) out_ += ',';
          path_.push_back("[" + std::to_string(index++) + "]");
          if (field.type == FieldType::TextList) {
            if (item.is_null()) {
              out_ += "\"\"";
            } else {
              std::string_view text;
              if (item.get_string().get(text)) return TypeError("a string", item);
              AppendJSONString(out_, text);
            }
          } else if (auto st = Record(item, *field.schema, nullptr); !st) {
            return st;
          }
          path_.pop_back();
        }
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
        if (!value->is_object()) return TypeError(Expected(field.type), *value);
        std::map<std::string, element> sorted;  // a later duplicate key wins
        for (auto member : simdjson::dom::object(*value)) sorted[std::string(member.key)] = member.value;
        out_ += '{';
        bool first = true;
        for (const auto& [key, item] : sorted) {
          if (!first) out_ += ',';
          first = false;
          AppendJSONString(out_, key);
          out_ += ':';
          path_.push_back(key);
          if (auto st = Record(item, *field.schema, nullptr); !st) return st;
          path_.pop_back();
        }
        out_ += '}';
        return {};
      }
    }
    return {};
  }

  std::string& out_;
  std::vector<std::string> path_;
};

}  // namespace

Status Normalize(simdjson::dom::element value, const Schema& schema, std::string& out,
                 std::vector<FieldSpan>* spans) {
  Normalizer normalizer(out);
  return normalizer.Record(value, schema, spans);
}

}  // namespace korvel::json
