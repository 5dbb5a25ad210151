#include "raw_import/raw_import.hpp"

#include <array>
#include <optional>

#include "core/json_scan.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace korvel::raw_import {
namespace {

constexpr auto kRawImportBudget = std::chrono::seconds(300);
constexpr int64_t kProgressEvery = 5000;

// The columns every raw table starts with after the record's identity, filled from the record's
// top-level keys of the same name.
constexpr std::array<std::string_view, 4> kCommonColumns = {"created_at", "updated_at",
                                                            "ca_mod_user", "created_by"};

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s.front()) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(s, cp);
    if (len == 0) return false;
    s.remove_prefix(len);
  }
  return true;
}

// The text of a JSON string literal: a view of its inside when nothing needs decoding.
std::optional<std::string_view> PlainStringInside(std::string_view literal) {
  const std::string_view inside = literal.substr(1, literal.size() - 2);
  if (inside.find('\\') != std::string_view::npos || !IsValidUtf8(inside)) return std::nullopt;
  return inside;
}

db::Value ToValue(pull::SyncRawValue v) {
  if (auto* n = std::get_if<int64_t>(&v)) return db::Value{*n};
  if (auto* s = std::get_if<std::string>(&v)) return db::Value{std::move(*s)};
  return db::kNull;
}

}  // namespace

std::span<const SyncRawType> SyncRawTypes() {
  static const std::vector<SyncRawType> types = {
      {"originals", {"parent_id", "shape_id", "kind", "state", "config_id", "description", "data"}},
      {"shapes", {"state", "asset_id", "classification", "shape_wkt"}},
      {"defects",
       {"defect_id", "label", "defect_type_id", "latest_status_server",
        "latest_status_effect_server", "tags", "comment", "assigned_crew", "unit_of_measure",
        "parent_request_id", "parent_asset_id", "parent_comp_id", "parent_inspection_id",
        "defect_score", "response_minutes", "quantity_units", "factor_responses", "shape_wkt"}},
      {"defect_actions",
       {"status_code", "comment", "unit_of_measure", "template_id", "start_time", "end_time",
        "quantity_units", "hours", "data", "resources"}},
      {"defect_action_associations", {"defect_id", "action_id"}},
      {"programs",
       {"type", "type_label", "subtype_label", "label", "deadline", "geometry_type", "status",
        "given_since", "attachments_allowed", "notifications_allowed", "whitelist_strict",
        "geo_fence", "form", "item_form", "actioning_group", "custom_fields", "_record_meta",
        "whitelist_task_types", "area_wkt"}},
      {"task_user_groups", {"name", "users"}},
      {"program_items",
       {"parent_item_id", "program_id", "entity_id", "comment", "label", "description",
        "entity_type", "task_type", "status", "asset_id", "comp_id", "defect_id",
        "parent_entity_id", "locked_date", "deadline", "completion_time_minutes", "shape_wkt",
        "data"}},
      {"task_record_association", {"task_record_id", "asset_id", "component_id", "defect_id"}},
      {"notes", {"parent_record_id", "parent_record_type", "comment", "location_wkt"}},
      {"requests",
       {"request_id", "latest_status_server", "latest_status_effect_server", "latest_comment",
        "tags", "request_details", "location_wkt"}},
      {"program_item_attachment", {"attachment_id", "item_id", "resource_type", "filename"}},
  };
  return types;
}

std::vector<std::string> RawBulkColumns(const SyncRawType& type) {
  std::vector<std::string> columns = {"batch_id", "id", "record_json", "is_deleted",
                                      "last_pull_timestamp"};
  for (std::string_view c : kCommonColumns) columns.emplace_back(c);
  for (std::string_view c : type.promoted) columns.emplace_back(c);
  return columns;
}

Result<db::Value> syncRawColumnValue(std::string_view raw, std::string_view column) {
  const std::string_view text = TrimSpace(raw);
  const bool isTimestamp = column == "created_at" || column == "updated_at";
  if (!isTimestamp && text.size() >= 2 && text.front() == '"') {
    if (auto inside = PlainStringInside(text)) return db::Value{db::TextRef{*inside}};
  } else if (!isTimestamp && !text.empty() && text != "null" && column != "created_by" &&
             column != "ca_mod_user") {
    return db::Value{
        db::TextRef{text}};  // a number, true, false, an object or an array, as written
  }
  auto value = pull::parseSyncRawValue(text, column);
  if (!value) return std::unexpected(value.error());
  return ToValue(std::move(*value));
}

