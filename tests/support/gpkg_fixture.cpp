#include "support/gpkg_fixture.hpp"

#include <sqlite3.h>

#include <fstream>

namespace korvel::testing {

void GpkgSyncTest::SetUp() {
  path_ = work_.path() + "/mirror.gpkg";
  const RunResult r = Configure(path_);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

RunOptions GpkgSyncTest::Options(const std::string& input) const {
  RunOptions options;
  options.workDir = work_.path();
  options.stdinText = input;
  options.env = {{"HOME", home_.path()},
                 {"KORVEL_AUTH_TOKEN", kToken},
                 {"KORVEL_DEVICE_ID", "device-1"},
                 {"KORVEL_CLI_LOG", "true"},
                 {"KORVEL_API_BASE_URL", service_.BaseURL()}};
  options.timeout = std::chrono::seconds(300);
  return options;
}

RunResult GpkgSyncTest::Run(const std::vector<std::string>& args, const std::string& input) const {
  return RunProgram(KORVEL_CLI_PATH, args, Options(input));
}

RunResult GpkgSyncTest::Configure(const std::string& path) const {
  return Run({"sync", "configure", "--database", "gpkg"}, path + "\n28355\n");
}

std::string GpkgSyncTest::Scalar(const std::string& sql) const {
  return GpkgValue(path_, sql);
}

// The descendant of `pid` running korvel-cli, or 0.
int KorvelProcess(int pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  int child = 0;
  while (children >> child) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "korvel-cli") return child;
    if (const int found = KorvelProcess(child)) return found;
  }
  return 0;
}

std::string GpkgValue(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "could not open " << path;
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else if (sqlite3_step(stmt) == SQLITE_ROW) {
    if (const unsigned char* text = sqlite3_column_text(stmt, 0)) {
      out = reinterpret_cast<const char*>(text);
    }
  } else {
    ADD_FAILURE() << sql << ": no row (" << sqlite3_errmsg(db) << ")";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

std::string GpkgSyncTest::NewLog() {
  const std::string log = ReadFile(work_.path() + "/korvelcli.log");
  std::string fresh = log.substr(std::min(logRead_, log.size()));
  logRead_ = log.size();
  return fresh;
}

std::string GpkgSyncTest::PublishedContents() const {
  return Scalar(R"(
SELECT count(*) || ' ' || sum(length(row)) || ' ' || group_concat(substr(row, 1, 40), '') FROM (
  SELECT * FROM (
    SELECT 'a' || json_array(asset_record_id, asset_config_id, asset_description, asset_class,
      asset_type, asset_subtype, asset_group, asset_custom_data) AS row FROM korvel_assets
    UNION ALL
    SELECT 'c' || json_array(component_record_id, asset_record_id, component_config_id,
      component_description, component_custom_data, shape_record_id, condition_label,
      treatment_cost_units, next_treatment_cost_label) FROM korvel_components
    UNION ALL
    SELECT 'g' || shape_record_id || ' ' || hex(shape) FROM korvel_geometry)
  ORDER BY row))");
}

int64_t Occurrences(const std::string& text, const std::string& what) {
  int64_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> OgrInfoLayers(const std::string& path) {
  const RunResult r = RunProgram("/usr/bin/ogrinfo", {"-ro", "-so", "-al", path}, {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> layers;
  std::string name, geometry, epsg;
  auto flush = [&] {
    if (!name.empty()) layers.push_back(name + ":" + geometry + ":" + epsg);
    name.clear();
    geometry.clear();
    epsg.clear();
  };
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("Layer name: ")) {
      flush();
      name = line.substr(12);
    } else if (line.starts_with("Geometry: ")) {
      geometry = line.substr(10);
    } else if (const size_t id = line.find("ID[\"EPSG\","); id != std::string::npos) {
      epsg = line.substr(id + 10, line.find(']', id) - id - 10);  // the last is the layer's own
    }
  }
  flush();
  return layers;
}

std::string ValidateGeoPackage(const std::string& path) {
  RunOptions options;
  options.timeout = std::chrono::seconds(300);
  const RunResult r = RunProgram("/usr/bin/python3",
                                 {"-m", "osgeo_utils.samples.validate_gpkg", "-k", path}, options);
  if (r.exitCode == 0 && r.out.empty() && r.err.empty()) return "";
  return "exit " + std::to_string(r.exitCode) + "\n" + r.out + r.err;
}

}  // namespace korvel::testing
