#include "records/component_values.hpp"

#include <array>

#include "core/json_scan.hpp"
#include "core/strings.hpp"

namespace korvel::records {
namespace {

enum class MemberKind { Text, Integer, Number, Object };

struct Member {
  const char* name;
  MemberKind kind;
};

struct Group {
  const char* name;  // "" for members of the data object itself
  std::vector<Member> members;
};

// The component details in parameter order (@p13 to @p44).
const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      {"", {{"status_code", MemberKind::Text}}},
      {"condition",
       {{"condition", MemberKind::Text},
        {"condition_raw", MemberKind::Integer},
        {"function_id", MemberKind::Integer},
        {"factors", MemberKind::Object},
        {"information", MemberKind::Object},
        {"ca_date_start", MemberKind::Text},
        {"ca_mod_user", MemberKind::Text}}},
      {"treatment",
       {{"treatment_uid", MemberKind::Text},
        {"treatment_label", MemberKind::Text},
        {"treatment_description", MemberKind::Text},
        {"treatment_cost_units", MemberKind::Number},
        {"treatment_unit_of_measure", MemberKind::Text},
        {"treatment_unit_rate", MemberKind::Number},
        {"treatment_cost_method", MemberKind::Text},
        {"treatment_cost_label", MemberKind::Number},
        {"treatment_default_life", MemberKind::Number}}},
      {"next_treatment",
       {{"treatment_description", MemberKind::Text},
        {"treatment_reason", MemberKind::Text},
        {"treatment_fixed_price", MemberKind::Number},
        {"treatment_cost_units", MemberKind::Number},
        {"treatment_cost_unit_factor", MemberKind::Number},
        {"expected_date", MemberKind::Text},
        {"next_treatment_type", MemberKind::Text},
        {"next_treatment_uid", MemberKind::Text},
        {"next_treatment_label", MemberKind::Text},
        {"next_treatment_unit_of_measure", MemberKind::Text},
        {"next_treatment_unit_rate", MemberKind::Number},
        {"next_treatment_cost_units", MemberKind::Number},
        {"next_treatment_type_label", MemberKind::Text},
        {"next_treatment_cost_units_label", MemberKind::Text},
        {"next_treatment_cost_label", MemberKind::Number}}},
  };
  return groups;
}

// The members of an object, each found by its exact name or else by a name that differs only
// in case; the last match wins, as it does for a typed record.
class MemberFinder {
 public:
  static Result<MemberFinder> Of(const json::Value& object) {
    MemberFinder f;
    const Status st = json::ForEachMember(object, [&f](std::string_view key, const json::Value& v) {
      f.members_.emplace_back(std::string(key), v);
      return Status{};
    });
    if (!st) return std::unexpected(st.error());
    return f;
  }

  std::optional<json::Value> Find(std::string_view name) const {
    std::optional<json::Value> exact, folded;
    for (const auto& [key, value] : members_) {
      if (key == name)
        exact = value;
      else if (json::EqualFold(key, name))
        folded = value;
    }
    return exact ? exact : folded;
  }

 private:
  std::vector<std::pair<std::string, json::Value>> members_;
};

std::string Kind(const json::Value& v) {
  return std::string(json::KindName(v.kind));
}

Result<db::Value> MemberValue(const Member& member, const std::optional<json::Value>& value) {
  if (!value || value->kind == json::Kind::Null) return db::kNull;
  const std::string name = Quote(member.name);
  switch (member.kind) {
    case MemberKind::Text: {
      if (value->kind != json::Kind::String)
        return Fail(name + ": expected a string, found " + Kind(*value));
      auto text = json::DecodeString(value->text);
      if (!text) return std::unexpected(text.error());
      return db::Value{std::move(*text)};
    }
    case MemberKind::Integer: {
      auto number = json::DecodeInt64(*value);
      if (!number) return Wrapf(name + ": ", number.error());
      return db::Value{*number};
    }
    case MemberKind::Number: {
      if (value->kind == json::Kind::Number) return db::Value{std::string(value->text)};
      if (value->kind != json::Kind::String)
        return Fail(name + ": expected a number, found " + Kind(*value));
      // A number may also come as a string holding a valid JSON number.
      auto text = json::DecodeString(value->text);
      if (!text) return std::unexpected(text.error());
      auto parsed = json::Parse(*text);
      if (!parsed || parsed->kind != json::Kind::Number || parsed->text.size() != text->size()) {
        return Fail(name + ": invalid number literal " + Quote(*text));
      }
      return db::Value{std::move(*text)};
    }
    case MemberKind::Object:
      return db::Value{std::string(value->text)};
  }
  return db::kNull;
}

