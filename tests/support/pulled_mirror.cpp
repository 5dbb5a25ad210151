#include "support/pulled_mirror.hpp"

#include <stdexcept>

#include "core/json_scan.hpp"

namespace korvel::testing {
namespace {

constexpr const char* kToken = "mirror-token";

// Replaces every occurrence and says how many there were.
size_t ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  size_t found = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++found;
  }
  return found;
}

// An edit of the list that finds nothing to edit means the generator changed and the tests
// would silently test less, so it stops them.
void Replace(std::string& list, std::string_view from, std::string_view to) {
  if (ReplaceAll(list, from, to) == 0)
    throw std::logic_error("the generated list has no " + std::string(from));
}

// The quoted id, in the list and in the records of a pull (JSON text). A pull need not name it.
void QuoteWaterPipeID(std::string& body) {
  const std::string quoted = R"(water-pipe O'Neil \"x\")";
  if (body.starts_with("[")) {
    Replace(body, R"("config_id":"water-pipe")", R"("config_id":")" + quoted + "\"");
  } else {
    ReplaceAll(body, R"("config_id":"asset/water-pipe")", R"("config_id":"asset/)" + quoted + "\"");
  }
}

// The list without the configurations whose config_id is `configID`.
std::string WithoutConfiguration(const std::string& list, std::string_view configID) {
  auto array = json::Parse(list);
  if (!array) throw std::logic_error(array.error().message());
  std::string kept = "[";
  size_t dropped = 0;
  const Status walked = json::ForEachElement(*array, [&](const json::Value& element) -> Status {
    bool match = false;
    auto st =
        json::ForEachMember(element, [&](std::string_view key, const json::Value& v) -> Status {
          if (key == "config_id") match = json::DecodeString(v.text).value_or("") == configID;
          return {};
        });
    if (!st) return st;
    if (match) {
      ++dropped;
    } else {
      kept += (kept.size() > 1 ? "," : "") + std::string(element.text);
    }
    return {};
  });
  if (!walked || dropped == 0)
    throw std::logic_error("no configuration " + std::string(configID) + " to drop");
  return kept + "]";
}

// The layers every list has; the valve's, the pavement's and the buildings' names do not change.
std::vector<MirrorLayer> CommonLayers() {
  return {
      {"asset/building-hall", "buildings_hall_none_none"},
      {"asset/park-bench", "parks_furniture_bench_none"},
      {"asset/road-pavement", "roads_pavement_sealed_local"},
      {"asset/water-valve", "water_valve_none_none"},
      // Water/Pipe/Reticulation and WATER/Pipe/reticulation: one base name, so each gets the
      // first four characters of the SHA-256 of its labels.
      {std::string("asset/") + kQuotedConfigID, "water_pipe_reticulation_none_f4e4"},
      {"asset/drain-pipe", "water_pipe_reticulation_none_51d7"},
  };
}

}  // namespace