Result<int64_t> loadSyncCheckpoint(const db::Deadline& deadline, db::Database& database,
                                   const db::SyncStatements& sql, const std::string& label) {
  auto rows = database.QueryAll(deadline, sql.checkpoint);
  if (!rows) return Wrapf("could not read " + label + " sync checkpoint: ", rows.error());
  if (rows->empty() || rows->front().empty() || db::IsNull(rows->front().front())) return 0;
  const auto* value = std::get_if<int64_t>(&rows->front().front());
  if (value == nullptr) {
    return Wrapf("could not read " + label + " sync checkpoint: ",
                 Error("the server returned no integer"));
  }
  if (*value <= 0) return Fail(label + " sync checkpoint timestamp must be positive");
  return *value;
}

Status refreshSyncClassifications(
    db::Transaction& tx, const db::SyncStatements& sql,
    const std::vector<records::syncPullClassification>& classifications) {
  if (auto cleared = tx.Exec(sql.clearClassifications); !cleared) {
    return Wrapf("could not clear previous configuration: ", cleared.error());
  }
  if (classifications.empty()) return {};
  Log().Debug("Refreshing stored classification config");
  auto bulk = tx.BeginBulkInsert(
      sql.classificationsTable,
      {"config_id", "source_config_id", "classification_id", "kind", "parent_config_id",
       "classification_label", "asset_class", "asset_type", "asset_subtype", "asset_group",
       "component_group", "attribute_form_id", "attribute_form_json", "config_json"});
  if (!bulk) return Wrapf("could not prepare classification bulk insert: ", bulk.error());
  static constexpr std::array<std::string_view, 8> kConverted = {
      "path",        "asset_class",     "asset_type",        "asset_subtype",
      "asset_group", "component_group", "attribute_form_id", "attribute_form"};
  for (const records::syncPullClassification& c : classifications) {
    db::Row row = {db::Value{db::TextRef{c.configID}}, db::Value{db::TextRef{c.sourceConfigID}},
                   db::Value{db::TextRef{c.classificationID}}, db::Value{db::TextRef{c.kind}},
                   c.parentConfigID.empty() ? db::kNull : db::Value{db::TextRef{c.parentConfigID}}};
    for (std::string_view key : kConverted) {
      auto value = pull::parseSyncRawValue(c.Field(key), key);
      if (!value) {
        return Wrapf("configuration " + Quote(c.configID) + " field " + std::string(key) + ": ",
                     value.error());
      }
      row.push_back(ToValue(std::move(*value)));
    }
    row.emplace_back(db::TextRef{c.recordJSON});
    Log().Debug("Refreshing Config", {{"name", c.configID}});
    if (auto st = (*bulk)->Send(row); !st) {
      return Wrapf("could not write configuration " + Quote(c.configID) + ": ", st.error());
    }
  }
  if (auto done = (*bulk)->Complete(); !done) {
    return Wrapf("could not complete classification bulk insert: ", done.error());
  }
  return {};
}

