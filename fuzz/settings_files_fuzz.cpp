// The files in ~/.korvel-cli as a user (or anything else) may leave them: every input is read
// as auth.json, device.json, sql_server.json and postgres.json.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/postgres/settings.hpp"
#include "db/sqlserver/settings.hpp"
#include "service/credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)korvel::service::DecodeAuthFile(input);
  (void)korvel::service::DecodeDeviceRegistration(input);
  if (auto s = korvel::db::SQLServerConnectionState::Decode(input)) {
    const korvel::db::SQLServerConnectionState state(*s);
    (void)state.Encode();
    (void)state.ConnectionString(korvel::db::odbc::DriverKind::FreeTDS);
    (void)state.ConnectionString(korvel::db::odbc::DriverKind::Other);
    (void)state.FreeTDSConfig();
    (void)state.GetDefaultTimeout();
  }
  if (auto s = korvel::db::PostgresConnectionState::Decode(input)) {
    (void)korvel::db::PostgresConnectionState(*s).Encode();
  }
  return 0;
}
