#include "support/sqlserver_mirror.hpp"

#include <algorithm>
#include <cctype>

#include "db/sqlserver/backend.hpp"

namespace korvel::testing {
namespace {

using tds::Cell;
using tds::Column;
using tds::Reply;
using Type = tds::Column::Type;

const tds::Cell& Param(const tds::Request& r, size_t i) {
  static const tds::Cell kNull;
  return i < r.params.size() ? r.params[i].value : kNull;
}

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

std::vector<Column> TextColumns(const std::vector<std::string>& names) {
  std::vector<Column> columns;
  for (const std::string& name : names) columns.push_back({name, Type::NVarCharMax});
  return columns;
}

}  // namespace

StandInMirror::StandInMirror(TdsListener& server, std::string database, std::string version)
    : database_(std::move(database)), version_(std::move(version)) {
  server.Respond([this](const tds::Request& r) { return Answer(r); });
}

size_t StandInMirror::RowsIn(const std::string& table) const {
  std::lock_guard lock(mutex_);
  const auto it = tables_.find(table);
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
  return managed_;
}

Reply StandInMirror::StoreRows(const tds::Request& r) {
  const std::string& text = r.text;
  const size_t open = text.find(" (");
  const size_t values = text.find(") VALUES ");
  if (open == std::string::npos || values == std::string::npos) return Reply::Done(1);
  const std::string table = text.substr(12, open - 12);
  std::vector<std::string> columns;
  const std::string list = text.substr(open + 2, values - open - 2);
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(", ", at), list.size());
    columns.push_back(list.substr(at, comma - at));
    at = comma + 2;
  }
  const size_t rows = columns.empty() ? 0 : r.params.size() / columns.size();
  std::lock_guard lock(mutex_);
  for (size_t row = 0; row < rows; ++row) {
    Row stored;
    for (size_t c = 0; c < columns.size(); ++c) {
      // The scratch tables and the payload are only counted: the reads never look at them.
      if (table.starts_with("#") || columns[c] == "payload_json") continue;
      stored[columns[c]] = Param(r, row * columns.size() + c);
    }
    if (table == "dbo._korvel_sync_batches") {
      Batch b;
      b.id = std::get<std::string>(stored["batch_id"]);
      b.timestamp = std::get<int64_t>(stored["server_timestamp"]);
      b.epsg = std::get<int64_t>(stored["geometry_epsg"]);
      batches_.push_back(b);
    }
    tables_[table].push_back(std::move(stored));
  }
  return Reply::Done(static_cast<int64_t>(rows));
}

Reply StandInMirror::RawRows(const std::string& table, const std::string& batch) const {
  const bool shapes = table == "dbo._korvel_raw_shapes";
  const std::vector<std::string> names =
      shapes ? std::vector<std::string>{"id", "is_deleted", "shape_wkt"}
             : std::vector<std::string>{"id",        "is_deleted",  "kind", "parent_id",
                                        "config_id", "description", "data", "shape_id"};
  tds::ResultSet set;
  set.columns = TextColumns(names);
  set.columns[0] = {"id", Type::NVarChar, 256};
  set.columns[1] = {"is_deleted", Type::Bit};
  if (shapes) set.columns.push_back({"geometry_epsg", Type::Int});
  std::lock_guard lock(mutex_);
  int64_t epsg = 0;
  for (const Batch& b : batches_) {
    if (Upper(b.id) == Upper(batch)) epsg = b.epsg;
  }
  std::vector<const Row*> rows;
  const auto it = tables_.find(table);
  if (it != tables_.end()) {
    for (const Row& row : it->second) {
      const auto id = row.find("batch_id");
      if (id != row.end() && Upper(std::get<std::string>(id->second)) == Upper(batch))
        rows.push_back(&row);
    }
  }
  auto key = [](const Row* row) {
    return std::make_pair(std::get<bool>(row->at("is_deleted")),
                          std::get<std::string>(row->at("id")));
  };
  std::sort(rows.begin(), rows.end(), [&](const Row* a, const Row* b) { return key(a) < key(b); });
  for (const Row* row : rows) {
    set.rows.push_back(Cells(*row, names));
    if (shapes) set.rows.back().emplace_back(epsg);
  }
  return Reply::Rows(std::move(set));
}

Reply StandInMirror::Configurations(bool forRefresh) const {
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
  static const db::SyncStatements& s = db::SqlServerSyncStatements();
  static const db::LayerSql layer = db::SqlServerLayerSql();
  const std::string& text = r.text;
  if (text == "SELECT DB_NAME()") return Reply::Value({"", Type::NVarChar, 128}, database_);
  if (text == db::kSqlServerVersionQuery) {
    tds::ResultSet v;
    v.columns = {{"product_version", Type::NVarChar, 128}, {"engine_edition", Type::Int}};
    v.rows = {{version_, int64_t{3}}};
    return Reply::Rows(std::move(v));
  }
  if (text == s.tryLock) return Reply::Value({"locked", Type::Bit}, true);
  if (text.starts_with("INSERT INTO ")) return StoreRows(r);
  if (text == s.publishingLookup) return Configurations(false);
  if (text == layer.readConfigurations) return Configurations(true);
  if (text == s.batchRecords) return RawRows("dbo._korvel_raw_originals", TextParam(r, 0));
  if (text == s.batchShapes) return RawRows("dbo._korvel_raw_shapes", TextParam(r, 0));
  if (text == s.repairedShapes) return Reply::Rows({{{"ordinal", Type::Int}}, {}});
  if (text.starts_with("SELECT count(*) from ")) return Reply::Value({"", Type::Int}, int64_t{0});

  std::lock_guard lock(mutex_);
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
  if (text == s.clearClassifications) {
    const auto cleared = static_cast<int64_t>(tables_["dbo.korvel_classifications"].size());
    tables_["dbo.korvel_classifications"].clear();
    return Reply::Done(cleared);
  }
  if (text == s.markApplied || text == s.markPublished) {
    int64_t marked = 0;
    for (Batch& b : batches_) {
      if (Upper(b.id) != Upper(TextParam(r, 0))) continue;
      if (text == s.markApplied) {
        b.applied = true;
        ++marked;
      } else if (!b.published) {
        b.published = true;
        ++marked;
      }
    }
    return Reply::Done(marked);
  }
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
  if (text == s.resetPublished) {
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
      set.rows.push_back({view.substr(0, dot), view.substr(dot + 1)});
    }
    return Reply::Rows(std::move(set));
  }
  if (text == layer.objectExists) {
    return Reply::Value({"", Type::Bit}, managed_.contains(Unbracketed(TextParam(r, 0))));
  }
  if (text == layer.markView) {
    managed_.insert(TextParam(r, 2) + "." + TextParam(r, 3));
    return Reply::Done();
  }
  if (text == layer.markViewIfUnmarked) {
    managed_.insert(TextParam(r, 3) + "." + TextParam(r, 4));
    return Reply::Done();
  }
  if (text.starts_with("drop view ")) {
    managed_.erase(Unbracketed(std::string_view(text).substr(10)));
    return Reply::Done();
  }
  return std::nullopt;
}

}  // namespace korvel::testing
