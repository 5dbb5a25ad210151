#include "records/labels.hpp"

#include <optional>
#include <set>

#include "core/json_document.hpp"
#include "core/json_read.hpp"
#include "core/json_scan.hpp"
#include "core/json_schema.hpp"
#include "core/json_write.hpp"
#include "core/strings.hpp"
#include "records/config_records.hpp"

namespace korvel::records {

const Error& WarnUnknownOptionValue() {
  static const Error kind("unknown option value");
  return kind;
}
namespace {

struct AttributeDef {
  std::string fieldUID;
  std::string label;
  bool hasOptions = false;
  std::vector<std::pair<std::string, std::string>> options;  // value, label
};

// Decodes a stored attribute form with the configuration record rules, then reads its
// attributes from the normal form, where every key is present once and typed.
Result<std::vector<AttributeDef>> DecodeFormAttributes(std::string_view formJSON) {
  auto doc = json::Document::Parse(formJSON);
  if (!doc) return std::unexpected(doc.error());
  std::string normal;
  if (auto st = json::Normalize(*doc, doc->Root(), AttributeFormSchema(), normal); !st) {
    return std::unexpected(st.error());
  }
  // Our own normal form: every key present, every value of its type.
  auto form = json::Document::Parse(normal);
  if (!form) return std::unexpected(form.error());
  auto text = [&form](json::Document::Id record, std::string_view key) -> std::string {
    const auto member = form->FindMember(record, key);
    if (!member || form->Get(*member).kind != json::Kind::String) return "";
    return json::DecodeString(form->Get(*member).text).value_or("");
  };
  std::vector<AttributeDef> out;
  const auto attributes = form->FindMember(form->Root(), "attributes");
  if (!attributes || form->Get(*attributes).kind != json::Kind::Array)
    return out;  // null: no attributes
  for (auto a = form->FirstChild(*attributes); a != json::Document::kNone;
       a = form->NextSibling(a)) {
    AttributeDef def;
    def.fieldUID = text(a, "field_uid");
    def.label = text(a, "label");
    if (const auto options = form->FindMember(a, "options");
        options && form->Get(*options).kind == json::Kind::Array) {
      def.hasOptions = true;
      for (auto o = form->FirstChild(*options); o != json::Document::kNone;
           o = form->NextSibling(o)) {
        def.options.emplace_back(text(o, "value"), text(o, "label"));
      }
    }
    out.push_back(std::move(def));
  }
  return out;
}

std::string BaseLabel(const AttributeDef& a) {
  return a.label.empty() ? "_" + a.fieldUID : a.label;
}

}  // namespace

Result<UniqueFormLabels> BuildUniqueFormLabels(std::string_view formJSON) {
  auto attributes = DecodeFormAttributes(formJSON);
  if (!attributes) return Wrapf("invalid attribute definitions: ", attributes.error());

  UniqueFormLabels result;
  std::map<std::string, std::string, std::less<>> seen;
  std::set<std::string, std::less<>> baseLabels;
  for (const AttributeDef& a : *attributes) {
    if (a.fieldUID.empty()) return Fail("an attribute definition with no field_uid");
    const auto [it, added] = seen.try_emplace(a.fieldUID, a.label);
    if (!added && it->second != a.label) {
      return Fail("conflicting labels for attribute " + Quote(a.fieldUID));
    }
    // An empty label becomes "_" plus the identifier at once, never numbered.
    if (a.label.empty()) result.labels[a.fieldUID] = BaseLabel(a);
    baseLabels.insert(BaseLabel(a));
    result.fieldUIDs.push_back(a.fieldUID);
  }

  std::set<std::string, std::less<>> assigned;
  for (const auto& [uid, label] : result.labels) assigned.insert(label);
  std::map<std::string, int, std::less<>> counters;
  for (const AttributeDef& a : *attributes) {
    if (result.labels.contains(a.fieldUID)) continue;
    std::string candidate = a.label;
    if (assigned.contains(candidate)) {
      int& counter = counters[a.label];
      do {
        candidate = a.label + " (" + std::to_string(++counter) + ")";
      } while (assigned.contains(candidate) || baseLabels.contains(candidate));
      result.numbered.push_back(a.fieldUID);
    }
    assigned.insert(candidate);
    result.labels[a.fieldUID] = std::move(candidate);
  }
  return result;
}

Result<OptionLabelMap> BuildFormOptionLabels(std::string_view formJSON) {
  auto attributes = DecodeFormAttributes(formJSON);
  if (!attributes) return Wrapf("invalid attribute option definitions: ", attributes.error());
  OptionLabelMap out;
  for (const AttributeDef& a : *attributes) {
    if (!a.hasOptions) continue;
    auto& inner = out[a.fieldUID];  // repeats of a field_uid share one map
    for (const auto& [value, label] : a.options) inner.insert_or_assign(value, label);
  }
  return out;
}

Result<RelabelledCustomData> RelabelCustomData(std::string_view data, const LabelMap& labels,
                                               const OptionLabelMap& optionLabels) {
  const std::string_view trimmed = TrimSpace(data);
  if (trimmed.empty() || trimmed.front() != '{') return Fail("expected a JSON data object");

  std::optional<json::Value> attr;
  const Status decoded =
      json::ParseObject(trimmed, [&](std::string_view key, const json::Value& v) {
        if (json::EqualFold(key, "attr")) attr = v;
        return Status{};
      });
  if (!decoded) return Wrapf("could not parse data object: ", decoded.error());
  if (!attr || attr->kind != json::Kind::Object)
    return Fail("custom attributes must be a JSON object");

  // The members as a map would hold them: one per name, the last one winning.
  std::map<std::string, std::string_view, std::less<>> members;
  const Status split = json::ForEachMember(*attr, [&](std::string_view key, const json::Value& v) {
    members.insert_or_assign(std::string(key), v.text);
    return Status{};
  });
  if (!split) return Wrapf("could not parse custom attributes: ", split.error());

  RelabelledCustomData result;
  std::map<std::string, std::string> output;  // new key -> value JSON
  for (const auto& [name, value] : members) {
    const auto label = labels.find(name);
    const std::string key =
        label != labels.end() && !label->second.empty() ? label->second : "_" + name;
    if (output.contains(key)) {
      return Fail("attribute " + Quote(name) + " maps to duplicate key " + Quote(key));
    }
    std::string mapped(value);
    const auto options = optionLabels.find(name);
    if (options != optionLabels.end() && value != "null") {
      std::string optionValue(value);
      if (value.starts_with('"')) {
        auto text = json::DecodeString(value);
        if (!text) {
          return Wrapf("could not parse option value for attribute " + Quote(name) + ": ",
                       text.error());
        }
        optionValue = std::move(*text);
      }
      const auto option = options->second.find(optionValue);
      if (option != options->second.end()) {
        mapped.clear();
        AppendJSONString(mapped, option->second);
      } else {
        result.warnings.emplace_back("attribute " + Quote(name) + " (" + key +
                                         ") has unknown option value " + std::string(value) +
                                         "; preserved original value",
                                     WarnUnknownOptionValue());
      }
    }
    output.emplace(key, std::move(mapped));
  }

  result.json = "{";
  bool first = true;
  for (const auto& [key, value] : output) {
    if (!first) result.json += ',';
    first = false;
    AppendJSONString(result.json, key);
    result.json += ':';
    json::AppendCompact(result.json, value);
  }
  result.json += '}';
  return result;
}

}  // namespace korvel::records