db::Value Nullable(const std::optional<std::string>& text) {
  return text ? db::Value{*text} : db::kNull;
}

}  // namespace

Result<db::Value> componentJSONObject(std::string_view raw) {
  const std::string_view text = TrimSpace(raw);
  if (text.empty() || text == "null") return db::kNull;
  if (text.starts_with('{')) return db::Value{std::string(text)};
  return Fail("expected a JSON object or null");
}

Result<std::vector<db::Value>> componentPublishValues(const std::string& customData,
                                                      bool shapeDeleted,
                                                      const syncPublishRecord& record,
                                                      const syncPublishConfig& config) {
  auto fail = [](const Error& e) { return Wrapf("could not parse component data: ", e); };
  std::vector<db::Value> details;
  {
    // The views below point into the record's own text, so it is not copied.
    const std::string_view dataText =
        record.data ? std::string_view(*record.data) : std::string_view();
    auto data = json::Parse(dataText);
    if (!data) return fail(data.error());
    if (data->kind != json::Kind::Object && data->kind != json::Kind::Null) {
      return fail(Error("expected a JSON object, found " + Kind(*data)));
    }
    std::optional<MemberFinder> top;
    if (data->kind == json::Kind::Object) {
      auto finder = MemberFinder::Of(*data);
      if (!finder) return fail(finder.error());
      top = std::move(*finder);
    }
    for (const Group& group : Groups()) {
      std::optional<MemberFinder> finder;
      if (group.name[0] == '\0') {
        finder = top;
      } else if (top) {
        const auto object = top->Find(group.name);
        if (object && object->kind != json::Kind::Null) {
          if (object->kind != json::Kind::Object) {
            return fail(Error(Quote(group.name) + ": expected an object, found " + Kind(*object)));
          }
          auto inner = MemberFinder::Of(*object);
          if (!inner) return fail(inner.error());
          finder = std::move(*inner);
        }
      }
      for (const Member& member : group.members) {
        auto value = MemberValue(member, finder ? finder->Find(member.name) : std::nullopt);
        if (!value) return fail(value.error());
        details.push_back(std::move(*value));
      }
    }
  }
  // Parameters 16 and 17: the condition's factors and information must be objects or null.
  constexpr size_t kFactors = 4, kInformation = 5;
  for (const auto& [index, label] : {std::pair{kFactors, "condition factors: "},
                                     std::pair{kInformation, "condition information: "}}) {
    if (const auto* text = std::get_if<std::string>(&details[index])) {
      auto checked = componentJSONObject(*text);
      if (!checked) return Wrapf(label, checked.error());
      details[index] = std::move(*checked);
    }
  }

  std::vector<db::Value> values;
  values.reserve(kComponentParameterCount);
  values.push_back(record.id);
  values.push_back(Nullable(record.parentID));
  values.push_back(Nullable(record.configID));
  values.push_back(Nullable(record.description));
  for (const auto* field : {&config.assetClass, &config.assetType, &config.assetSubtype,
                            &config.assetGroup, &config.componentGroup}) {
    values.push_back(Nullable(*field));
  }
  values.push_back(customData);
  values.push_back(Nullable(record.shapeID));
  values.emplace_back(std::in_place_type<bool>, shapeDeleted);
  for (db::Value& v : details) values.push_back(std::move(v));
  return values;
}

}  // namespace korvel::records
