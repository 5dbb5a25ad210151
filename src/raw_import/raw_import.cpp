/*
 * Stores a pull stash in one transaction: the batch row, its body parts when the body is larger
 * than a part, the configuration list, then each known record type's live and deleted records in
 * its raw table, then the batch marked applied and committed. `step` gives each step a fresh
 * deadline of kRawImportBudget. Parts are cut by PartLength on a UTF-8 character boundary, by
 * SplitPayload for a body in memory and by PartEnds for any body. Record texts are read back
 * through RecordTexts from the offsets the pull noted.
 */
#include "raw_import/raw_import.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/json_scan.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "platform/host.hpp"

namespace korvel::raw_import {
namespace {

// What each step of the import may take on the server (a statement, one record type's rows, a
// part of the body, the commit): a first pull of millions of records takes longer than that as
// a whole, and is not cut off for it.
constexpr auto kRawImportBudget = std::chrono::seconds(300);
// Progress is reported at every 5000th row and once more when a block completes.
constexpr int64_t kProgressEvery = 5000;

// The columns every raw table starts with after the record's identity, filled from the record's
// top-level keys of the same name.
constexpr std::array<std::string_view, 4> kCommonColumns = {"created_at", "updated_at",
                                                            "ca_mod_user", "created_by"};

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    // ASCII bytes skip decoding. A length of 0 from DecodeUtf8 counts as invalid.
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
  // The caller has checked for at least two characters and a leading quote. An escape or invalid
  // UTF-8 returns nullopt, so parseSyncRawValue decodes the literal instead.
  const std::string_view inside = literal.substr(1, literal.size() - 2);
  if (inside.find('\\') != std::string_view::npos || !IsValidUtf8(inside)) return std::nullopt;
  return inside;
}

bool IsContinuationByte(char c) {
  // A continuation byte has the form 10xxxxxx.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// What payload_json holds for a body kept in parts, so that a reader of the batch table sees
// where the body is and can check it once put together.
std::string PartsDocument(const db::SyncStatements& sql, const pull::PulledAnswer& answer,
                          size_t parts) {
  // Gives e.g. {"parts_table":"…","parts":3,"bytes":…,"sha256":"…"}, with bytes and sha256 taken
  // from the answer's end.
  std::string doc = "{\"parts_table\":";
  AppendJSONString(doc, sql.payloadParts.table);
  doc += ",\"parts\":" + std::to_string(parts) + ",\"bytes\":" + std::to_string(answer.Bytes()) +
         ",\"sha256\":\"" + answer.Sha256() + "\"}";
  return doc;
}

// Where each part of the body ends, cut as PartLength cuts: only the bytes around each cut are
// read, so a body kept in a file is not read twice.
Result<std::vector<uint64_t>> PartEnds(const pull::AnswerBytes& body, size_t partBytes) {
  // A part of at least 8 bytes makes cut − 4 lie past `at`, and with at most three bytes backed
  // over, every part keeps at least five. Example: partBytes 8 and a 20-byte ASCII body give ends
  // [8,16,20].
  partBytes = std::max<size_t>(partBytes, 8);
  std::vector<uint64_t> ends;
  std::string around;
  for (uint64_t at = 0; at < body.Size();) {
    const uint64_t cut = at + partBytes;
    if (cut >= body.Size()) {
      ends.push_back(body.Size());
      break;
    }
    // The cut backs over at most three bytes: the four before it and the one after decide.
    const uint64_t from = cut - 4;
    // Bytes cut−4 to cut are the same bytes PartLength would inspect in the whole body, so the
    // ends match SplitPayload's.
    if (auto st = body.Read(from, 5, around); !st) return std::unexpected(st.error());
    at = from + PartLength(around, 4);
    ends.push_back(at);
  }
  return ends;
}

db::Value ToValue(pull::SyncRawValue v) {
  // std::monostate becomes NULL.
  if (auto* n = std::get_if<int64_t>(&v)) return db::Value{*n};
  if (auto* s = std::get_if<std::string>(&v)) return db::Value{std::move(*s)};
  return db::kNull;
}

}  // namespace

std::span<const SyncRawType> SyncRawTypes() {
  // Built once. The order here is the order of import, and each key is appended to rawTablePrefix
  // to name the table.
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

Result<size_t> PayloadPartBytes() {
  const std::string text = platform::GetEnv(kPayloadPartSetting).value_or("");
  // An unset or blank setting takes the default.
  if (TrimSpace(text).empty()) return kDefaultPayloadPartBytes;
  const auto bytes = ParseByteSize(text);
  // Anything ParseByteSize rejects, or outside kMinPayloadPartBytes..kMaxPayloadPartBytes, fails
  // with the setting's text quoted.
  if (!bytes || *bytes < kMinPayloadPartBytes || *bytes > kMaxPayloadPartBytes) {
    return Fail(std::string(kPayloadPartSetting) +
                " must be a size from 1KiB to 256MiB (\"64MiB\", \"4096\"), found " +
                Quote(TerminalSafe(text)));
  }
  return static_cast<size_t>(*bytes);
}

size_t PartLength(std::string_view ahead, size_t partBytes) {
  size_t length = std::min(partBytes, ahead.size());
  // Back over the continuation bytes of a character the cut would split; a run longer than a
  // character's (not UTF-8 at all) is cut where it is.
  for (size_t back = 0;
       back < 3 && length < ahead.size() && length > 1 && IsContinuationByte(ahead[length]);
       ++back) {
    --length;
  }
  // Still on a continuation byte after three backs, so the cut goes back to partBytes.
  if (length < ahead.size() && IsContinuationByte(ahead[length])) {
    length = std::min(partBytes, ahead.size());
  }
  return length;
}

std::vector<std::string_view> SplitPayload(std::string_view body, size_t partBytes) {
  // The parts are views into `body`; an empty body gives no parts.
  std::vector<std::string_view> parts;
  while (!body.empty()) {
    const size_t length = PartLength(body, partBytes);
    parts.push_back(body.substr(0, length));
    body.remove_prefix(length);
  }
  return parts;
}

std::vector<std::string> RawBulkColumns(const SyncRawType& type) {
  // The positions matter: importSyncRawBlock fills deleted rows by index (0 batch, 1 id, 3
  // is_deleted, 4 timestamp), and values follow in kCommonColumns then promoted order.
  std::vector<std::string> columns = {"batch_id", "id", "record_json", "is_deleted",
                                      "last_pull_timestamp"};
  for (std::string_view c : kCommonColumns) columns.emplace_back(c);
  for (std::string_view c : type.promoted) columns.emplace_back(c);
  return columns;
}

Result<db::Value> syncRawColumnValue(std::string_view raw, std::string_view column) {
  const std::string_view text = TrimSpace(raw);
  const bool isTimestamp = column == "created_at" || column == "updated_at";
  // created_at and updated_at always go to parseSyncRawValue. A quoted string needing no decoding
  // is borrowed without a copy. A quoted string with escapes skips the branch below and is
  // decoded.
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
  // No row, an empty row or NULL gives 0.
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
  // Clearing happens even for an empty list, which leaves no stored configuration.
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
    // Column order is positional: these five texts (NULL for an empty parent), then the eight
    // kConverted values, so "path" fills classification_label and "attribute_form" fills
    // attribute_form_json, then recordJSON fills config_json, 14 in all.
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
                                   const std::string& batchID, const pull::SyncTypeRecords& records,
                                   pull::RecordTexts& texts, const RawImportProgress& progress) {
  // A failed block fails the whole import.
  if (records.failure) return std::unexpected(*records.failure);
  // Nothing to write, so no bulk insert is opened.
  if (records.live.empty() && records.deleted.empty()) return 0;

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
  const auto total = static_cast<int64_t>(records.live.size() + records.deleted.size());
  auto report = [&] {
    if (progress && ++sent % kProgressEvery == 0) progress(type.key, sent, total);
  };
  for (const pull::RecordRef& ref : records.live) {
    auto text = texts.Text(ref);
    if (!text) return std::unexpected(text.error());
    std::optional<json::Value> idValue;
    std::fill(present.begin(), present.end(), false);
    json::Reader reader(*text);
    if (auto st = reader.EnterObject(); !st) return std::unexpected(st.error());
    for (;;) {
      std::string_view key;
      auto more = reader.NextMember(key, keyBuffer);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto value = reader.Skip();
      if (!value) return std::unexpected(value.error());
      // "id" is matched without regard to case, and a later match replaces an earlier one. Columns
      // are matched exactly.
      if (json::EqualFold(key, "id")) idValue = *value;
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
    // The identifier borrowed from the record's text like the record itself, unless escaped.
    auto recordId = pull::LiveRecordId(idValue);
    if (!recordId) return std::unexpected(recordId.error());
    const std::string& id = *recordId;
    const std::string_view literal = idValue->text;
    const std::string_view inside = literal.substr(1, literal.size() - 2);
    row.clear();
    row.push_back(batch);
    if (inside == id) {
      row.emplace_back(db::TextRef{inside});
    } else {
      row.emplace_back(id);
    }
    row.emplace_back(db::TextRef{*text});
    row.emplace_back(false);
    row.emplace_back(lastPullTimestamp);
    for (size_t i = 0; i < valueColumns; ++i) {
      const std::string_view column =
          i < kCommonColumns.size() ? kCommonColumns[i] : type.promoted[i - kCommonColumns.size()];
      auto value = syncRawColumnValue(present[i] ? members[i] : std::string_view(), column);
      if (!value) {
        return Wrapf("record " + Quote(id) + " column " + std::string(column) + ": ",
                     value.error());
      }
      row.push_back(std::move(*value));
    }
    if (auto st = (*bulk)->Send(row); !st) {
      return Wrapf("could not write live record " + Quote(id) + ": ", st.error());
    }
    report();
  }
  for (const std::string& deletedId : records.deleted) {
    // A deleted row is NULL everywhere except batch, id, is_deleted and the timestamp.
    row.assign(columns.size(), db::kNull);
    row[0] = batch;
    row[1] = db::Value{db::TextRef{deletedId}};
    row[3] = db::Value{true};
    row[4] = db::Value{lastPullTimestamp};
    if (auto st = (*bulk)->Send(row); !st) {
      return Wrapf("could not write deleted record " + Quote(deletedId) + ": ", st.error());
    }
    report();
  }
  auto stored = (*bulk)->Complete();
  if (!stored) return Wrapf("could not complete bulk insert: ", stored.error());
  // Reports the stored count against the expected total.
  if (progress) progress(type.key, *stored, total);
  return *stored;
}

Result<RawImportResult> importSyncStash(db::Database& database, const db::SyncStatements& sql,
                                        const std::string& label, int64_t geometryEPSG,
                                        const pull::PullStash& stash,
                                        const RawImportProgress& progress,
                                        size_t payloadPartBytes) {
  auto tx = database.Begin(db::DeadlineIn(kRawImportBudget));
  if (!tx) return Wrapf("could not start raw import transaction: ", tx.error());
  // Each step has the whole budget to itself rather than sharing one.
  const auto step = [&] { (*tx)->SetDeadline(db::DeadlineIn(kRawImportBudget)); };

  // The body as it came: whole in payload_json when it fits in a part, else read back part by
  // part from where the pull kept it, one part in memory at a time.
  const pull::PulledAnswer& answer = *stash.answer;
  const pull::AnswerBytes& body = answer.Body();
  std::vector<uint64_t> partEnds;
  std::string text;
  db::Value payload;
  // A body larger than a part puts a parts document in payload_json. Otherwise the body goes in
  // whole, borrowed from memory or read from the file into `text`.
  if (body.Size() > payloadPartBytes) {
    auto ends = PartEnds(body, payloadPartBytes);
    if (!ends) return Wrapf("could not read the pull answer: ", ends.error());
    partEnds = std::move(*ends);
    payload = db::Value{PartsDocument(sql, answer, partEnds.size())};
  } else if (auto whole = body.InMemory()) {
    payload = db::Value{db::TextRef{*whole}};
  } else {
    if (auto st = body.Read(0, static_cast<size_t>(body.Size()), text); !st)
      return Wrapf("could not read the pull answer: ", st.error());
    payload = db::Value{db::TextRef{text}};
  }
  // One row per bulk insert, each with a fresh deadline.
  const auto insertRow = [&](const db::BulkTable& table, const db::Row& row) -> Status {
    step();
    auto bulk = (*tx)->BeginBulkInsert(table.table, table.columns);
    if (!bulk) return std::unexpected(bulk.error());
    if (auto st = (*bulk)->Send(row); !st) return st;
    if (auto done = (*bulk)->Complete(); !done) return std::unexpected(done.error());
    return {};
  };
  const Status batchRow =
      insertRow(sql.batchRow, {db::Value{db::TextRef{stash.batchID}},
                               stash.requestedSince ? db::Value{*stash.requestedSince} : db::kNull,
                               db::Value{stash.timestamp}, db::Value{db::TextRef{stash.appVersion}},
                               payload, db::Value{geometryEPSG}});
  if (!batchRow) return Wrapf("could not insert batch metadata: ", batchRow.error());
  // One part per statement: the server holds one part at a time, never the whole body.
  uint64_t partStart = 0;
  for (size_t i = 0; i < partEnds.size(); ++i) {
    const std::string where = "part " + std::to_string(i + 1) + " of " +
                              std::to_string(partEnds.size()) + " of the pull answer: ";
    // `text` is reused only on this path, where payload holds its own string and no view into it.
    if (auto st = body.Read(partStart, static_cast<size_t>(partEnds[i] - partStart), text); !st)
      return Wrapf("could not read " + where, st.error());
    partStart = partEnds[i];
    const Status stored = insertRow(
        sql.payloadParts, {db::Value{db::TextRef{stash.batchID}},
                           db::Value{static_cast<int64_t>(i + 1)}, db::Value{db::TextRef{text}}});
    if (!stored) return Wrapf("could not store " + where, stored.error());
  }
  // Frees the last part's buffer before the records are read.
  std::string().swap(text);

  step();
  if (auto st = refreshSyncClassifications(**tx, sql, stash.classifications); !st) {
    return Wrapf("could not refresh " + label + " classifications: ", st.error());
  }

  RawImportResult result;
  // The part size bounds how much of the answer is read into memory at once.
  pull::RecordTexts texts(body, std::min(pull::RecordTexts::kDefaultWindowBytes, payloadPartBytes));
  for (const SyncRawType& type : SyncRawTypes()) {
    const pull::SyncTypeRecords* records = answer.Type(type.key);
    // Types the answer did not carry are skipped. Types missing from SyncRawTypes are never
    // imported.
    if (records == nullptr) continue;
    step();
    auto stored = importSyncRawBlock(**tx, sql, stash.timestamp, type, stash.batchID, *records,
                                     texts, progress);
    if (!stored) return Wrapf("could not import " + std::string(type.key) + ": ", stored.error());
    result.rows += *stored;
  }

  step();
  // Marking the batch applied happens in the same transaction, so it stands only with the
  // committed rows.
  if (auto marked = (*tx)->Exec(sql.markApplied, {db::Value{db::TextRef{stash.batchID}}});
      !marked) {
    return Wrapf("could not record batch import completion: ", marked.error());
  }
  step();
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
