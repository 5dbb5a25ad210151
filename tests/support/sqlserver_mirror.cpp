/*
 * Answers requests that reach a TdsListener by comparing each request's text with the SQL Server
 * backend's sync and layer statements, and serves them from tables kept in memory. INSERT
 * statements fill tables_ and register sync batches. The replace statements move rows from scratch
 * tables into the published tables through Publish. Reads such as RawRows, BatchSize,
 * Configurations and Conditions compute their rows from that state. Every handler that touches
 * state, and every accessor, takes mutex_. Answer returns nullopt for texts it does not match and
 * for some statements it acts on without replying.
 */
#include "support/sqlserver_mirror.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>
#include <tuple>
#include <unordered_set>

#include "db/sqlserver/backend.hpp"

namespace korvel::testing {
namespace {

using tds::Cell;
using tds::Column;
using tds::Reply;
using Type = tds::Column::Type;

// A missing parameter reads as a default Cell, which is NULL, so handlers can index past the end
// without checking. The static keeps the returned reference valid.
const tds::Cell& Param(const tds::Request& r, size_t i) {
  static const tds::Cell kNull;
  return i < r.params.size() ? r.params[i].value : kNull;
}

// An absent or non-text parameter reads as an empty string.
std::string TextParam(const tds::Request& r, size_t i) {
  const auto* s = std::get_if<std::string>(&Param(r, i));
  return s != nullptr ? *s : std::string();
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "[kr].[a]]b]" -> "kr.a]b"
std::string Unbracketed(std::string_view quoted) {
  std::string out;
  bool inside = false;
  // '[' opens quoting and ']' closes it, a doubled ']' inside stands for one, and everything else
  // is copied. For "[kr].[a]]b]", the brackets drop, the dot is copied and ']]' becomes ']',
  // giving kr.a]b.
  for (size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    if (!inside && c == '[') {
      inside = true;
    } else if (inside && c == ']') {
      if (i + 1 < quoted.size() && quoted[i + 1] == ']') {
        out += ']';
        ++i;
      } else {
        inside = false;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// The row's values of `names`, NULL where it has none.
std::vector<Cell> Cells(const std::map<std::string, Cell>& row,
                        const std::vector<std::string>& names) {
  std::vector<Cell> cells;
  for (const std::string& name : names) {
    const auto cell = row.find(name);
    cells.push_back(cell == row.end() ? Cell{} : cell->second);
  }
  return cells;
}

// "2026-03-04T15:04:05" and whole seconds since, as the status statements give a time.
std::vector<Cell> TimeAndAge(bool happened, std::chrono::system_clock::time_point at) {
  // A batch that never reached a stage gets two NULLs instead of a time and an age.
  if (!happened) return {Cell{}, Cell{}};
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  // The 24 bytes hold the 19-character timestamp and its terminator.
  char text[24];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return {Cell{std::string(text)},
          Cell{int64_t{std::chrono::duration_cast<std::chrono::seconds>(now - at).count()}}};
}

// The shape type the geometry table would hold for a raw shape's text: "LineString" for
// "LINESTRING (...)".
std::string ShapeType(const std::string& wkt) {
  static const std::map<std::string, std::string> kTypes = {{"POINT", "Point"},
                                                            {"LINESTRING", "LineString"},
                                                            {"POLYGON", "Polygon"},
                                                            {"MULTIPOINT", "MultiPoint"},
                                                            {"MULTILINESTRING", "MultiLineString"},
                                                            {"MULTIPOLYGON", "MultiPolygon"}};
  // The word runs up to the first space or parenthesis. Unknown words are returned upper-cased, so
  // "GeometryCollection (...)" gives "GEOMETRYCOLLECTION".
  const std::string word = Upper(wkt.substr(0, wkt.find_first_of(" (")));
  const auto it = kTypes.find(word);
  return it == kTypes.end() ? word : it->second;
}

// The scratch tables' columns the published rows keep: what the layer refresh's condition
// read joins and returns. Everything else of a scratch table is only counted.
const std::map<std::string, std::set<std::string>>& KeptScratchColumns() {
  // StoreRows drops every other column of these tables, and a '#' table that is not listed here
  // stores rows with no columns.
  static const std::map<std::string, std::set<std::string>> kept = {
      {"#korvel_publish_shapes", {"shape_record_id", "wkt"}},
      {"#korvel_publish_assets", {"asset_record_id", "asset_config_id"}},
      {"#korvel_publish_components",
       {"component_record_id", "asset_record_id", "shape_record_id", "condition_label",
        "condition_raw"}}};
  return kept;
}

// The source view of a shape's WKT, as the shape type SQL Server computes from it: "point",
// "line", "polygon", or "" for a kind no layer view shows.
std::string SourceOf(const std::string& wkt) {
  std::string type;
  // Only the leading letters count, so "POINT(1 2)" and "point (1 2)" both give POINT. A start
  // that is not a letter gives "", which means no source.
  for (const char c : wkt) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    type += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (type == "POINT" || type == "MULTIPOINT") return "point";
  if (type == "LINESTRING" || type == "MULTILINESTRING" || type == "CIRCULARSTRING" ||
      type == "COMPOUNDCURVE")
    return "line";
  if (type == "POLYGON" || type == "MULTIPOLYGON" || type == "CURVEPOLYGON") return "polygon";
  return "";
}

// A cell that is absent or not text reads as empty, so rows that lack the column all share the key
// "".
std::string TextOf(const std::map<std::string, Cell>& row, const std::string& name) {
  const auto cell = row.find(name);
  const auto* text = cell == row.end() ? nullptr : std::get_if<std::string>(&cell->second);
  return text != nullptr ? *text : std::string();
}

// Every column is typed NVarCharMax; callers then overwrite the columns that differ.
std::vector<Column> TextColumns(const std::vector<std::string>& names) {
  std::vector<Column> columns;
  for (const std::string& name : names) columns.push_back({name, Type::NVarCharMax});
  return columns;
}

// Create-view statements are recognised by this prefix, including its leading newline.
constexpr std::string_view kCreateView = "\ncreate or alter view ";

}  // namespace

StandInMirror::StandInMirror(TdsListener& server, std::string database, std::string version)
    : database_(std::move(database)), version_(std::move(version)) {
  // The responder captures this, so the mirror must stay alive as long as the listener can call
  // it.
  server.Respond([this](const tds::Request& r) { return Answer(r); });
}

size_t StandInMirror::RowsIn(const std::string& table) const {
  std::lock_guard lock(mutex_);
  const auto it = tables_.find(table);
  // An unknown table counts as empty.
  return it == tables_.end() ? 0 : it->second.size();
}

size_t StandInMirror::Batches() const {
  std::lock_guard lock(mutex_);
  return batches_.size();
}

size_t StandInMirror::PublishedBatches() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(batches_.begin(), batches_.end(), [](const Batch& b) { return b.published; }));
}

std::set<std::string> StandInMirror::ManagedViews() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so callers never see the set change underneath them.
  return managed_;
}

void StandInMirror::Unpublish(size_t index) {
  std::lock_guard lock(mutex_);
  // Indexes out of range are ignored. Only the flag changes; the published tables keep their rows.
  if (index < batches_.size()) batches_[index].published = false;
}

std::map<std::string, std::string> StandInMirror::Styles() const {
  std::lock_guard lock(mutex_);
  return styles_;
}

std::vector<int64_t> StandInMirror::BatchEpsgs() const {
  std::lock_guard lock(mutex_);
  std::vector<int64_t> epsgs;
  for (const Batch& b : batches_) epsgs.push_back(b.epsg);
  return epsgs;
}

int StandInMirror::Relabels() const {
  std::lock_guard lock(mutex_);
  return relabels_;
}

// Folds Conditions' rows, one per (config, source, label), into the smallest raw value per label
// across all configs and sources, or nullopt where none had a number. For example,
// ('a','point','Good',3) and ('b','line','Good',1) give Good → 1.
std::map<std::string, std::optional<int64_t>> StandInMirror::ConditionLabels() const {
  std::map<std::string, std::optional<int64_t>> labels;
  // Conditions reads tables_ without locking, so the lock is taken before calling it.
  std::lock_guard lock(mutex_);
  for (const auto& row : Conditions()) {
    const auto& label = std::get<std::string>(row[2]);
    const auto* raw = std::get_if<int64_t>(&row[3]);
    auto [it, added] = labels.emplace(label, std::nullopt);
    if (raw != nullptr && (!it->second || *raw < *it->second)) it->second = *raw;
  }
  return labels;
}

// The caller holds the lock. Rows move from the scratch table into the published one, replacing
// published rows with the same id: published ids {1,2} and scratch ids {2,3} leave 1, the new 2
// and 3. Two scratch rows with the same id in one call are both kept, because keys are checked
// before any are inserted.
void StandInMirror::Publish(const std::string& scratch, const std::string& table,
                            const std::string& id) {
  std::vector<Row>& published = tables_[table];
  std::unordered_set<std::string>& keys = publishedKeys_[table];
  // Rows are only looked for when they are there, so a first pull of millions is published at
  // the pace of its chunks.
  std::unordered_set<std::string> replaced;
  for (const Row& row : tables_[scratch]) {
    if (std::string key = TextOf(row, id); keys.contains(key)) replaced.insert(std::move(key));
  }
  if (!replaced.empty()) {
    std::erase_if(published, [&](const Row& old) { return replaced.contains(TextOf(old, id)); });
  }
  for (Row& row : tables_[scratch]) {
    keys.insert(TextOf(row, id));
    published.push_back(std::move(row));
  }
  // The rows were moved out, so the scratch table is emptied for the next chunk.
  tables_[scratch].clear();
}

// The caller holds the lock. Components are joined to their asset's config through
// dbo.korvel_assets and to their shape's source through dbo.korvel_geometry. A component is
// dropped if its label is not text, its asset or shape is unknown, or its shape has no source.
// Groups are keyed by (config, source, label), and the map's order sorts the output by config,
// then source, then label.
std::vector<std::vector<Cell>> StandInMirror::Conditions() const {
  std::map<std::string, std::string> configOf, sourceOf;
  if (const auto it = tables_.find("dbo.korvel_assets"); it != tables_.end()) {
    for (const Row& a : it->second)
      configOf[TextOf(a, "asset_record_id")] = TextOf(a, "asset_config_id");
  }
  if (const auto it = tables_.find("dbo.korvel_geometry"); it != tables_.end()) {
    for (const Row& g : it->second)
      sourceOf[TextOf(g, "shape_record_id")] = SourceOf(TextOf(g, "wkt"));
  }
  std::map<std::tuple<std::string, std::string, std::string>, Cell> smallest;
  if (const auto it = tables_.find("dbo.korvel_components"); it != tables_.end()) {
    for (const Row& c : it->second) {
      const auto label = c.find("condition_label");
      if (label == c.end() || !std::holds_alternative<std::string>(label->second)) continue;
      const auto config = configOf.find(TextOf(c, "asset_record_id"));
      const auto source = sourceOf.find(TextOf(c, "shape_record_id"));
      if (config == configOf.end() || source == sourceOf.end() || source->second.empty()) continue;
      // emplace leaves an existing group as it is, so its NULL start is replaced by the first
      // integer and afterwards only by smaller ones.
      auto [group, added] = smallest.emplace(
          std::tuple(config->second, source->second, std::get<std::string>(label->second)), Cell{});
      const auto raw = c.find("condition_raw");
      const auto* value = raw == c.end() ? nullptr : std::get_if<int64_t>(&raw->second);
      if (value != nullptr && (std::holds_alternative<std::monostate>(group->second) ||
                               *value < std::get<int64_t>(group->second)))
        group->second = *value;
    }
  }
  std::vector<std::vector<Cell>> rows;
  for (const auto& [key, raw] : smallest) {
    const auto& [config, source, label] = key;
    rows.push_back({config, source, label, raw});
  }
  return rows;
}

Reply StandInMirror::StoreRows(const tds::Request& r) {
  const std::string& text = r.text;
  // Expects "INSERT INTO <table> (<c1>, <c2>) VALUES ..." with parameters in row-major order. Text
  // without both markers is answered as one row done and nothing is stored.
  const size_t open = text.find(" (");
  const size_t values = text.find(") VALUES ");
  if (open == std::string::npos || values == std::string::npos) return Reply::Done(1);
  // 12 is the length of "INSERT INTO ", which Answer checked before calling.
  const std::string table = text.substr(12, open - 12);
  std::vector<std::string> columns;
  const std::string list = text.substr(open + 2, values - open - 2);
  // The loop runs while at <= size so the last column is taken. For "a, bc": 'a' comes from 0 to
  // 1, at becomes 3, 'bc' runs from 3 to the end, at becomes 7 and the loop stops.
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(", ", at), list.size());
    columns.push_back(list.substr(at, comma - at));
    at = comma + 2;
  }
  // Only whole rows are stored; for example, 7 parameters over 3 columns store 2 rows and ignore
  // the 7th.
  const size_t rows = columns.empty() ? 0 : r.params.size() / columns.size();
  std::lock_guard lock(mutex_);
  for (size_t row = 0; row < rows; ++row) {
    Row stored;
    for (size_t c = 0; c < columns.size(); ++c) {
      // The payload and most of the scratch tables are only counted: the reads never look at
      // them.
      if (columns[c] == "payload_json") continue;
      if (table.starts_with("#")) {
        const auto kept = KeptScratchColumns().find(table);
        if (kept == KeptScratchColumns().end() || !kept->second.contains(columns[c])) continue;
      }
      stored[columns[c]] = Param(r, row * columns.size() + c);
    }
    // A batch row also registers the Batch that the checkpoint and status statements read.
    // batch_id, server_timestamp and geometry_epsg must be present with these types, or std::get
    // throws.
    if (table == "dbo._korvel_sync_batches") {
      Batch b;
      b.id = std::get<std::string>(stored["batch_id"]);
      b.timestamp = std::get<int64_t>(stored["server_timestamp"]);
      b.epsg = std::get<int64_t>(stored["geometry_epsg"]);
      b.receivedAt = std::chrono::system_clock::now();
      batches_.push_back(b);
    }
    tables_[table].push_back(std::move(stored));
  }
  // Storing raw rows drops every cached id order, not only this table's, so no cached position
  // goes stale.
  if (table.starts_with("dbo._korvel_raw_")) idOrder_.clear();
  return Reply::Done(static_cast<int64_t>(rows));
}

// The positions of a batch's rows in `table` with `deleted`, in id order; the caller holds the
// lock. Kept until rows are stored, so a batch read a chunk at a time is sorted once.
const std::vector<size_t>& StandInMirror::RowsInIdOrder(const std::string& table,
                                                        const std::string& batch,
                                                        bool deleted) const {
  // The cache key holds the batch upper-cased, so case variants share an entry. This const method
  // fills idOrder_ under the caller's lock.
  auto [it, added] = idOrder_.try_emplace(std::make_tuple(table, Upper(batch), deleted));
  if (!added) return it->second;
  const auto rows = tables_.find(table);
  // A missing table caches an empty list, which stays until StoreRows clears the cache.
  if (rows == tables_.end()) return it->second;
  const std::vector<Row>& all = rows->second;
  for (size_t i = 0; i < all.size(); ++i) {
    const auto id = all[i].find("batch_id");
    // Batch ids compare case-insensitively. Rows without batch_id are skipped, but each matching
    // row must have a bool is_deleted.
    if (id != all[i].end() && Upper(std::get<std::string>(id->second)) == Upper(batch) &&
        std::get<bool>(all[i].at("is_deleted")) == deleted) {
      it->second.push_back(i);
    }
  }
  // Positions are sorted by the byte-wise order of their id text, which the lower_bound in RawRows
  // relies on.
  std::sort(it->second.begin(), it->second.end(), [&](size_t a, size_t b) {
    return std::get<std::string>(all[a].at("id")) < std::get<std::string>(all[b].at("id"));
  });
  return it->second;
}

// One chunk of a batch's raw rows as publishing reads them: from an id on, of one is_deleted
// (and for records, one kind), at most a number of rows, in id order.
Reply StandInMirror::RawRows(const std::string& table, const tds::Request& r) const {
  const bool shapes = table == "dbo._korvel_raw_shapes";
  const std::vector<std::string> names =
      shapes ? std::vector<std::string>{"id", "is_deleted", "shape_wkt"}
             : std::vector<std::string>{"id",        "is_deleted",  "kind", "parent_id",
                                        "config_id", "description", "data", "shape_id"};
  // Columns start as NVarCharMax. id and is_deleted are then retyped, and an integer column is
  // added: the batch's EPSG for shapes, a 0/1 shape_deleted flag for records.
  tds::ResultSet set;
  set.columns = TextColumns(names);
  set.columns[0] = {"id", Type::NVarChar, 256};
  set.columns[1] = {"is_deleted", Type::Bit};
  set.columns.push_back(shapes ? Column{"geometry_epsg", Type::Int}
                               : Column{"shape_deleted", Type::Int});
  // Parameters are the batch, is_deleted, a kind (records only), the starting id and the row
  // limit. is_deleted may arrive as a bit or as an integer.
  const std::string batch = TextParam(r, 0);
  const tds::Cell& deletedParam = Param(r, 1);
  const bool deleted = std::holds_alternative<bool>(deletedParam)
                           ? std::get<bool>(deletedParam)
                           : std::get<int64_t>(deletedParam) != 0;
  const tds::Cell& kindParam = shapes ? tds::Cell{} : Param(r, 2);
  const std::string from = TextParam(r, shapes ? 2 : 3);
  const int64_t limit = std::get<int64_t>(Param(r, shapes ? 3 : 4));
  std::lock_guard lock(mutex_);
  int64_t epsg = 0;
  // If several batches share the id, the last one registered gives the EPSG; an unknown batch
  // reports 0.
  for (const Batch& b : batches_) {
    if (Upper(b.id) == Upper(batch)) epsg = b.epsg;
  }
  const auto found = tables_.find(table);
  if (found == tables_.end()) return Reply::Rows(std::move(set));
  const std::vector<Row>& all = found->second;
  const std::vector<size_t>& order = RowsInIdOrder(table, batch, deleted);
  // Starts at the first id not below from, so the starting id itself is included: ids a, b, c with
  // from 'b' give b and c.
  auto at = std::lower_bound(order.begin(), order.end(), from, [&](size_t i, const std::string& v) {
    return std::get<std::string>(all[i].at("id")) < v;
  });
  // The kind filter runs inside the loop, so rows of other kinds are skipped without counting
  // towards the limit.
  for (; at != order.end() && static_cast<int64_t>(set.rows.size()) < limit; ++at) {
    const Row& row = all[*at];
    if (const auto* kind = std::get_if<std::string>(&kindParam)) {
      const auto own = row.find("kind");
      if (own == row.end() || !std::holds_alternative<std::string>(own->second) ||
          Upper(std::get<std::string>(own->second)) != Upper(*kind)) {
        continue;
      }
    }
    set.rows.push_back(Cells(row, names));
    if (shapes) {
      set.rows.back().emplace_back(epsg);
      continue;
    }
    int64_t shapeDeleted = 0;
    // The flag is 1 when the record's shape id is among the same batch's deleted shape rows. A
    // shape_id that is not text leaves it 0. If the shapes table is absent, gone is empty and
    // shapeRows is never used.
    if (const auto* shape = std::get_if<std::string>(&row.at("shape_id"))) {
      const auto shapeRows = tables_.find("dbo._korvel_raw_shapes");
      const std::vector<size_t>& gone = RowsInIdOrder("dbo._korvel_raw_shapes", batch, true);
      shapeDeleted = std::any_of(gone.begin(), gone.end(), [&](size_t i) {
        return std::get<std::string>(shapeRows->second[i].at("id")) == *shape;
      });
    }
    set.rows.back().emplace_back(shapeDeleted);
  }
  return Reply::Rows(std::move(set));
}

// One row: the batch's raw asset and component rows, those publishing works through, its shapes.
Reply StandInMirror::BatchSize(const std::string& batch) const {
  tds::ResultSet set;
  set.columns = {{"", Type::BigInt}, {"", Type::BigInt}, {"", Type::BigInt}};
  std::lock_guard lock(mutex_);
  int64_t records = 0, worked = 0, shapes = 0;
  // Every originals row of the batch counts as a record, and also as worked when it is deleted or
  // of kind asset or component. Every shapes row of the batch counts as a shape, deleted or not.
  for (const char* table : {"dbo._korvel_raw_originals", "dbo._korvel_raw_shapes"}) {
    const auto found = tables_.find(table);
    if (found == tables_.end()) continue;
    for (const Row& row : found->second) {
      if (Upper(std::get<std::string>(row.at("batch_id"))) != Upper(batch)) continue;
      // table is a C string, so it is compared by content through string_view.
      if (table == std::string_view("dbo._korvel_raw_shapes")) {
        ++shapes;
        continue;
      }
      ++records;
      const auto kind = row.find("kind");
      const auto* text = kind == row.end() ? nullptr : std::get_if<std::string>(&kind->second);
      if (std::get<bool>(row.at("is_deleted")) ||
          (text != nullptr && (*text == "asset" || *text == "component"))) {
        ++worked;
      }
    }
  }
  set.rows = {{records, worked, shapes}};
  return Reply::Rows(std::move(set));
}

Reply StandInMirror::Configurations(bool forRefresh) const {
  // The refresh read and the publishing lookup take different column sets from the same
  // dbo.korvel_classifications rows.
  const std::vector<std::string> names =
      forRefresh
          ? std::vector<std::string>{"config_id",        "kind",
                                     "parent_config_id", "asset_class",
                                     "asset_type",       "asset_subtype",
                                     "asset_group",      "attribute_form_json"}
          : std::vector<std::string>{"config_id",         "asset_class",        "asset_type",
                                     "asset_subtype",     "asset_group",        "component_group",
                                     "attribute_form_id", "attribute_form_json"};
  tds::ResultSet set;
  set.columns = TextColumns(names);
  std::lock_guard lock(mutex_);
  std::vector<const Row*> rows;
  if (const auto it = tables_.find("dbo.korvel_classifications"); it != tables_.end()) {
    for (const Row& row : it->second) rows.push_back(&row);
  }
  // Rows with a form first, each group by config_id.
  auto key = [](const Row* row) {
    const auto form = row->find("attribute_form_json");
    const bool none = form == row->end() || std::holds_alternative<std::monostate>(form->second);
    return std::make_pair(none, std::get<std::string>(row->at("config_id")));
  };
  std::sort(rows.begin(), rows.end(), [&](const Row* a, const Row* b) { return key(a) < key(b); });
  for (const Row* row : rows) set.rows.push_back(Cells(*row, names));
  return Reply::Rows(std::move(set));
}

std::optional<Reply> StandInMirror::Answer(const tds::Request& r) {
  // Statements are matched by exact text against the backend's own statement strings, so any
  // change to those strings makes the matching handler stop firing.
  static const db::SyncStatements& s = db::SqlServerSyncStatements();
  static const db::LayerSql layer = db::SqlServerLayerSql();
  const std::string& text = r.text;
  if (text == "SELECT DB_NAME()") return Reply::Value({"", Type::NVarChar, 128}, database_);
  if (text == db::kSqlServerVersionQuery) {
    tds::ResultSet v;
    v.columns = {{"product_version", Type::NVarChar, 128}, {"engine_edition", Type::Int}};
    // Reports a fixed engine edition together with the version given to the constructor.
    v.rows = {{version_, int64_t{3}}};
    return Reply::Rows(std::move(v));
  }
  // Every lock attempt succeeds.
  if (text == s.tryLock) return Reply::Value({"locked", Type::Bit}, true);
  if (text.starts_with("INSERT INTO ")) return StoreRows(r);
  if (text == s.publishingLookup) return Configurations(false);
  if (text == layer.readConfigurations) return Configurations(true);
  if (text == s.batchSize) return BatchSize(TextParam(r, 0));
  if (text == s.batchRecords) return RawRows("dbo._korvel_raw_originals", r);
  if (text == s.batchShapes) return RawRows("dbo._korvel_raw_shapes", r);
  // repairedShapes always answers with no rows, and existence probes always answer 0.
  if (text == s.repairedShapes) return Reply::Rows({{{"ordinal", Type::Int}}, {}});
  if (text.starts_with("SELECT CASE WHEN EXISTS (SELECT 1 FROM "))
    return Reply::Value({"", Type::Int}, int64_t{0});

  // Every handler from here on reads or changes shared state under this one lock, including Status
  // and StatusViews.
  std::lock_guard lock(mutex_);
  // The checkpoint is the largest timestamp among applied batches, or NULL when no batch is
  // applied.
  if (text == s.checkpoint) {
    Cell latest;
    for (const Batch& b : batches_) {
      if (b.applied && (std::holds_alternative<std::monostate>(latest) ||
                        std::get<int64_t>(latest) < b.timestamp)) {
        latest = b.timestamp;
      }
    }
    return Reply::Value({"", Type::BigInt}, latest);
  }
  // The newest batch stored with another EPSG than the configured one; and the relabelling.
  if (text == s.storedEpsg) {
    const auto* configured = std::get_if<int64_t>(&Param(r, 0));
    Cell stored;
    int64_t newest = std::numeric_limits<int64_t>::min();
    for (const Batch& b : batches_) {
      // >= lets a later batch with an equal timestamp win: with configured 1 and batches (epsg 2,
      // t 5) then (epsg 3, t 5), the answer is 3. The answer is NULL when every batch uses the
      // configured EPSG.
      if (configured != nullptr && b.epsg != *configured && b.timestamp >= newest) {
        stored = b.epsg;
        newest = b.timestamp;
      }
    }
    return Reply::Value({"stored_epsg", Type::Int}, stored);
  }
  // Every batch with a different EPSG takes the given one. The reply carries two counts, the
  // batches relabelled and the rows in dbo.korvel_geometry. relabels_ counts statements, even ones
  // that change nothing.
  if (text == s.relabelEpsg) {
    const auto* epsg = std::get_if<int64_t>(&Param(r, 0));
    int64_t relabelled = 0;
    for (Batch& b : batches_) {
      if (epsg != nullptr && b.epsg != *epsg) {
        b.epsg = *epsg;
        ++relabelled;
      }
    }
    ++relabels_;
    Reply reply;
    reply.Then({{}, std::nullopt, relabelled});
    return reply.Then(
        {{}, std::nullopt, static_cast<int64_t>(tables_["dbo.korvel_geometry"].size())});
  }
  if (text == s.clearClassifications) {
    const auto cleared = static_cast<int64_t>(tables_["dbo.korvel_classifications"].size());
    tables_["dbo.korvel_classifications"].clear();
    return Reply::Done(cleared);
  }
  // markApplied stamps every matching batch on each call. markPublished counts only batches not
  // yet published, so a repeat answers 0.
  if (text == s.markApplied || text == s.markPublished) {
    int64_t marked = 0;
    for (Batch& b : batches_) {
      if (Upper(b.id) != Upper(TextParam(r, 0))) continue;
      if (text == s.markApplied) {
        b.applied = true;
        b.appliedAt = std::chrono::system_clock::now();
        ++marked;
      } else if (!b.published) {
        b.published = true;
        b.publishedAt = std::chrono::system_clock::now();
        ++marked;
      }
    }
    return Reply::Done(marked);
  }
  // Lists applied but unpublished batches, oldest timestamp first; stable_sort keeps store order
  // for ties. Ids are sent upper-cased.
  if (text == s.pendingBatches) {
    std::vector<const Batch*> pending;
    for (const Batch& b : batches_) {
      if (b.applied && !b.published) pending.push_back(&b);
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Batch* a, const Batch* b) { return a->timestamp < b->timestamp; });
    tds::ResultSet set{{{"batch_id", Type::VarChar, 36}}, {}};
    for (const Batch* b : pending) set.rows.push_back({Upper(b->id)});
    return Reply::Rows(std::move(set));
  }
  if (text == s.prepareScratch) {
    // Clears only the scratch tables listed in KeptScratchColumns.
    for (const auto& [table, columns] : KeptScratchColumns()) tables_[table].clear();
    return std::nullopt;
  }
  // Each replace statement publishes its scratch table, keyed by that table's record id column.
  if (text == s.replaceGeometries) {
    Publish("#korvel_publish_shapes", "dbo.korvel_geometry", "shape_record_id");
    return std::nullopt;
  }
  if (text == s.replaceAssets) {
    Publish("#korvel_publish_assets", "dbo.korvel_assets", "asset_record_id");
    return std::nullopt;
  }
  if (text == s.replaceComponents) {
    Publish("#korvel_publish_components", "dbo.korvel_components", "component_record_id");
    return std::nullopt;
  }
  if (text == layer.readConditions) {
    tds::ResultSet set{{{"asset_config_id", Type::NVarChar, 256},
                        {"source", Type::NVarChar, 7},
                        {"condition_label", Type::NVarCharMax},
                        {"", Type::Int}},
                       Conditions()};
    return Reply::Rows(std::move(set));
  }
  if (text == layer.replaceStyle) {
    // The second parameter names the style and the fourth holds its text; a later call with the
    // same name replaces it.
    styles_[TextParam(r, 1)] = TextParam(r, 3);
    return std::nullopt;
  }
  // Empties the published tables and their key sets and marks every batch unpublished. The reply
  // is three DONEs without counts, then the number of batches reset.
  if (text == s.resetPublished) {
    for (const char* table :
         {"dbo.korvel_components", "dbo.korvel_assets", "dbo.korvel_geometry"}) {
      tables_[table].clear();
      publishedKeys_[table].clear();
    }
    int64_t reset = 0;
    for (Batch& b : batches_) {
      b.published = false;
      ++reset;
    }
    Reply reply;
    for (int i = 0; i < 3; ++i) reply.Then({{}, std::nullopt, std::nullopt});  // TRUNCATE
    return reply.Then({{}, std::nullopt, reset});
  }
  if (text == layer.readManagedViews) {
    tds::ResultSet set{{{"schema", Type::NVarChar, 128}, {"name", Type::NVarChar, 128}}, {}};
    for (const std::string& view : managed_) {
      const size_t dot = view.find('.');
      // Managed views are stored as "schema.name" and split at the first dot.
      set.rows.push_back({view.substr(0, dot), view.substr(dot + 1)});
    }
    return Reply::Rows(std::move(set));
  }
  if (text == layer.objectExists) {
    // The name arrives bracketed and is unbracketed before it is looked up.
    return Reply::Value({"", Type::Bit}, managed_.contains(Unbracketed(TextParam(r, 0))));
  }
  if (text == layer.markView) {
    // markView takes schema and name from the third and fourth parameters, markViewIfUnmarked from
    // the fourth and fifth; inserting an existing name changes nothing.
    managed_.insert(TextParam(r, 2) + "." + TextParam(r, 3));
    return Reply::Done();
  }
  if (text == layer.markViewIfUnmarked) {
    managed_.insert(TextParam(r, 3) + "." + TextParam(r, 4));
    return Reply::Done();
  }
  if (text.starts_with("drop view ")) {
    // 10 is the length of "drop view ". Dropping forgets both the managed mark and any stored
    // definition.
    const std::string view = Unbracketed(std::string_view(text).substr(10));
    managed_.erase(view);
    definitions_.erase(view);
    return Reply::Done();
  }
  if (text.starts_with(kCreateView)) {
    // The view name runs up to the first " as" after the prefix. The whole statement is kept as
    // the definition that viewDefinition returns.
    const size_t end = text.find(" as", kCreateView.size());
    definitions_[Unbracketed(text.substr(kCreateView.size(), end - kCreateView.size()))] = text;
    return Reply::Done();
  }
  if (text == layer.viewDefinition) {
    const auto it = definitions_.find(Unbracketed(TextParam(r, 0)));
    return Reply::Value({"", Type::NVarCharMax},
                        it == definitions_.end() ? Cell{} : Cell{it->second});
  }
  if (text == layer.addCatalogueEntry) {
    catalogue_.insert(TextParam(r, 0) + "." + TextParam(r, 1));
    return Reply::Done(1);
  }
  if (text == layer.clearManagedCatalogue) {
    // Removes catalogue entries only for managed views and answers how many were removed.
    int64_t cleared = 0;
    for (const std::string& view : managed_)
      cleared += static_cast<int64_t>(catalogue_.erase(view));
    return Reply::Done(cleared);
  }
  if (text == layer.readRegisteredViews) {
    tds::ResultSet set{{{"name", Type::NVarChar, 128}, {"name", Type::NVarChar, 128}}, {}};
    // Lists only the managed views that also have a catalogue entry.
    for (const std::string& view : managed_) {
      if (!catalogue_.contains(view)) continue;
      const size_t dot = view.find('.');
      set.rows.push_back({view.substr(0, dot), view.substr(dot + 1)});
    }
    return Reply::Rows(std::move(set));
  }
  // Each status statement starts with SET LOCK_TIMEOUT, which ends in a DONE of its own.
  auto status = Status(text, r);
  // The empty outcome is placed first so the status rows follow the DONE of SET LOCK_TIMEOUT.
  if (status && text.starts_with("SET LOCK_TIMEOUT"))
    status->outcomes.insert(status->outcomes.begin(), tds::Outcome{});
  return status;
}

