/*
 * Holds the GeoPackage connection settings and turns them into an open database. Read gives
 * Defaults when gpkg.json is absent; otherwise Decode parses its path, EPSG and timeout. Configure
 * asks for the path and EPSG, refusing answers its rules reject, makes the path absolute and
 * returns a new state for Save, which writes Encode's JSON. OpenDB creates and pings the file,
 * Test runs cheaper checks before it, and OpenToRead opens an existing file read-only.
 */
#include "db/gpkg/settings.hpp"

#include <filesystem>

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "db/gpkg/place.hpp"
#include "db/gpkg/sqlite.hpp"
#include "db/gpkg/srs.hpp"
#include "platform/files.hpp"
#include "platform/settings_folder.hpp"

namespace korvel::db {
namespace {

constexpr const char* kDefaultGeoPackage = "korvel.gpkg";

// The 1 to 999999 range is checked by the callers; this only asks whether FindEpsg knows the code.
Status CheckKnownEPSG(int64_t epsg) {
  if (gpkg::FindEpsg(epsg)) return {};
  return Fail("EPSG:" + std::to_string(epsg) +
              " is no projected or geographic coordinate reference system in PROJ's database; "
              "use the EPSG the Korvel service uses");
}

// A path as given, "~" expanded and made absolute against the working folder, so the settings
// name one file whichever folder korvel-cli runs in later.
std::string Absolute(const std::string& path) {
  const std::string expanded = gpkg::ExpandHome(path);
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(PathFromUtf8(expanded), ec);
  // When the absolute form cannot be found, the expanded path is kept as given, possibly still
  // relative.
  if (ec) return expanded;
  return PathToUtf8(absolute.lexically_normal());
}

}  // namespace

GpkgSettings GpkgConnectionState::Defaults() {
  GpkgSettings s;
  // If the settings folder cannot be found, Path stays empty and OpenDB later reports the file as
  // not set.
  if (auto path = platform::SettingsFilePath(kDefaultGeoPackage)) s.Path = *path;
  s.DefaultTimeout =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kDefaultDatabaseTimeout).count();
  return s;
}

Result<GpkgSettings> GpkgConnectionState::Read() {
  auto text = ReadSettingsText(kGpkgSettingsFile);
  if (!text) return std::unexpected(text.error());
  // No settings file yields the defaults with Loaded still false; only a decoded file is marked
  // loaded.
  if (!*text) return Defaults();
  auto s = Decode(**text);
  if (!s) return s;
  s->Loaded = true;
  return s;
}

Result<GpkgSettings> GpkgConnectionState::Decode(std::string_view text) {
  auto record = JSONRecord::Parse(text);
  auto fail = [](const Error& e) { return Wrapf("could not parse GeoPackage config: ", e); };
  if (!record) return fail(record.error());
  GpkgSettings s;
  auto path = record->String("path");
  if (!path) return fail(path.error());
  // A missing key is no error here. The path becomes empty and the numbers below become 0, and the
  // checks in OpenDB and Test report those values.
  s.Path = path->value_or("");
  for (auto [key, field] : {std::pair{"geometry_epsg", &s.GeometryEPSG},
                            std::pair{"DefaultTimeout", &s.DefaultTimeout}}) {
    auto v = record->Int(key);
    if (!v) return fail(v.error());
    *field = v->value_or(0);
  }
  return s;
}

Duration GpkgConnectionState::GetDefaultTimeout() const {
  return DatabaseTimeout(s_.DefaultTimeout);
}

void GpkgConnectionState::LogState() const {
  Log().Info("Database Connection Details", {{"File", s_.Path}, {"EPSG", s_.GeometryEPSG}});
}

Result<std::unique_ptr<db::Database>> GpkgConnectionState::OpenDB() const {
  if (auto st = CheckEPSG(s_.GeometryEPSG, ConfigureCommand()); !st)
    return std::unexpected(st.error());
  if (TrimSpace(s_.Path).empty()) {
    return Fail("the GeoPackage file is not set; run '" + ConfigureCommand() + "'");
  }
  // Opened now, so a file that cannot be opened says so before any step that uses it.
  auto db = gpkg::Open(s_.Path);
  // Ping is bounded by the configured timeout. An open failure carries CheckPlace's account of the
  // place when the place itself is at fault.
  if (auto st = db->Ping(DeadlineIn(GetDefaultTimeout())); !st) return std::unexpected(st.error());
  return db;
}

