#include "fake_service/dataset_records.hpp"

#include <charconv>

#include "core/json_write.hpp"
#include "fake_service/dataset_wkt.hpp"

namespace korvel::testing::dataset {
namespace {

uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

constexpr int64_t kDayMs = 86400000;
constexpr int64_t kYearMs = 365 * kDayMs;

// Keys of a group's records, for the per-record generators.
uint64_t RecordKey(const Group& g, int slot) {
  return static_cast<uint64_t>(g.index) * 8 + static_cast<uint64_t>(slot);
}

// Free texts: quotes, brackets, semicolons, markup characters, escapes and non-ASCII letters.
constexpr std::string_view kTexts[] = {
    "Main St",
    "O'Brien Street",
    "Rue de l'\u00c9glise",
    "Smith \"The Old Road\"; [north]",
    "<b>bold</b> & co",
    "Line one\nline two",
    "C:\\pits\\north",
    "\u6771\u4eac\u90fd",
    "Tab\tseparated",
    "emoji \U0001F333",
    "para\u2029graph",
    "'); DROP TABLE korvel_assets; --",
};

template <size_t N>
std::string_view Pick(const std::string_view (&items)[N], Rng& rng) {
  return items[rng.Below(static_cast<int64_t>(N))];
}

void Append2(std::string& out, int64_t value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// A date between `firstYear` and nine years later, without quotes: 2024-03-05.
void AppendDay(std::string& out, Rng& rng, int64_t firstYear) {
  AppendInt(out, firstYear + rng.Below(10));
  out += '-';
  Append2(out, 1 + rng.Below(12));
  out += '-';
  Append2(out, 1 + rng.Below(28));
}

// An RFC 3339 time between 2015 and 2024, in UTC or with an offset.
void AppendDateTime(std::string& out, Rng& rng) {
  out += '"';
  AppendDay(out, rng, 2015);
  out += 'T';
  Append2(out, rng.Below(24));
  out += ':';
  Append2(out, rng.Below(60));
  out += ':';
  Append2(out, rng.Below(60));
  out += rng.Chance(500) ? "Z\"" : "+10:00\"";
}

// A date in the coming years, as a JSON string.
void AppendDate(std::string& out, Rng& rng) {
  out += '"';
  AppendDay(out, rng, 2025);
  out += '"';
}

// A number sent as a JSON number or as a JSON string holding one; both are accepted.
void AppendAmount(std::string& out, int64_t hundredths, Rng& rng) {
  const bool quoted = rng.Chance(300);
  if (quoted) out += '"';
  AppendCents(out, hundredths);
  if (quoted) out += '"';
}

// An identifier that looks like the service's (a version-4 UUID), some asset identifiers with
// quotes, brackets, a semicolon and a non-ASCII letter after it.
struct Id {
  std::array<char, 36> uuid{};
  bool hostile = false;
};

Id MakeId(uint64_t seed, uint64_t key, int kind) {
  static constexpr char kHex[] = "0123456789abcdef";
  const uint64_t hi = Mix(seed ^ Mix(key * 4 + static_cast<uint64_t>(kind)));
  const uint64_t lo = Mix(hi ^ 0x5bd1e995ULL);
  Id id;
  char* p = id.uuid.data();
  for (int i = 0, digit = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      p[i] = '-';
      continue;
    }
    const uint64_t bits = digit < 16 ? hi >> (60 - 4 * digit) : lo >> (60 - 4 * (digit - 16));
    p[i] = kHex[bits & 15];
    ++digit;
  }
  p[14] = '4';
  p[19] = kHex[8 + (lo & 3)];
  return id;
}

void AppendId(std::string& out, const Id& id) {
  out += '"';
  out.append(id.uuid.data(), id.uuid.size());
  if (id.hostile) {
    out += R"( O'Brien \"[north]\"; \u00fc)";
  }
  out += '"';
}

enum IdKind { kAssetId, kComponentId, kShapeId };

Id AssetIdOf(const Group& g) {
  Id id = MakeId(g.seed, RecordKey(g, 0), kAssetId);
  id.hostile = g.index % 101 == 7;
  return id;
}

Rng ShapeRng(const Group& g, int slot, int version) {
  return Rng(g.seed, kShapeStream, RecordKey(g, slot), static_cast<uint64_t>(version));
}

}  // namespace

Rng::Rng(uint64_t seed, uint64_t stream, uint64_t a, uint64_t b)
    : state_(Mix(seed ^ Mix(stream ^ Mix(a ^ Mix(b))))) {}

uint64_t Rng::Next() {
  state_ += 0x9e3779b97f4a7c15ULL;
  return Mix(state_);
}

void AppendInt(std::string& out, int64_t value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void AppendCents(std::string& out, int64_t hundredths) {
  if (hundredths < 0) {
    out += '-';
    hundredths = -hundredths;
  }
  AppendInt(out, hundredths / 100);
  out += '.';
  const int64_t cents = hundredths % 100;
  out += static_cast<char>('0' + cents / 10);
  out += static_cast<char>('0' + cents % 10);
}

int64_t Group::Records() const {
  int64_t n = 1 + (assetShape ? 1 : 0);
  for (int i = 0; i < components; ++i) n += 1 + (componentShape[i] ? 1 : 0);
  return n;
}

Group DrawGroup(uint64_t seed, int64_t index) {
  Rng rng(seed, kGroupStream, static_cast<uint64_t>(index));
  Group g;
  g.seed = seed;
  g.index = index;
  g.config = static_cast<size_t>(rng.Below(static_cast<int64_t>(AssetConfigs().size())));
  const size_t kinds = g.Config().components.size();
  const int64_t r = rng.Below(100);
  g.components = kinds == 0 ? 0 : r < 10 ? 0 : r < 45 ? 1 : r < 80 ? 2 : 3;
  g.assetShape = !rng.Chance(50);
  // Drawn for every slot, so the sequence does not depend on the count.
  for (int i = 0; i < kMaxComponents; ++i) {
    g.componentConfig[i] =
        kinds == 0 ? 0 : static_cast<size_t>(rng.Below(static_cast<int64_t>(kinds)));
    g.componentShape[i] = !rng.Chance(30);
  }
  return g;
}

ShapeKind ShapeKindOf(const Group& g, int slot, int version) {
  Rng rng = ShapeRng(g, slot, version);
  return DrawShapeKind(rng);
}

RecordWriter::RecordWriter(uint64_t seed, int64_t pullTimestamp)
    : seed_(seed), pullTimestamp_(pullTimestamp) {
  for (const AssetConfig& a : AssetConfigs()) {
    std::string key;
    AppendJSONString(key, AssetConfigKey(a));
    assetKeys_.push_back(key);
    auto& components = componentKeys_.emplace_back();
    for (const ComponentConfig& c : a.components) {
      key.clear();
      AppendJSONString(key, ComponentConfigKey(c));
      components.push_back(key);
    }
  }
}

void RecordWriter::Common(std::string& out, uint64_t key, Rng& rng, int version) {
  // Version 1 records belong to a pull one day after the first.
  const int64_t firstPull = pullTimestamp_ - version * kDayMs;
  const int64_t created = firstPull - kDayMs - Rng(seed_, kTimeStream, key).Below(3 * kYearMs);
  const int64_t updated = version == 0 ? created + rng.Below(firstPull - created)
                                       : pullTimestamp_ - 1 - rng.Below(kDayMs);
  out += R"(,"created_at":)";
  AppendInt(out, created);
  out += R"(,"updated_at":)";
  AppendInt(out, updated);
  out += R"(,"created_by":"user-)";
  AppendInt(out, rng.Below(40));
  out += R"(","ca_mod_user":"user-)";
  AppendInt(out, rng.Below(40));
  out += '"';
}

void RecordWriter::Description(std::string& out, std::string_view noun, Rng& rng, int version) {
  std::string text(noun);
  text += ' ';
  AppendInt(text, 1 + rng.Below(500));
  text += ", ";
  text += Pick(kTexts, rng);
  if (version > 0) text += " (renewed)";
  out += R"(,"description":)";
  AppendJSONString(out, text);
}

void RecordWriter::Attributes(std::string& out, const std::vector<Attribute>& attributes,
                              Rng& rng) {
  out += '{';
  bool first = true;
  auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
  };
  for (const Attribute& a : attributes) {
    const int64_t r = rng.Below(1000);
    if (r < 60) continue;  // not filled in
    key(a.uid);
    if (r < 100) {
      out += "null";
      continue;
    }
    switch (a.kind) {
      case AttributeKind::Number:
        AppendCents(out, rng.Below(500000));
        break;
      case AttributeKind::Year:
        AppendInt(out, 1950 + rng.Below(75));
        break;
      case AttributeKind::Text:
        AppendJSONString(out, Pick(kTexts, rng));
        break;
      case AttributeKind::Choice: {
        if (a.options.empty()) {
          // An attribute whose form lists no options: any value is unknown, so it is rare.
          if (rng.Chance(970)) {
            out += "null";
          } else {
            out += R"("OPEN")";
            ++unknownOptionValues_;
          }
          break;
        }
        if (rng.Chance(8)) {
          out += R"("RETIRED-1")";
          ++unknownOptionValues_;
          break;
        }
        const Option& o = a.options[rng.Below(static_cast<int64_t>(a.options.size()))];
        const bool digits = o.value.find_first_not_of("0123456789") == std::string_view::npos;
        // A numeric option value may come as a JSON number; it still matches.
        if (digits && rng.Chance(500)) {
          out += o.value;
        } else {
          AppendJSONString(out, o.value);
        }
        break;
      }
    }
  }
  if (rng.Chance(30)) {
    key("legacy_ref");
    out += R"("L-)";
    AppendInt(out, rng.Below(100000));
    out += '"';
  }
  out += '}';
}