std::optional<Reply> StandInMirror::Status(const std::string& text, const tds::Request& r) const {
  static const db::SyncStatements& s = db::SqlServerSyncStatements();
  if (text == s.statusSchema) {
    tds::ResultSet set{{{"schema_present", Type::Bit}, {"layer_marker", Type::Bit}}, {}};
    set.rows.push_back({true, true});
    return Reply::Rows(std::move(set));
  }
  if (text == s.statusBatches) {
    // One row: the batch count, then for each stage (received, applied, published) the latest
    // batch's time and age, with NULLs where no batch reached that stage.
    tds::ResultSet set{{{"batches", Type::BigInt}}, {{int64_t(batches_.size())}}};
    const Batch* last[3] = {};
    for (const Batch& b : batches_) {
      if (last[0] == nullptr || last[0]->receivedAt < b.receivedAt) last[0] = &b;
      if (b.applied && (last[1] == nullptr || last[1]->appliedAt < b.appliedAt)) last[1] = &b;
      if (b.published && (last[2] == nullptr || last[2]->publishedAt < b.publishedAt)) last[2] = &b;
    }
    for (int i = 0; i < 3; ++i) {
      const auto at = last[i] == nullptr ? std::chrono::system_clock::time_point{}
                      : i == 0           ? last[i]->receivedAt
                      : i == 1           ? last[i]->appliedAt
                                         : last[i]->publishedAt;
      set.columns.push_back({"at", Type::VarChar, 19});
      set.columns.push_back({"seconds_ago", Type::BigInt});
      for (Cell& c : TimeAndAge(last[i] != nullptr, at)) set.rows[0].push_back(std::move(c));
    }
    return Reply::Rows(std::move(set));
  }
  // Every unpublished batch with its receipt time and how long it has waited, in store order.
  if (text == s.statusPending) {
    tds::ResultSet set{{{"batch_id", Type::VarChar, 36},
                        {"received_at", Type::VarChar, 19},
                        {"waiting_seconds", Type::BigInt}},
                       {}};
    for (const Batch& b : batches_) {
      if (b.published) continue;
      set.rows.push_back({b.id});
      for (Cell& c : TimeAndAge(true, b.receivedAt)) set.rows.back().push_back(std::move(c));
    }
    return Reply::Rows(std::move(set));
  }
  if (text != s.statusPublished && text != s.statusShapes && text != s.shapesOutsideArea)
    return StatusViews(text, r);
  // What publishing would have made of the published batches' live raw rows.
  std::map<std::string, int64_t> published;
  // A row counts when it is not deleted and no unpublished batch has its id, so rows of batches
  // that were never registered count too. Kinds are counted by name, and shapes under "shape "
  // plus their type.
  for (const std::string table : {"dbo._korvel_raw_originals", "dbo._korvel_raw_shapes"}) {
    const auto rows = tables_.find(table);
    if (rows == tables_.end()) continue;
    for (const Row& row : rows->second) {
      const std::string batch = Upper(std::get<std::string>(row.at("batch_id")));
      const bool live = std::none_of(batches_.begin(), batches_.end(), [&](const Batch& b) {
        return Upper(b.id) == batch && !b.published;
      });
      if (!live || std::get<bool>(row.at("is_deleted"))) continue;
      const auto kind = row.find("kind");
      const auto wkt = row.find("shape_wkt");
      if (kind != row.end()) ++published[std::get<std::string>(kind->second)];
      if (wkt != row.end() && std::holds_alternative<std::string>(wkt->second))
        ++published["shape " + ShapeType(std::get<std::string>(wkt->second))];
    }
  }
  if (text == s.statusPublished) {
    // Kinds that were never seen read as 0, because operator[] inserts them.
    return Reply::Rows({{{"assets", Type::BigInt}, {"components", Type::BigInt}},
                        {{published["asset"], published["component"]}}});
  }
  if (text == s.statusShapes) {
    tds::ResultSet set{{{"shape_type", Type::NVarChar, 50}, {"shapes", Type::BigInt}}, {}};
    for (const auto& [what, n] : published) {
      // Strips the 6-character "shape " prefix; rows come out in the map's order of type names.
      if (what.starts_with("shape ")) set.rows.push_back({what.substr(6), n});
    }
    return Reply::Rows(std::move(set));
  }
  if (text == s.shapesOutsideArea) {
    // The data sets' shapes lie in MGA zone 55, inside the area of the EPSG the tests configure;
    // with none outside, the statement counts no shapes at all.
    return Reply::Rows(
        {{{"shapes", Type::BigInt}, {"outside", Type::BigInt}}, {{int64_t{0}, int64_t{0}}}});
  }
  return std::nullopt;
}

std::optional<Reply> StandInMirror::StatusViews(const std::string& text,
                                                const tds::Request& r) const {
  if (text != db::SqlServerSyncStatements().statusLayerViews) return std::nullopt;
  // Counts the managed views whose name starts with the second parameter and a dot, which are the
  // views in that schema.
  const std::string prefix = TextParam(r, 1) + ".";
  return Reply::Value({"layer_views", Type::BigInt},
                      static_cast<int64_t>(std::count_if(
                          managed_.begin(), managed_.end(),
                          [&](const std::string& v) { return v.starts_with(prefix); })));
}

}  // namespace korvel::testing
