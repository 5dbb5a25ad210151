#pragma once
// The GeoPackage settings: ~/.korvel-cli/gpkg.json, with the file's path and the EPSG of its
// shapes. Nothing secret: the file is the user's own.

#include <memory>
#include <string>

#include "db/connection_state.hpp"

namespace korvel::db {

struct GpkgSettings {
  bool Loaded = false;
  std::string Path;
  int64_t GeometryEPSG = 0;
  int64_t DefaultTimeout = 0;  // nanoseconds; 0 means 15 seconds
};

class GpkgConnectionState final : public ConnectionState {
 public:
  explicit GpkgConnectionState(GpkgSettings settings) : s_(std::move(settings)) {}

  // Reads gpkg.json; no file gives the defaults (a file in the settings folder, 15 seconds).
  static Result<GpkgSettings> Read();
  static Result<GpkgSettings> Decode(std::string_view text);
  static GpkgSettings Defaults();

  const GpkgSettings& Settings() const { return s_; }

  bool IsLoaded() const override { return s_.Loaded; }
  int64_t GetEPSG() const override { return s_.GeometryEPSG; }
  Duration GetDefaultTimeout() const override;
  void LogState() const override;
  // Checks the path and the EPSG, then opens the file (creating it when missing) and checks
  // that it is a GeoPackage this user may write, or a new file.
  Status Test() const override;
  Result<std::unique_ptr<db::Database>> OpenDB() const override;
  Result<std::unique_ptr<ConnectionState>> Configure(SettingsDialogue& ask) const override;
  Status Save() const override;
  Result<std::string> FilePath() const override;
  std::string ConfigureCommand() const override {
    return "korvel-cli sync configure --database gpkg";
  }
  Result<GdalSource> ExportSource() const override;
  std::string Location() const override { return s_.Path; }
  // Read-only, and nullopt when the file does not exist: `sync status` creates nothing.
  Result<std::optional<std::unique_ptr<db::Database>>> OpenToRead() const override;

  // The file's text: keys in order, two-space indentation.
  std::string Encode() const;

 private:
  GpkgSettings s_;
};

inline constexpr const char* kGpkgSettingsFile = "gpkg.json";

}  // namespace korvel::db