void RecordWriter::Asset(std::string& out, const Group& g, int version) {
  Rng rng(seed_, kAssetStream, static_cast<uint64_t>(g.index), static_cast<uint64_t>(version));
  const AssetConfig& config = g.Config();
  out += R"({"id":)";
  AppendId(out, AssetIdOf(g));
  Common(out, RecordKey(g, 0), rng, version);
  out += R"(,"parent_id":null,"kind":"asset","shape_id":)";
  if (g.assetShape) {
    ShapeId(out, g, 0);
  } else {
    out += "null";
  }
  out += R"(,"state":"active","config_id":)";
  out += assetKeys_[g.config];
  Description(out, config.noun, rng, version);
  out += R"(,"data":{"attr":)";
  Attributes(out, config.form != nullptr ? config.form->attributes : LooseAttributes(), rng);
  out += "}}";
}

void RecordWriter::Component(std::string& out, const Group& g, int i, int version) {
  Rng rng(seed_, kComponentStream, RecordKey(g, i + 1), static_cast<uint64_t>(version));
  const ComponentConfig& config = g.ComponentConfigOf(i);
  out += R"({"id":)";
  ComponentId(out, g, i);
  Common(out, RecordKey(g, i + 1), rng, version);
  out += R"(,"parent_id":)";
  AssetId(out, g);
  out += R"(,"kind":"component","shape_id":)";
  if (g.componentShape[i]) {
    ShapeId(out, g, i + 1);
  } else {
    out += (g.index + i) % 2 == 0 ? R"("")" : "null";  // no shape: an empty identifier or none
  }
  out +=
      rng.Chance(100) ? R"(,"state":"retired","config_id":)" : R"(,"state":"active","config_id":)";
  out += componentKeys_[g.config][g.componentConfig[i]];
  Description(out, config.noun, rng, version);
  out += R"(,"data":{"attr":)";
  Attributes(out, config.form != nullptr ? config.form->attributes : LooseAttributes(), rng);

  // The component details. A member may differ in letter case from its usual name.
  out += rng.Chance(20) ? R"(,"Status_Code":)" : R"(,"status_code":)";
  constexpr std::string_view kStatuses[] = {R"("ACT")", R"("INACT")", R"("PLANNED")", "null"};
  out += Pick(kStatuses, rng);

  const int64_t condition = rng.Below(1000);
  if (condition < 700) {
    constexpr std::string_view kLabels[] = {"Very good", "Good", "Fair", "Poor", "Very poor"};
    const int64_t raw = rng.Below(5);
    out += R"(,"condition":{"condition":)";
    AppendJSONString(out, kLabels[raw]);
    out += R"(,"condition_raw":)";
    AppendInt(out, raw + 1);
    out += R"(,"function_id":)";
    AppendInt(out, 10 + rng.Below(5));
    const int64_t factors = rng.Below(10);
    if (factors == 0) {
      out += R"(,"factors":{})";
    } else if (factors == 1) {
      out += R"(,"factors":null)";
    } else {
      out += R"(,"factors":{"age":)";
      AppendInt(out, rng.Below(5));
      out += R"(,"wear":)";
      AppendInt(out, rng.Below(5));
      out += '}';
    }
    if (rng.Chance(500)) {
      out += R"(,"information":{"inspector":"insp-)";
      AppendInt(out, rng.Below(20));
      out += R"(","notes":)";
      AppendJSONString(out, Pick(kTexts, rng));
      out += '}';
    } else {
      out += R"(,"information":null)";
    }
    out += R"(,"ca_date_start":)";
    AppendDateTime(out, rng);
    out += R"(,"ca_mod_user":"insp-)";
    AppendInt(out, rng.Below(20));
    out += "\"}";
  } else if (condition < 800) {
    out += R"(,"condition":null)";
  }

  if (rng.Chance(500)) {
    const int64_t units = 100 + rng.Below(100000);
    const int64_t rate = 100 + rng.Below(50000);
    out += R"(,"treatment":{"treatment_uid":"tr-)";
    AppendInt(out, rng.Below(30));
    out += R"(","treatment_label":"Reline","treatment_description":)";
    AppendJSONString(out, Pick(kTexts, rng));
    out += R"(,"treatment_cost_units":)";
    AppendAmount(out, units, rng);
    out += R"(,"treatment_unit_of_measure":"m","treatment_unit_rate":)";
    AppendAmount(out, rate, rng);
    out += R"(,"treatment_cost_method":"rate","treatment_cost_label":)";
    AppendCents(out, units * rate / 100);
    out += R"(,"treatment_default_life":)";
    AppendInt(out, 5 + rng.Below(76));
    out += '}';
  }

  if (rng.Chance(400)) {
    const int64_t units = 100 + rng.Below(100000);
    out +=
        R"(,"next_treatment":{"treatment_description":"Renew in place","treatment_reason":"Condition",)";
    out += R"("treatment_fixed_price":)";
    AppendAmount(out, rng.Below(1000000), rng);
    out += R"(,"treatment_cost_units":)";
    AppendAmount(out, units, rng);
    out += R"(,"treatment_cost_unit_factor":)";
    AppendInt(out, 1 + rng.Below(4));
    out += R"(,"expected_date":)";
    AppendDate(out, rng);
    out += R"(,"next_treatment_type":"renewal","next_treatment_uid":"nt-)";
    AppendInt(out, rng.Below(30));
    out +=
        R"(","next_treatment_label":"Renew","next_treatment_unit_of_measure":"m","next_treatment_unit_rate":)";
    AppendAmount(out, 100 + rng.Below(50000), rng);
    out += R"(,"next_treatment_cost_units":)";
    AppendCents(out, units);
    out +=
        R"(,"next_treatment_type_label":"Renewal","next_treatment_cost_units_label":"units","next_treatment_cost_label":)";
    AppendCents(out, rng.Below(100000000));
    out += '}';
  }
  out += "}}";
}