// Checks run cheapest first. CheckPlace comes before OpenDB so that a bad folder gets its own
// message, and OpenDB then creates the file when missing.
Status GpkgConnectionState::Test() const {
  if (TrimSpace(s_.Path).empty()) return Fail("GeoPackage file is required");
  if (auto st = CheckEPSG(s_.GeometryEPSG, ConfigureCommand()); !st) return st;
  if (auto st = CheckKnownEPSG(s_.GeometryEPSG); !st) return st;
  if (auto st = gpkg::CheckPlace(s_.Path); !st) return st;
  auto db = OpenDB();
  if (!db) return std::unexpected(db.error());
  return {};
}

Result<std::unique_ptr<ConnectionState>> GpkgConnectionState::Configure(
    SettingsDialogue& ask) const {
  // Works on a copy: after a failed answer the error is returned and this state is left as it was.
  GpkgSettings n = s_;
  // An empty path and a zero timeout are filled from the defaults, so the prompt offers usable
  // values.
  if (n.Path.empty()) n.Path = Defaults().Path;
  if (n.DefaultTimeout == 0) n.DefaultTimeout = Defaults().DefaultTimeout;
  // A path that cannot hold a GeoPackage is asked again, and never saved as the next default.
  const AnswerRule<std::string> pathRule = [](const std::string& v) -> Status {
    if (TrimSpace(v).empty()) return Fail("GeoPackage file is required");
    // The rule checks the absolute form, which is the form the path is stored in below.
    return gpkg::CheckPlace(Absolute(v));
  };
  Status st = AskInto(n.Path, ask.Text("GeoPackage file (created when missing)", n.Path, pathRule));
  if (st) {
    const AnswerRule<int64_t> epsgRule = [](const int64_t& v) -> Status {
      // Codes outside 1 to 999999 are refused before the lookup.
      if (v < 1 || v > 999999) return Fail(kEPSGRule);
      return CheckKnownEPSG(v);
    };
    st =
        AskInto(n.GeometryEPSG,
                ask.Number("Geometry EPSG (required - must match the Korvel client's default EPSG)",
                           n.GeometryEPSG, epsgRule));
  }
  if (!st) return std::unexpected(st.error());
  n.Path = Absolute(n.Path);
  n.Loaded = true;
  return std::unique_ptr<ConnectionState>(std::make_unique<GpkgConnectionState>(std::move(n)));
}

std::string GpkgConnectionState::Encode() const {
  JSONWriter w(2);
  w.BeginObject()
      .Key("path")
      .String(s_.Path)
      .Key("geometry_epsg")
      .Int(s_.GeometryEPSG)
      .Key("DefaultTimeout")
      .Int(s_.DefaultTimeout)
      .EndObject();
  return w.str();
}

Status GpkgConnectionState::Save() const {
  // The settings folder is made first, and the file is written with mode 0600, readable and
  // writable by its owner only.
  if (auto st = platform::MakeAuthDir(); !st) return st;
  auto path = platform::SettingsFilePath(kGpkgSettingsFile);
  if (!path) return std::unexpected(path.error());
  if (auto st = platform::WriteFileAtomic(*path, Encode(), 0600); !st)
    return Wrapf("could not write GeoPackage config: ", st.error());
  return {};
}

Result<std::string> GpkgConnectionState::FilePath() const {
  return platform::SettingsFilePath(kGpkgSettingsFile);
}

Result<std::optional<std::unique_ptr<db::Database>>> GpkgConnectionState::OpenToRead() const {
  if (TrimSpace(s_.Path).empty()) {
    return Fail("the GeoPackage file is not set; run '" + ConfigureCommand() + "'");
  }
  std::error_code ec;
  // A missing file gives nullopt and nothing is created. If the existence check itself errors, the
  // path still goes to the read-only opener, whose first use reports any failure.
  if (!std::filesystem::exists(PathFromUtf8(s_.Path), ec) && !ec) return std::nullopt;
  return std::optional<std::unique_ptr<db::Database>>(gpkg::OpenReadOnly(s_.Path));
}

}  // namespace korvel::db
