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