std::string HardConfigurationList() {
  std::string list = Dataset({}).ConfigList();
  QuoteWaterPipeID(list);
  Replace(list, R"x("label":"Diameter (mm)")x", R"("label":"Class")");
  Replace(list, R"("label":"Rating")", R"("label":"O'Brien \"Yard\"")");
  Replace(list, R"x("label":"Size (1)")x", R"("label":"size")");
  Replace(list, R"("label":"Notes")", R"("label":"Notes <m> & \\ 'x'")");
  Replace(list, R"("asset_class":"Drainage")", R"("asset_class":"WATER")");
  Replace(list, R"("asset_subtype":"Stormwater")", R"("asset_subtype":"reticulation")");
  return list;
}

const std::vector<MirrorLayer>& HardConfigurationLayers() {
  static const std::vector<MirrorLayer> layers = [] {
    auto all = CommonLayers();
    all.push_back({"asset/park-tree", "parks_tree_none_none"});
    // Its subtype's dash and umlaut become "u"; it has no components, so its views stay empty.
    all.push_back({"asset/road-sign", "roads_sign_regulatory_r1_speed_u_none"});
    return all;
  }();
  return layers;
}

std::string LaterConfigurationList() {
  std::string list = WithoutConfiguration(HardConfigurationList(), "road-sign");
  Replace(list, R"("asset_type":"Tree")", R"("asset_type":"Street tree")");
  Replace(list, R"("label":"Turns to close")", R"("label":"Turns")");
  return list;
}

const std::vector<MirrorLayer>& LaterConfigurationLayers() {
  static const std::vector<MirrorLayer> layers = [] {
    auto all = CommonLayers();
    all.push_back({"asset/park-tree", "parks_street_tree_none_none"});
    return all;
  }();
  return layers;
}

DatasetAnswers ServeHardDataset(FakeService& service, const DatasetOptions& data,
                                const std::string& token,
                                const std::function<void(std::string& body)>& editSecondPull) {
  const Dataset dataset(data);
  // The second pull is the answer that ends with its own timestamp.
  const std::string secondEnd = "\"timestamp\":" + std::to_string(dataset.SecondTimestamp()) + "}";
  DatasetAnswers answers =
      ServeDataset(service, dataset, {.token = token, .secondPull = true}, [&](std::string& body) {
        QuoteWaterPipeID(body);
        if (editSecondPull && body.ends_with(secondEnd)) editSecondPull(body);
      });
  service.ScriptApi("GET", kConfigListApiPath, {{200, HardConfigurationList()}});
  return answers;
}

PulledMirror::PulledMirror(const DatasetOptions& data,
                           const std::function<void(std::string& body)>& editSecondPull) {
  answers_ = ServeHardDataset(service_, data, "", editSecondPull);
}

void PulledMirror::ServeConfigList(const std::string& list) {
  service_.ScriptApi("GET", kConfigListApiPath, {{200, list}});
}

RunResult PulledMirror::Run(const std::vector<std::string>& args, const std::string& input) {
  RunOptions options;
  options.workDir = work_.path();
  options.stdinText = input;
  options.env = {{"HOME", home_.path()},         {"KORVEL_API_BASE_URL", service_.BaseURL()},
                 {"KORVEL_AUTH_TOKEN", kToken},  {"KORVEL_DEVICE_ID", std::nullopt},
                 {"KORVEL_CLI_LOG", "true"},     {"TZ", "UTC"},
                 {"OSGEO4W_ROOT", std::nullopt}, {"GDAL_DATA", std::nullopt},
                 {"PGPASSWORD", std::nullopt}};
  return RunProgram(KORVEL_CLI_PATH, args, options);
}

RunResult PulledMirror::Configure() {
  const auto s = db_.Settings();
  return Run({"sync", "configure", "--database", "postgres"},
             s.host + "\n" + std::to_string(s.port) + "\n" + s.database + "\n" +
                 std::to_string(kMirrorEPSG) + "\n" + s.user + "\n" + s.password + "\ndisable\n");
}

std::string PulledMirror::Views(const std::string& schema) const {
  return db_.Scalar(
      "SELECT coalesce(string_agg(table_name, ',' ORDER BY table_name), '') FROM "
      "information_schema.views WHERE table_schema = '" +
      schema + "'");
}

std::map<std::string, int64_t> PulledMirror::PublishedRowsByView(
    const std::vector<MirrorLayer>& layers) const {
  std::string values;
  for (const MirrorLayer& layer : layers) {
    values += (values.empty() ? "(" : ", (") + SqlLiteral(layer.configID) + ", " +
              SqlLiteral(layer.name) + ")";
  }
  // A shape's kind by its dimension; a collection belongs to no layer.
  return CountsByName(
      "WITH layers (config_id, name) AS (VALUES " + values +
      "), kinds (suffix, dimension) AS (VALUES ('point', 0), ('line', 1), ('poly', 2)), "
      "shapes AS (SELECT a.asset_config_id, ST_Dimension(g.shape) AS dimension FROM "
      "korvel_components c "
      "JOIN korvel_assets a ON a.asset_record_id = c.asset_record_id "
      "JOIN korvel_geometry g ON g.shape_record_id = c.shape_record_id "
      "WHERE GeometryType(g.shape) <> 'GEOMETRYCOLLECTION') "
      "SELECT l.name || '_' || k.suffix, (SELECT count(*) FROM shapes s WHERE s.asset_config_id = "
      "l.config_id "
      "AND s.dimension = k.dimension) FROM layers l CROSS JOIN kinds k");
}

int64_t PulledMirror::PublishedSearchRows() const {
  const std::string rows = db_.Scalar(
      "SELECT count(*) FROM (SELECT DISTINCT c.asset_record_id, c.asset_class FROM "
      "korvel_components c "
      "JOIN korvel_geometry g ON g.shape_record_id = c.shape_record_id) s");
  return rows.find_first_not_of("0123456789") == std::string::npos ? std::stoll(rows) : -1;
}

std::map<std::string, int64_t> PulledMirror::ShapesReadByView() const {
  // count(shape) reads every shape through the view, as a GIS client does.
  return CountsByName(
      "SELECT table_name, (xpath('/row/n/text()', query_to_xml(format('SELECT count(shape) AS n "
      "FROM %I.%I', "
      "table_schema, table_name), false, true, '')))[1]::text::bigint FROM "
      "information_schema.views "
      "WHERE table_schema = 'kr'");
}

std::map<std::string, int64_t> PulledMirror::CountsByName(const std::string& sql) const {
  std::map<std::string, int64_t> counts;
  auto rows = db_.Connect()->QueryAll(db::DeadlineIn(std::chrono::seconds(60)), sql);
  if (!rows) {
    counts["error: " + rows.error().message()] = -1;
    return counts;
  }
  for (const db::Row& row : *rows) {
    const auto name = db::TextOf(row.at(0));
    const auto* n = std::get_if<int64_t>(&row.at(1));
    counts[name ? std::string(*name) : "NULL"] = n != nullptr ? *n : -1;
  }
  return counts;
}

}  // namespace korvel::testing