Result<int64_t> importSyncRawBlock(db::Transaction& tx, const db::SyncStatements& sql,
                                   int64_t lastPullTimestamp, const SyncRawType& type,
                                   const std::string& batchID, std::string_view block,
                                   const RawImportProgress& progress) {
  auto decoded = pull::decodeSyncChangeBlock(block);
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->live.empty() && decoded->deleted.empty()) return 0;

  const std::vector<std::string> columns = RawBulkColumns(type);
  auto bulk = tx.BeginBulkInsert(sql.rawTablePrefix + std::string(type.key), columns);
  if (!bulk) return std::unexpected(bulk.error());
  const db::Value batch{db::TextRef{batchID}};
  const size_t valueColumns = kCommonColumns.size() + type.promoted.size();

  // The record's top-level members, found once each: the last of a repeated name wins.
  std::vector<std::string_view> members(valueColumns);
  std::vector<bool> present(valueColumns);
  std::string keyBuffer;
  db::Row row;
  row.reserve(columns.size());
  int64_t sent = 0;
  const auto total = static_cast<int64_t>(decoded->live.size() + decoded->deleted.size());
  auto report = [&] {
    if (progress && ++sent % kProgressEvery == 0) progress(type.key, sent, total);
  };
  for (const pull::SyncLiveRecord& record : decoded->live) {
    std::fill(present.begin(), present.end(), false);
    json::Reader reader(record.json);
    if (auto st = reader.EnterObject(); !st) return std::unexpected(st.error());
    for (;;) {
      std::string_view key;
      auto more = reader.NextMember(key, keyBuffer);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto value = reader.Skip();
      if (!value) return std::unexpected(value.error());
      for (size_t i = 0; i < valueColumns; ++i) {
        const std::string_view column = i < kCommonColumns.size()
                                            ? kCommonColumns[i]
                                            : type.promoted[i - kCommonColumns.size()];
        if (key == column) {
          members[i] = value->text;
          present[i] = true;
          break;
        }
      }
    }
    row.clear();
    row.push_back(batch);
    row.emplace_back(db::TextRef{record.id});
    row.emplace_back(db::TextRef{record.json});
    row.emplace_back(false);
    row.emplace_back(lastPullTimestamp);
    for (size_t i = 0; i < valueColumns; ++i) {
      const std::string_view column =
          i < kCommonColumns.size() ? kCommonColumns[i] : type.promoted[i - kCommonColumns.size()];
      auto value = syncRawColumnValue(present[i] ? members[i] : std::string_view(), column);
      if (!value) {
        return Wrapf("record " + Quote(record.id) + " column " + std::string(column) + ": ",
                     value.error());
      }
      row.push_back(std::move(*value));
    }
    if (auto st = (*bulk)->Send(row); !st) {
      return Wrapf("could not write live record " + Quote(record.id) + ": ", st.error());
    }
    report();
  }
  for (const std::string& id : decoded->deleted) {
    row.assign(columns.size(), db::kNull);
    row[0] = batch;
    row[1] = db::Value{db::TextRef{id}};
    row[3] = db::Value{true};
    row[4] = db::Value{lastPullTimestamp};
    if (auto st = (*bulk)->Send(row); !st) {
      return Wrapf("could not write deleted record " + Quote(id) + ": ", st.error());
    }
    report();
  }
  auto stored = (*bulk)->Complete();
  if (!stored) return Wrapf("could not complete bulk insert: ", stored.error());
  if (progress) progress(type.key, *stored, total);
  return *stored;
}

Result<RawImportResult> importSyncStash(db::Database& database, const db::SyncStatements& sql,
                                        const std::string& label, int64_t geometryEPSG,
                                        const pull::PullStash& stash,
                                        const RawImportProgress& progress) {
  auto tx = database.Begin(db::DeadlineIn(kRawImportBudget));
  if (!tx) return Wrapf("could not start raw import transaction: ", tx.error());

  const Status batchRow = [&]() -> Status {
    auto bulk = (*tx)->BeginBulkInsert(sql.batchRow.table, sql.batchRow.columns);
    if (!bulk) return std::unexpected(bulk.error());
    const db::Row row = {db::Value{db::TextRef{stash.batchID}},
                         stash.requestedSince ? db::Value{*stash.requestedSince} : db::kNull,
                         db::Value{stash.timestamp},
                         db::Value{db::TextRef{stash.appVersion}},
                         db::Value{db::TextRef{*stash.payload}},
                         db::Value{geometryEPSG}};
    if (auto st = (*bulk)->Send(row); !st) return st;
    if (auto done = (*bulk)->Complete(); !done) return std::unexpected(done.error());
    return {};
  }();
  if (!batchRow) return Wrapf("could not insert batch metadata: ", batchRow.error());

  if (auto st = refreshSyncClassifications(**tx, sql, stash.classifications); !st) {
    return Wrapf("could not refresh " + label + " classifications: ", st.error());
  }

  RawImportResult result;
  for (const SyncRawType& type : SyncRawTypes()) {
    const auto it = stash.changes.find(type.key);
    if (it == stash.changes.end() || TrimSpace(it->second) == "null") continue;
    auto stored =
        importSyncRawBlock(**tx, sql, stash.timestamp, type, stash.batchID, it->second, progress);
    if (!stored) return Wrapf("could not import " + std::string(type.key) + ": ", stored.error());
    result.rows += *stored;
  }

  if (auto marked = (*tx)->Exec(sql.markApplied, {db::Value{db::TextRef{stash.batchID}}});
      !marked) {
    return Wrapf("could not record batch import completion: ", marked.error());
  }
  if (auto st = (*tx)->Commit(); !st) {
    if (st.error().Is(db::CommitOutcomeUnknown())) {
      // The checkpoint moves only with a stored batch, so the next pull asks again from where
      // the stored batches end.
      return Wrapf("whether raw batch " + stash.batchID +
                       " was stored is unknown; the next pull finds out, and fetches these "
                       "changes again unless it was: ",
                   st.error());
    }
    return Wrapf("could not commit raw import: ", st.error());
  }
  return result;
}

}  // namespace korvel::raw_import
