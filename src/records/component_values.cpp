#include "records/component_values.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <limits>

#include "core/json_scan.hpp"
#include "core/strings.hpp"
#include "db/component_columns.hpp"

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

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The precision and scale of "decimal(15, 4)"; "int" is a whole number of ten digits at most.
std::pair<int, int> PrecisionAndScale(std::string_view type) {
  if (!type.starts_with("decimal(")) return {10, 0};
  int precision = 0, scale = 0;
  const char* at = type.data() + 8;
  const char* end = type.data() + type.size();
  at = std::from_chars(at, end, precision).ptr;
  while (at < end && (*at == ',' || *at == ' ')) ++at;
  std::from_chars(at, end, scale);
  return {precision, scale};
}

// Adds one to a string of decimal digits, which may grow by a digit.
void Increment(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// One detail as its column takes it, or NULL with a warning when the column cannot hold it.
db::Value ForColumn(db::Value value, const db::ComponentColumn& column, std::string_view id,
                    std::vector<Error>* warnings) {
  const std::string_view type = column.sqlServerType;
  const bool numeric = type == "int" || type.starts_with("decimal(");
  auto unstorable = [&](const std::string& shown) {
    if (warnings != nullptr) {
      warnings->emplace_back("component " + Quote(id) + ": " + std::string(column.name) + " " +
                                 shown + " does not fit a column of type " + std::string(type) +
                                 "; stored as NULL",
                             WarnUnstorableValue());
    }
    return db::kNull;
  };
  if (const auto* n = std::get_if<int64_t>(&value)) {
    if (type == "int" &&
        (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max())) {
      return unstorable(std::to_string(*n));
    }
    return value;
  }
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return value;
  if (numeric) {
    auto fitted = ColumnNumber(*text, type);
    if (!fitted) return unstorable(*text);
    return db::Value{std::move(*fitted)};
  }
  if (type.starts_with("datetimeoffset")) return db::Value{SevenFractionDigits(*text)};
  return value;
}

}  // namespace

const Error& WarnUnstorableValue() {
  static const Error kind("value its column cannot hold");
  return kind;
}

std::optional<std::string> ColumnNumber(std::string_view number, std::string_view type) {
  // The value is `digits` times ten to the power `exponent`.
  size_t i = 0;
  const bool negative = !number.empty() && number[0] == '-';
  if (negative) ++i;
  std::string digits;
  int64_t exponent = 0;
  while (i < number.size() && IsDigit(number[i])) digits += number[i++];
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && IsDigit(number[i]); ++i) {
      digits += number[i];
      --exponent;
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool down = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    int64_t e = 0;
    if (i == number.size()) return std::nullopt;
    // Past a few thousand the value is zero or too large for any column either way.
    for (; i < number.size() && IsDigit(number[i]); ++i)
      e = std::min<int64_t>(e * 10 + (number[i] - '0'), 100000);
    exponent += down ? -e : e;
  }
  if (i != number.size() || digits.empty()) return std::nullopt;

  const auto [precision, scale] = PrecisionAndScale(type);
  // Rounded to the column's scale, half away from zero as the server rounds; an integer column
  // takes no fraction at all.
  const bool rounded = exponent < -scale;
  if (rounded) {
    const int64_t drop = -scale - exponent;
    const bool whole = type == "int";
    if (drop > static_cast<int64_t>(digits.size())) {
      if (whole && digits.find_first_not_of('0') != std::string::npos) return std::nullopt;
      digits = "0";
    } else {
      const std::string dropped = digits.substr(digits.size() - static_cast<size_t>(drop));
      if (whole && dropped.find_first_not_of('0') != std::string::npos) return std::nullopt;
      digits.resize(digits.size() - static_cast<size_t>(drop));
      if (digits.empty()) digits = "0";
      if (dropped[0] >= '5') Increment(digits);
    }
    exponent = -scale;
  }
  // Now digits * 10^exponent with -scale <= exponent: as integer and fraction digits.
  std::string integer, fraction;
  if (exponent >= 0) {
    if (exponent > precision) {
      if (digits.find_first_not_of('0') != std::string::npos) return std::nullopt;
      exponent = 0;
    }
    integer = digits + std::string(static_cast<size_t>(exponent), '0');
  } else {
    const auto places = static_cast<size_t>(-exponent);
    if (digits.size() < places) digits.insert(0, places - digits.size(), '0');
    integer = digits.substr(0, digits.size() - places);
    fraction = digits.substr(digits.size() - places);
  }
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  if (static_cast<int>(integer.size()) > precision - scale) return std::nullopt;
  if (type == "int" && integer.size() == 10) {
    const std::string_view limit = negative ? "2147483648" : "2147483647";
    if (integer > limit) return std::nullopt;
  }
  if (integer.empty()) integer = "0";
  const bool zero = integer == "0" && fraction.find_first_not_of('0') == std::string::npos;
  // A value that rounded away to nothing is plain "0"; "0.00" as written stays.
  if (zero && rounded) fraction.clear();
  std::string out = negative && !zero ? "-" : "";
  out += integer;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string SevenFractionDigits(std::string_view time) {
  // The seconds of "hh:mm:ss.fffffffff": a point after ":dd", then its digits.
  for (size_t dot = time.find('.'); dot != std::string_view::npos; dot = time.find('.', dot + 1)) {
    if (dot < 3 || time[dot - 3] != ':' || !IsDigit(time[dot - 2]) || !IsDigit(time[dot - 1]))
      continue;
    size_t end = dot + 1;
    while (end < time.size() && IsDigit(time[end])) ++end;
    if (end - dot - 1 <= 7) break;
    return std::string(time.substr(0, dot + 8)) + std::string(time.substr(end));
  }
  return std::string(time);
}

Result<db::Value> componentJSONObject(std::string_view raw) {
  const std::string_view text = TrimSpace(raw);
  if (text.empty() || text == "null") return db::kNull;
  if (text.starts_with('{')) return db::Value{std::string(text)};
  return Fail("expected a JSON object or null");
}

Result<std::vector<db::Value>> componentPublishValues(const std::string& customData,
                                                      bool shapeDeleted,
                                                      const syncPublishRecord& record,
                                                      const syncPublishConfig& config,
                                                      std::vector<Error>* warnings) {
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
  for (db::Value& v : details) {
    const db::ComponentColumn& column = db::kComponentColumns[values.size()];
    values.push_back(ForColumn(std::move(v), column, record.id, warnings));
  }
  return values;
}

}  // namespace korvel::records
