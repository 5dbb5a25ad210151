/*
 * Builds what the GDAL programs of a cache export are handed: cleaned slash-separated paths, the
 * writing name beside the cache file, the argument lists of ogr2ogr and ogrinfo, a GeoJSON of
 * layer styles, and the process environment. CleanSlashPath underlies JoinSlashPath, which
 * CacheFilePath and UseGDALRoot build their paths with. UseGDALRoot adjusts an environment in
 * place, which GDALEnvironment then copies and extends for each program it runs.
 */
#include "cache/gdal_export.hpp"

#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "db/layer_sql.hpp"

namespace korvel::cache {

// Traced: "a/./b/../../../c" keeps a, folds b with the first "..", folds a with the second, keeps
// the third "..", then adds c, giving "../c"; "/../x" drops the ".." at the root and gives "/x".
std::string CleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The loop runs while start equals the size so the part after the last "/" is read; a trailing
  // "/" yields an empty part, which is skipped, and start then passes the end.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." kept earlier is never folded by a later one, so "../../a" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path keeps the ".." it cannot fold
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // Everything folded away gives "." for a relative path ("a/.." becomes "."), while a rooted one
  // keeps "/".
  return out.empty() ? "." : out;
}

std::string JoinSlashPath(std::string_view a, std::string_view b) {
  // Both empty gives "" rather than the "." CleanSlashPath would return; a rooted b is joined
  // under a, since "a" and "/x" become "a//x" and then "a/x".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanSlashPath(b);
  if (b.empty()) return CleanSlashPath(a);
  return CleanSlashPath(std::string(a) + "/" + std::string(b));
}

std::string CacheFilePath(std::string_view folder, std::string_view name) {
  return JoinSlashPath(folder, std::string(name) + ".gpkg");
}

std::string WritingPath(std::string_view cachePath) {
  constexpr std::string_view kExtension = ".gpkg";
  // "data/cache.gpkg" becomes "data/cache.exporting.gpkg"; a name without the ending keeps all of
  // it, so "cache.db" becomes "cache.db.exporting.gpkg".
  if (cachePath.ends_with(kExtension)) cachePath.remove_suffix(kExtension.size());
  return std::string(cachePath) + ".exporting.gpkg";
}

std::vector<std::string> Ogr2OgrArguments(const std::string& outputPath,
                                          const db::GdalSource& source, bool skipFailures) {
  // Either -skipfailures or a transaction size of 1000000 features is passed, never both.
  std::vector<std::string> args{"-progress", "-overwrite"};
  if (skipFailures) {
    args.push_back("-skipfailures");
  } else {
    args.insert(args.end(), {"-gt", "1000000"});
  }
  // ogr2ogr takes the destination first, then the source, then the layer names to copy.
  args.push_back(outputPath);
  args.push_back(source.text);
  args.insert(args.end(), source.layers.begin(), source.layers.end());
  return args;
}

std::vector<std::string> VacuumArguments(const std::string& outputPath) {
  return {outputPath, "-sql", "VACUUM"};
}

std::string LayerStylesGeoJSON(const std::vector<db::GdalLayerStyle>& styles,
                               std::string_view updateTime) {
  JSONWriter w;
  w.BeginObject().Key("type").String("FeatureCollection").Key("features").BeginArray();
  for (const db::GdalLayerStyle& style : styles) {
    w.BeginObject().Key("type").String("Feature").Key("properties").BeginObject();
    // A GeoPackage layer has neither catalog nor schema: QGIS finds its style by table and
    // geometry column, which ogr2ogr names after the source's.
    w.Key("f_table_catalog").String("").Key("f_table_schema").String("");
    // The geometry column is always named "shape", whatever the style.
    w.Key("f_table_name").String(style.layer).Key("f_geometry_column").String("shape");
    // Markup left as it is: a \u003c for every "<" would triple the file.
    std::string qml;
    // The QML is quoted and escaped by AppendJSONString into a finished JSON string, which Raw
    // then writes unchanged.
    AppendJSONString(qml, style.qml, /*escapeHTML=*/false);
    w.Key("styleName").String(style.name).Key("styleQML").Raw(qml);
    w.Key("styleSLD").String("").Key("useAsDefault").Bool(true);
    w.Key("description").String(style.description).Key("owner").String(db::kStyleOwner);
    w.Key("ui").String("").Key("update_time").String(updateTime);
    // A null geometry makes each feature a plain row, matching the -nlt NONE of
    // LayerStylesArguments.
    w.EndObject().Key("geometry").Null().EndObject();
  }
  w.EndArray().EndObject();
  return w.str();
}

std::vector<std::string> LayerStylesArguments(const std::string& outputPath,
                                              const std::string& stylesPath) {
  return {"-append", "-nln",   "layer_styles", "-nlt",    "NONE",
          "-lco",    "FID=id", outputPath,     stylesPath};
}

void UseGDALRoot(platform::Environment& environment, std::string_view root,
                 const platform::GDALInstallLayout& layout) {
  // An empty GDAL_DATA counts as unset, so the root still applies then.
  if (root.empty() || !environment.Get("GDAL_DATA").value_or("").empty()) return;
  for (auto [name, dir] :
       {std::pair{"GDAL_DATA", layout.dataDir}, std::pair{"GDAL_DRIVER_PATH", layout.driverDir},
        std::pair{"PROJ_DATA", layout.projDir}}) {
    // A layout directory left empty leaves its variable as it was; root "/opt/osgeo" and dataDir
    // "share/gdal" give "/opt/osgeo/share/gdal".
    if (!dir.empty()) environment.Set(name, JoinSlashPath(root, dir));
  }
  const std::string bin = JoinSlashPath(root, layout.binDir);
  const std::string path = environment.Get("PATH").value_or("");
  const std::string separator(1, layout.pathListSeparator);
  // An empty PATH takes bin alone, so no stray separator leads or trails the list.
  if (path.empty()) {
    environment.Set("PATH", bin);
  } else {
    environment.Set("PATH", layout.rootBinFirst ? bin + separator + path : path + separator + bin);
  }
}

platform::Environment GDALEnvironment(platform::Environment base, bool debug,
                                      const db::GdalSource& source) {
  // base arrives by value, so the caller's environment stays unchanged and each program gets its
  // own copy.
  if (debug) {
    Log().Debug("Setting debug flags");
    base.Set("CPL_DEBUG", "ON");
    base.Set("CPL_LOG_ERRORS", "ON");
  }
  // Set on every run, these replace any values base already had.
  base.Set("OGR_SQLITE_CACHE", "512");
  base.Set("OGR_SQLITE_JOURNAL", "WAL");
  if (!source.credentials.empty()) {
    Log().Debug("Using basic auth login");
    // Credentials are set last, so one that shares a name with an earlier variable wins.
    for (const auto& [name, value] : source.credentials) base.Set(name, value);
  }
  return base;
}

}  // namespace korvel::cache
