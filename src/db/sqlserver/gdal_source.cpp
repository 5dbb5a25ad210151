#include "core/log.hpp"
#include "core/strings.hpp"
#include "db/sqlserver/settings.hpp"

namespace korvel::db {
namespace {

// A value of the MSSQL source text, braced when it holds a character that would end it or open
// a braced value.
std::string MSSQLValue(const std::string& value) {
  return value.find_first_of(";{}") == std::string::npos ? value : Braced(value);
}

// The program's default styles of the views GDAL copies (those dbo.geometry_columns lists),
// named as GDAL names a layer: with its schema outside dbo.
constexpr const char* kStyleQuery = R"(
SELECT CASE s.f_table_schema WHEN N'dbo' THEN N'' ELSE s.f_table_schema + N'.' END + s.f_table_name,
    s.styleName, s.styleQML, s.description
FROM dbo.layer_styles AS s
WHERE s.f_table_catalog = DB_NAME() AND s.f_table_schema IN (N'kr', N'dbo', N'pozi')
    AND s.f_geometry_column = N'shape' AND s.owner = @p1
    AND EXISTS (SELECT 1 FROM dbo.geometry_columns AS g
                WHERE g.f_table_schema = s.f_table_schema AND g.f_table_name = s.f_table_name)
ORDER BY s.f_table_name, s.id
)";

}  // namespace

GdalSource SQLServerSource(const SQLServerSettings& settings) {
  const std::string server = settings.Server == "localhost" ? "127.0.0.1" : settings.Server;
  std::string trusted = "no";
  if (settings.Authentication == "integrated") {
    Log().Debug("Using windows auth login");
    trusted = "yes";
  }
  GdalSource source;
  source.text = "MSSQL:driver=SQL Server;server=" + MSSQLValue(server) +
                ";database=" + MSSQLValue(settings.Database) + ";trusted_connection=" + trusted;
  if (settings.Authentication == "sql") {
    source.credentials = {{"MSSQLSPATIAL_UID", settings.Username},
                          {"MSSQLSPATIAL_PWD", settings.Password}};
    source.secrets = {settings.Password};
  }
  return source;
}

}  // namespace korvel::db

namespace korvel::db {

std::vector<GdalLayerStyle> SQLServerCacheStyles(Database& db, const Deadline& deadline) {
  return ReadCacheStyles(db, deadline, kStyleQuery);
}

Result<GdalSource> SQLServerConnectionState::ExportSource() const {
  GdalSource source = SQLServerSource(s_);
  // GDAL reads the data through its own connection; the styles come through ours.
  auto db = OpenDB();
  if (!db) {
    WarnCacheWithoutStyles(db.error());
    return source;
  }
  source.styles = SQLServerCacheStyles(**db, DeadlineIn(GetDefaultTimeout()));
  return source;
}

}  // namespace korvel::db
