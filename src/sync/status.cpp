#include "sync/status.hpp"

#include <algorithm>
#include <cstdio>

#include "cli/progress.hpp"
#include "core/json_write.hpp"
#include "core/strings.hpp"
#include "db/epsg_area.hpp"
#include "layers/refresh.hpp"

namespace korvel::sync {
namespace {

// A count or a flag as a number; drivers hand back bit columns as booleans.
Result<int64_t> Number(const db::Value& v) {
  if (const auto* n = std::get_if<int64_t>(&v)) return *n;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return Fail("expected a number");
}

Result<std::optional<StatusMoment>> Moment(const db::Value& time, const db::Value& age) {
  if (db::IsNull(time) || db::IsNull(age)) return std::nullopt;
  const auto text = db::TextOf(time);
  auto seconds = Number(age);
  if (!text || !seconds) return Fail("expected a time and its age");
  return StatusMoment{std::string(*text) + "Z", *seconds};
}

// The one row of a statement that answers with one.
Result<db::Row> OneRow(db::Database& database, const db::Deadline& deadline, const std::string& sql,
                       size_t columns, const std::vector<db::Value>& params = {}) {
  auto rows = database.QueryAll(deadline, sql, params);
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() != 1 || rows->front().size() != columns)
    return Fail("expected one row of " + std::to_string(columns) + " values");
  return std::move(rows->front());
}

std::string MomentText(const std::optional<StatusMoment>& m) {
  if (!m) return "never";
  std::string shown = m->utc;
  std::replace(shown.begin(), shown.end(), 'T', ' ');
  if (shown.ends_with('Z')) shown.replace(shown.size() - 1, 1, " UTC");
  return shown + " (" + AgeText(m->secondsAgo) + " ago)";
}

void MomentJSON(JSONWriter& w, std::string_view key, const std::optional<StatusMoment>& m) {
  w.Key(key);
  if (!m) {
    w.Null();
    return;
  }
  w.BeginObject().Key("at").String(m->utc).Key("seconds_ago").Int(m->secondsAgo).EndObject();
}

// A coordinate as a decimal text that reads back as the same double.
std::string Coordinate(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

std::string AgeText(int64_t seconds) {
  seconds = std::max<int64_t>(seconds, 0);  // the server's clock may run a little behind
  if (seconds < 60) return std::to_string(seconds) + "s";
  const int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + "m";
  const int64_t hours = minutes / 60;
  if (hours < 24) return std::to_string(hours) + "h " + std::to_string(minutes % 60) + "m";
  return std::to_string(hours / 24) + "d " + std::to_string(hours % 24) + "h";
}

Result<std::optional<AreaCheck>> CheckShapeArea(db::Database& database,
                                                const db::SyncStatements& sql, int64_t epsg,
                                                const db::Deadline& deadline) {
  const auto area = db::FindEpsgArea(epsg);
  if (!area || sql.shapesOutsideArea.empty()) return std::nullopt;
  auto row = OneRow(database, deadline, sql.shapesOutsideArea, 2,
                    {Coordinate(area->minX), Coordinate(area->minY), Coordinate(area->maxX),
                     Coordinate(area->maxY)});
  if (!row) return std::unexpected(row.error());
  auto shapes = Number((*row)[0]);
  auto outside = Number((*row)[1]);
  if (!shapes || !outside) return Fail("expected two counts");
  return AreaCheck{epsg, std::string(area->name), *shapes, *outside};
}

std::string AreaWarning(const AreaCheck& area, const std::string& configureCommand) {
  return cli::FormatCount(area.outside) + " of " + cli::FormatCount(area.shapes) +
         " shapes lie outside the area of use of EPSG " + std::to_string(area.epsg) + " (" +
         area.name +
         "): the data is likely in another coordinate system. Coordinates are stored as the "
         "service sends them and read as EPSG " +
         std::to_string(area.epsg) + "; give the Korvel client's default EPSG with '" +
         configureCommand + "'";
}

int StatusExitStatus(const MirrorStatus& s) {
  if (!s.mirrorPresent || !s.schemaPresent) return kNoMirrorExitStatus;
  if (!s.lastPublished) return kNeverPublishedExitStatus;
  if (!s.pending.empty()) return kPendingExitStatus;
  return 0;
}

Status ReadMirrorStatus(db::Database& database, const db::Backend& backend,
                        const db::Deadline& deadline, MirrorStatus& status) {
  const db::SyncStatements& sql = *backend.sql;
  auto fail = [&](std::string_view what, const Error& e) {
    return Wrapf("could not read the " + backend.label + " " + std::string(what) + ": ", e);
  };

  auto schema = OneRow(database, deadline, sql.statusSchema, 2);
  if (!schema) return fail("sync schema", schema.error());
  auto present = Number((*schema)[0]);
  auto marker = Number((*schema)[1]);
  if (!present || !marker) return fail("sync schema", Error("expected two flags"));
  status.schemaPresent = *present != 0;
  if (!status.schemaPresent) return {};

  auto batches = OneRow(database, deadline, sql.statusBatches, 7);
  if (!batches) return fail("sync batches", batches.error());
  auto count = Number((*batches)[0]);
  if (!count) return fail("sync batches", count.error());
  status.batches = *count;
  std::optional<StatusMoment>* moments[] = {&status.lastReceived, &status.lastApplied,
                                            &status.lastPublished};
  for (size_t i = 0; i < 3; ++i) {
    auto m = Moment((*batches)[1 + 2 * i], (*batches)[2 + 2 * i]);
    if (!m) return fail("sync batches", m.error());
    *moments[i] = std::move(*m);
  }

  auto pending = database.QueryAll(deadline, sql.statusPending);
  if (!pending) return fail("pending batches", pending.error());
  for (const db::Row& row : *pending) {
    const auto id = row.size() == 3 ? db::TextOf(row[0]) : std::nullopt;
    auto received = row.size() == 3 ? Moment(row[1], row[2]) : Fail("expected three values");
    if (!id || !received || !*received) return fail("pending batches", Error("unexpected row"));
    status.pending.push_back({std::string(*id), **received});
  }

  auto published = OneRow(database, deadline, sql.statusPublished, 2);
  if (!published) return fail("published rows", published.error());
  auto assets = Number((*published)[0]);
  auto components = Number((*published)[1]);
  if (!assets || !components) return fail("published rows", Error("expected two counts"));
  status.assets = *assets;
  status.components = *components;

  auto shapes = database.QueryAll(deadline, sql.statusShapes);
  if (!shapes) return fail("published shapes", shapes.error());
  for (const db::Row& row : *shapes) {
    const auto type = row.size() == 2 ? db::TextOf(row[0]) : std::nullopt;
    auto n = row.size() == 2 ? Number(row[1]) : Fail("expected two values");
    if (!type || !n) return fail("published shapes", Error("unexpected row"));
    status.shapes.emplace_back(std::string(*type), *n);
  }
  std::sort(status.shapes.begin(), status.shapes.end());

  if (*marker != 0) {
    auto views =
        OneRow(database, deadline, sql.statusLayerViews, 1,
               {std::string(layers::kManagedViewProperty), std::string(layers::kLayerSchema)});
    if (!views) return fail("layer views", views.error());
    auto n = Number((*views)[0]);
    if (!n) return fail("layer views", n.error());
    status.layerViews = *n;
  }

  auto area = CheckShapeArea(database, sql, status.epsg, deadline);
  if (!area) return fail("published shapes' extent", area.error());
  status.area = std::move(*area);
  return {};
}

std::string StatusText(const MirrorStatus& s) {
  std::string out;
  auto line = [&out](std::string_view name, const std::string& value) {
    std::string field = std::string(name) + ":";
    field.resize(std::max<size_t>(field.size() + 1, 18), ' ');
    out += field + value + "\n";
  };
  line("Mirror", s.label + " (--database " + s.backend + ")");
  line("Read from", s.location);
  if (!s.mirrorPresent) {
    line("Schema", "none: the file does not exist; '" + s.configureCommand +
                       "' or the first pull creates it");
    return out;
  }
  if (!s.schemaPresent) {
    line("Schema", "not created yet; 'korvel-cli sync configure' or the first pull creates it");
    return out;
  }
  line("Schema", "present");
  line("Batches stored", cli::FormatCount(s.batches));
  line("Last received", MomentText(s.lastReceived));
  line("Last applied", MomentText(s.lastApplied));
  line("Last published", MomentText(s.lastPublished));
  if (s.pending.empty()) {
    line("Pending batches", "none");
  } else {
    line("Pending batches", cli::FormatCount(static_cast<int64_t>(s.pending.size())) +
                                " received but not yet published; the next pull or rebuild "
                                "publishes them");
    for (const PendingBatch& b : s.pending) {
      out += "  " + b.id + "  received " + MomentText(b.received) + "\n";
    }
  }
  line("Published rows",
       cli::FormatCount(s.assets) + " assets, " + cli::FormatCount(s.components) + " components");
  int64_t shapes = 0;
  std::vector<std::string> byType;
  for (const auto& [type, n] : s.shapes) {
    shapes += n;
    byType.push_back(cli::FormatCount(n) + " " + type);
  }
  line("Shapes",
       cli::FormatCount(shapes) + (byType.empty() ? "" : " (" + Join(byType, ", ") + ")"));
  line("Layer views", cli::FormatCount(s.layerViews));
  if (s.area && s.area->MostlyOutside()) {
    line("Geometry EPSG", std::to_string(s.epsg) + "; " + AreaWarning(*s.area, s.configureCommand));
  } else {
    line("Geometry EPSG", std::to_string(s.epsg));
  }
  return out;
}

std::string StatusJSON(const MirrorStatus& s) {
  JSONWriter w(2);
  w.BeginObject().Key("backend").String(s.backend).Key("location").String(s.location);
  w.Key("mirror_present").Bool(s.mirrorPresent).Key("schema_present").Bool(s.schemaPresent);
  w.Key("batches").Int(s.batches);
  MomentJSON(w, "last_received", s.lastReceived);
  MomentJSON(w, "last_applied", s.lastApplied);
  MomentJSON(w, "last_published", s.lastPublished);
  w.Key("pending").Int(static_cast<int64_t>(s.pending.size())).Key("pending_batches").BeginArray();
  for (const PendingBatch& b : s.pending) {
    w.BeginObject()
        .Key("batch_id")
        .String(b.id)
        .Key("received_at")
        .String(b.received.utc)
        .Key("waiting_seconds")
        .Int(b.received.secondsAgo)
        .EndObject();
  }
  w.EndArray();
  w.Key("published").BeginObject().Key("assets").Int(s.assets).Key("components").Int(s.components);
  w.Key("shapes").BeginObject();
  for (const auto& [type, n] : s.shapes) w.Key(type).Int(n);
  w.EndObject().EndObject();
  w.Key("layer_views").Int(s.layerViews);
  w.Key("geometry_epsg").Int(s.epsg).Key("shapes_outside_epsg_area");
  if (s.area) {
    w.Int(s.area->outside);
  } else {
    w.Null();
  }
  w.EndObject();
  return w.str() + "\n";
}

}  // namespace korvel::sync