void RecordWriter::Shape(std::string& out, const Group& g, int slot, int version) {
  Rng rng = ShapeRng(g, slot, version);
  const ShapeKind kind = DrawShapeKind(rng);
  if (kind == ShapeKind::SelfIntersecting) ++repairedShapes_;
  out += R"({"id":)";
  ShapeId(out, g, slot);
  Common(out, RecordKey(g, slot) + 4, rng, version);
  out += R"(,"state":"active","asset_id":)";
  AssetId(out, g);
  out += R"(,"classification":)";
  out += assetKeys_[g.config];
  out += R"(,"shape_wkt":")";
  AppendWkt(out, rng, kind);
  out += "\"}";
}

void RecordWriter::AssetId(std::string& out, const Group& g) const {
  AppendId(out, AssetIdOf(g));
}

void RecordWriter::ComponentId(std::string& out, const Group& g, int i) const {
  AppendId(out, MakeId(seed_, RecordKey(g, i + 1), kComponentId));
}

void RecordWriter::ShapeId(std::string& out, const Group& g, int slot) const {
  AppendId(out, MakeId(seed_, RecordKey(g, slot), kShapeId));
}

std::optional<std::string> RecordWriter::FaultOriginal(DatasetFault fault,
                                                       const Group* first) const {
  std::string parent = R"("fault-missing-asset")";
  if (first != nullptr) {
    parent.clear();
    AssetId(parent, *first);
  }
  constexpr std::string_view kStamp =
      R"("created_at":1700000000000,"updated_at":1700000000000,"created_by":"user-1")";
  switch (fault) {
    case DatasetFault::ComponentWithoutAsset:
      return R"({"id":"fault-component-without-asset",)" + std::string(kStamp) +
             R"(,"parent_id":"fault-missing-asset","kind":"component","shape_id":null,"config_id":"classification/water-pipe-structure","data":{"attr":{}}})";
    case DatasetFault::ComponentWithMissingShape:
      return R"({"id":"fault-component-missing-shape",)" + std::string(kStamp) +
             R"(,"parent_id":)" + parent +
             R"(,"kind":"component","shape_id":"fault-missing-shape","config_id":"classification/water-pipe-structure","data":{"attr":{}}})";
    case DatasetFault::StringCreatedAt:
      return R"({"id":"fault-string-created-at","created_at":"1700000000000","kind":"asset","config_id":"asset/water-pipe","data":{"attr":{}}})";
    case DatasetFault::RecordWithoutId:
      return R"({"kind":"asset","config_id":"asset/water-pipe","data":{"attr":{}}})";
    case DatasetFault::UnknownConfiguration:
      return R"({"id":"fault-unknown-configuration",)" + std::string(kStamp) +
             R"(,"kind":"asset","config_id":"asset/retired-configuration","data":{"attr":{"x-size":12}}})";
    case DatasetFault::UnreadableWkt:
    case DatasetFault::MOnlyWkt:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> RecordWriter::FaultShape(DatasetFault fault, const Group* first) const {
  std::string asset = "null";
  if (first != nullptr) {
    asset.clear();
    AssetId(asset, *first);
  }
  std::string_view id;
  std::string_view wkt;
  if (fault == DatasetFault::UnreadableWkt) {
    id = "fault-unreadable-wkt";
    wkt = "POLYGON ((1 2, 3";
  } else if (fault == DatasetFault::MOnlyWkt) {
    id = "fault-m-only-wkt";
    wkt = "POINT M (1 2 3)";
  } else {
    return std::nullopt;
  }
  return R"({"id":")" + std::string(id) + R"(","created_at":1700000000000,"asset_id":)" + asset +
         R"(,"shape_wkt":")" + std::string(wkt) + "\"}";
}

}  // namespace korvel::testing::dataset
