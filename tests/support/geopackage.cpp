#include "support/geopackage.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.hpp"

namespace korvel::testing {

std::vector<std::string> GeoPackageValues(const std::string& path, const std::string& sql) {
  const RunResult r = RunProgram("/usr/bin/ogrinfo", {"-ro", "-q", path, "-sql", sql}, {});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> values;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string marker = "  v (String) = ";
    if (line.starts_with(marker)) values.push_back(line.substr(marker.size()));
  }
  return values;
}

std::vector<std::string> GeoPackageLayers(const std::string& path) {
  return GeoPackageValues(
      path,
      "SELECT table_name || ':' || geometry_type_name || ':' || srs_id AS v FROM "
      "gpkg_geometry_columns ORDER BY table_name");
}

std::vector<std::string> GeoPackageRows(const std::string& path,
                                        const std::vector<std::string>& layers) {
  std::string sql;
  for (const std::string& name : layers) {
    sql += std::string(sql.empty() ? "" : " UNION ALL ") + "SELECT '" + name +
           ":' || (SELECT count(*) FROM \"" + name + "\") AS v";
  }
  return GeoPackageValues(path, sql);
}

}  // namespace korvel::testing
