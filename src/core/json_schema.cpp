#include "core/json_schema.hpp"

#include <algorithm>
#include <deque>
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
    case FieldType::OptText:
      return "a string";
    case FieldType::Bool:
    case FieldType::OptBool:
      return "a bool";
    case FieldType::Int:
    case FieldType::OptInt:
      return "an integer";
    case FieldType::Number:
      return "a number";
    case FieldType::Time:
      return "an RFC 3339 time string";
    case FieldType::TextList:
      return "an array of strings";
    case FieldType::List:
      return "an array";
    case FieldType::Record:
    case FieldType::Map:
      return "an object";
  }
  return "a value";
}

class Normalizer {
 public:
  Normalizer(const Document& doc, std::string& out) : doc_(doc), out_(out) {}

  // `value` absent or null gives the record with every field empty.
  Status Record(const std::optional<Document::Id>& id, const Schema& schema,
                std::vector<FieldSpan>* spans) {
    const Value* value = id ? &doc_.Get(*id) : nullptr;
    const bool isObject = value != nullptr && value->kind == Kind::Object;
    if (value != nullptr && value->kind != Kind::Null && !isObject)
      return TypeError("an object", *value);
    // Each member goes to the field of the same name, or else to one whose name differs only
    // in case; a later member for the same field wins.
    // One slot per field, from storage kept per nesting level so records reuse it.
    if (scratch_.size() <= depth_) scratch_.emplace_back();
    std::vector<Document::Id>& assigned = scratch_[depth_];
    assigned.assign(schema.fields.size(), Document::kNone);
    if (isObject) {
      for (Document::Id m = doc_.FirstChild(*id); m != Document::kNone; m = doc_.NextSibling(m)) {
        if (const auto index = Find(schema, doc_.Key(m))) assigned[*index] = m;
      }
    }
    ++depth_;
    struct Leave {
      size_t& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    out_ += '{';
    bool first = true;
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      const Field& field = schema.fields[i];
      const std::optional<Document::Id> member =
          assigned[i] == Document::kNone ? std::nullopt : std::optional<Document::Id>(assigned[i]);
      const bool empty = !member || doc_.Get(*member).kind == Kind::Null;
      if (field.omitWhenEmpty && empty) continue;
      if (!first) out_ += ',';
      first = false;
      AppendJSONString(out_, field.key);
      out_ += ':';
      path_.push_back({field.key, 0, false});
      const size_t start = out_.size();
      if (auto st = FieldValue(field, member); !st) return st;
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
    return Fail(Path() + ": expected " + std::string(expected) + ", found " +
                std::string(KindName(got.kind)));
  }

  Status AppendText(const Value& value) {
    // Plain ASCII without escapes, most texts, reads as itself: no decoding on the way.
    const std::string_view raw = value.text.substr(1, value.text.size() - 2);
    if (std::all_of(raw.begin(), raw.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\\'; })) {
      AppendJSONString(out_, raw);
      return {};
    }
    auto text = DecodeString(value.text);
    if (!text) return std::unexpected(text.error());
    AppendJSONString(out_, *text);
    return {};
  }

  Status FieldValue(const Field& field, const std::optional<Document::Id>& id) {
    const Value* value = id ? &doc_.Get(*id) : nullptr;
    const bool empty = value == nullptr || value->kind == Kind::Null;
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
        if (value->kind != Kind::True && value->kind != Kind::False)
          return TypeError(Expected(field.type), *value);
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
        for (Document::Id item = doc_.FirstChild(*id); item != Document::kNone;
             item = doc_.NextSibling(item)) {
          if (index > 0) out_ += ',';
          path_.push_back({{}, index++, true});
          const Value& element = doc_.Get(item);
          if (field.type == FieldType::TextList) {
            if (element.kind == Kind::Null) {
              out_ += "\"\"";
            } else if (element.kind != Kind::String) {
              return TypeError("a string", element);
            } else if (auto text = AppendText(element); !text) {
              return text;
            }
          } else if (auto rec = Record(item, *field.schema, nullptr); !rec) {
            return rec;
          }
          path_.pop_back();
        }
        out_ += ']';
        return {};
      }
      case FieldType::Record:
        return Record(id, *field.schema, nullptr);
      case FieldType::Map: {
        if (empty) {
          out_ += "null";
          return {};
        }
        if (value->kind != Kind::Object) return TypeError(Expected(field.type), *value);
        std::map<std::string, Document::Id> sorted;  // a later duplicate key wins
        for (Document::Id m = doc_.FirstChild(*id); m != Document::kNone; m = doc_.NextSibling(m)) {
          sorted.insert_or_assign(ReplaceInvalidUtf8(doc_.Key(m)), m);
        }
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

  const Document& doc_;
  std::string& out_;
  std::deque<std::vector<Document::Id>>
      scratch_;  // a deque: deeper levels never move the outer ones
  size_t depth_ = 0;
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

Status Normalize(const Document& doc, Document::Id id, const Schema& schema, std::string& out,
                 std::vector<FieldSpan>* spans) {
  Normalizer normalizer(doc, out);
  return normalizer.Record(id, schema, spans);
}

}  // namespace korvel::json
