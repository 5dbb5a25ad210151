/*
 * Builds and times the PostgreSQL floors a pull is set against. MeasureRawLimit rebuilds each raw
 * table's rows from the answer in COPY text form, as the raw import makes them, then inside one
 * transaction times the batch row and any payload parts apart from the raw tables' COPY and the
 * commit. CompareRawRows checks two databases' raw tables by row count and an order-free checksum.
 * MeasurePublishLimit copies the published rows out of the pulled database and times loading them
 * into the limits database, the shapes going through a staging table and PostGIS.
 */
#include "first_pull/limits.hpp"

#include <chrono>
#include <map>
#include <stdexcept>

#include "core/json_scan.hpp"
#include "core/strings.hpp"
#include "core/uuid.hpp"
#include "db/postgres/copy_text.hpp"
#include "pull/pull.hpp"
#include "raw_import/raw_import.hpp"
#include "support/whole_answer.hpp"

namespace korvel::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Unwraps a Result or throws with `what` ahead of the error's message, so a failure names its
// step.
template <class T>
T Must(Result<T> r, const std::string& what) {
  if (!r) throw std::runtime_error(what + ": " + r.error().message());
  return std::move(*r);
}

// The table's columns in order, without those the database fills itself.
std::vector<std::string> Columns(Pg& db, const std::string& table, const std::string& except) {
  // `except` is pasted in as an SQL list of quoted names, e.g. "'fid', 'stored_at'"; a table
  // absent from the public schema gives an empty list.
  std::vector<std::string> columns;
  for (const auto& row :
       db.Rows("SELECT column_name FROM information_schema.columns WHERE table_schema = 'public' "
               "AND table_name = '" +
               table + "' AND column_name NOT IN (" + except + ") ORDER BY ordinal_position")) {
    columns.push_back(row[0]);
  }
  return columns;
}

// Each name gets `prefix`, e.g. {"a", "b"} with "t." gives "t.a, t.b".
std::string Join(const std::vector<std::string>& names, const std::string& prefix = "") {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + prefix + n;
  return out;
}

// A missing value becomes COPY's null marker, a whole number is written in decimal, and a string
// is escaped as text.
void AppendValue(std::string& out, const pull::SyncRawValue& value) {
  if (std::holds_alternative<std::monostate>(value)) {
    AppendCopyNull(out);
  } else if (const auto* n = std::get_if<int64_t>(&value)) {
    out += std::to_string(*n);
  } else {
    db::postgres::AppendCopyEscaped(out, std::get<std::string>(value));
  }
}

// One raw table's rows in COPY's text format, made as the raw import makes them: record_json
// exactly as received, the other columns from the record's top-level members.
std::string RawRows(const std::vector<std::string>& columns, const testing::SyncChangeBlock& block,
                    const std::string& batchID, int64_t timestamp, int64_t& rows) {
  // Each row opens with five fixed fields, the batch identifier, record id, JSON, deleted flag and
  // timestamp, so columns[0] to columns[4] must be those in table order, and member values fill
  // index 5 on. `rows` is added to, never reset, so it sums across tables.
  std::string out;
  const std::string stamp = std::to_string(timestamp);
  // Values are views into the current record's JSON, hence the clear before each record.
  std::map<std::string, std::string_view, std::less<>> members;
  for (const auto& record : block.live) {
    members.clear();
    const Status read =
        json::ParseObject(record.json, [&](std::string_view key, const json::Value& v) -> Status {
          members[std::string(key)] = v.text;
          return {};
        });
    if (!read) throw std::runtime_error("record " + record.id + ": " + read.error().message());
    out += batchID + '\t';
    db::postgres::AppendCopyEscaped(out, record.id);
    out += '\t';
    db::postgres::AppendCopyEscaped(out, record.json);
    out += "\tf\t" + stamp;
    // A member the record lacks passes an empty view, which parseSyncRawValue turns into a value
    // or an error.
    for (size_t c = 5; c < columns.size(); ++c) {
      const auto member = members.find(columns[c]);
      const std::string_view raw = member != members.end() ? member->second : std::string_view();
      out += '\t';
      AppendValue(out, Must(pull::parseSyncRawValue(raw, columns[c]),
                            "record " + record.id + " " + columns[c]));
    }
    out += '\n';
    ++rows;
  }
  // Deleted records follow the live ones with no JSON, flag t and NULL in every member column,
  // e.g. eight columns give three trailing \N.
  for (const std::string& id : block.deleted) {
    out += batchID + '\t';
    db::postgres::AppendCopyEscaped(out, id);
    out += "\t\\N\tt\t" + stamp;
    for (size_t c = 5; c < columns.size(); ++c) out += "\t\\N";
    out += '\n';
    ++rows;
  }
  return out;
}

}  // namespace

RawLimit MeasureRawLimit(Pg& db, const std::string& body, int epsg) {
  const auto response = Must(testing::parseSyncPullResponse(body, 0), "the answer");
  const std::string batchID = Must(NewUUIDv4(), "batch identifier");
  RawLimit limit;
  struct Table {
    std::string name;
    std::vector<std::string> columns;
    std::string rows;
  };
  std::vector<Table> tables;
  for (const auto& [type, text] : response.Changes) {
    // A type whose text is null carries no block, and a type with any character outside a-z and
    // underscore is skipped because it goes unquoted into table names.
    if (TrimSpace(text) == "null" ||
        type.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
      continue;
    Table table{"_korvel_raw_" + type, {}, {}};
    table.columns = Columns(db, table.name, "'fid', 'stored_at'");
    if (table.columns.empty()) continue;  // a type the sync does not store
    const auto block = Must(testing::decodeSyncChangeBlock(text), type);
    table.rows = RawRows(table.columns, block, batchID, response.Timestamp, limit.rows);
    limit.tables.push_back(table.name);
    tables.push_back(std::move(table));
  }

  // The batch row by COPY as well, already marked applied: the least the server must do with it.
  // A body past the part size goes into the parts table, as the pull keeps it.
  const auto parts = body.size() > raw_import::kDefaultPayloadPartBytes
                         ? raw_import::SplitPayload(body, raw_import::kDefaultPayloadPartBytes)
                         : std::vector<std::string_view>{};
  // requested_since is NULL, the app version 2.6, and applied_at the literal now, which PostgreSQL
  // reads as the current time.
  std::string batchRow = batchID + "\t\\N\t" + std::to_string(response.Timestamp) + "\t2.6\t";
  // When the body was split, the payload column holds an empty object and the parts table holds
  // the text.
  db::postgres::AppendCopyEscaped(batchRow, parts.empty() ? std::string_view(body) : "{}");
  batchRow += "\t" + std::to_string(epsg) + "\t" + "now\n";

  // BEGIN is sent before the clock starts; the batch row and its parts are timed apart from the
  // raw tables.
  db.Exec("BEGIN");
  auto start = Clock::now();
  db.CopyIn(
      "COPY public._korvel_sync_batches (batch_id, requested_since, server_timestamp, app_version, "
      "payload_json, geometry_epsg, applied_at) FROM STDIN",
      batchRow);
  for (size_t i = 0; i < parts.size(); ++i) {
    // Part numbers start at 1.
    std::string row = batchID + "\t" + std::to_string(i + 1) + "\t";
    db::postgres::AppendCopyEscaped(row, parts[i]);
    row += "\n";
    db.CopyIn(
        "COPY public._korvel_sync_payload_parts (batch_id, part_number, part_text) FROM STDIN",
        row);
  }
  limit.batchRowSeconds = Since(start);
  // Releases the batch row's copy of the answer before the raw tables are copied.
  batchRow = std::string();
  start = Clock::now();
  for (const Table& t : tables) {
    db.CopyIn("COPY public." + t.name + " (" + Join(t.columns) + ") FROM STDIN", t.rows);
  }
  // The commit falls inside copySeconds, so the raw tables carry its whole cost.
  db.Exec("COMMIT");
  limit.copySeconds = Since(start);
  return limit;
}

std::string CompareRawRows(Pg& a, Pg& b, const std::vector<std::string>& tables) {
  for (const std::string& table : tables) {
    // batch_id is left out with fid and stored_at, since each side made its own batch identifier.
    auto columns = Columns(a, table, "'fid', 'stored_at', 'batch_id'");
    // A sum of each row's hashtext ignores row order, and coalesce makes an empty table 0, so two
    // empty tables match; the column list comes from `a` and the same SQL runs on both.
    const std::string sql = "SELECT count(*), coalesce(sum(hashtext(ROW(" + Join(columns, "t.") +
                            ")::text)::bigint), 0) FROM public." + table + " t";
    const auto left = a.Rows(sql);
    const auto right = b.Rows(sql);
    if (left != right) {
      return table + ": " + left[0][0] + " rows (checksum " + left[0][1] + ") against " +
             right[0][0] + " rows (checksum " + right[0][1] + ")";
    }
  }
  // Empty when every listed table matched, and also for an empty list.
  return "";
}

PublishLimit MeasurePublishLimit(Pg& pulled, Pg& limits, int epsg) {
  // The columns come from `pulled` and are used on both sides, so both databases need the same
  // published tables.
  const std::string except = "'fid', 'published_at'";
  const auto assetColumns = Join(Columns(pulled, "korvel_assets", except));
  const auto componentColumns = Join(Columns(pulled, "korvel_components", except));
  const std::string assets =
      pulled.CopyOut("COPY (SELECT " + assetColumns + " FROM public.korvel_assets) TO STDOUT");
  const std::string components = pulled.CopyOut("COPY (SELECT " + componentColumns +
                                                " FROM public.korvel_components) TO STDOUT");
  // Each published shape's latest WKT without its dimension words, as publishing sends it.
  const std::string shapes = pulled.CopyOut(
      "COPY (SELECT DISTINCT ON (r.id) r.id, regexp_replace(r.shape_wkt, "
      "'\\m(POINT|LINESTRING|POLYGON|MULTIPOINT|MULTILINESTRING|MULTIPOLYGON|GEOMETRYCOLLECTION)"
      "\\s+(ZM|Z|M)\\M', "
      "'\\1', 'gi') FROM public._korvel_raw_shapes r JOIN public.korvel_geometry g ON "
      "g.shape_record_id = r.id "
      "WHERE NOT r.is_deleted ORDER BY r.id, r.fid DESC) TO STDOUT");

  // The clock starts before BEGIN and stops after COMMIT; exporting the rows above is not timed.
  PublishLimit limit;
  const auto start = Clock::now();
  limits.Exec("BEGIN");
  limit.assets =
      limits.CopyIn("COPY public.korvel_assets (" + assetColumns + ") FROM STDIN", assets);
  limit.components = limits.CopyIn(
      "COPY public.korvel_components (" + componentColumns + ") FROM STDIN", components);
  // The staged WKT has already lost its Z, M or ZM word, e.g. "POINT Z (1 2 3)" became "POINT (1 2
  // 3)", and each shape kept only its raw row with the highest fid; the table drops itself at
  // commit.
  limits.Exec("CREATE TEMP TABLE korvel_shape_staging (id text, wkt text) ON COMMIT DROP");
  limits.CopyIn("COPY korvel_shape_staging (id, wkt) FROM STDIN", shapes);
  // ST_GeomFromText tags each shape with the given EPSG, and ST_MakeValid runs only on shapes
  // ST_IsValid rejects.
  limits.Exec(
      "INSERT INTO public.korvel_geometry (shape_record_id, shape) "
      "SELECT id, CASE WHEN ST_IsValid(g) THEN g ELSE ST_MakeValid(g) END "
      "FROM (SELECT id, ST_GeomFromText(wkt, " +
      std::to_string(epsg) + ") AS g FROM korvel_shape_staging) s");
  limits.Exec("COMMIT");
  limit.seconds = Since(start);
  // Counted after the commit and outside the timing; the count covers the whole table, so it
  // matches the shapes loaded only when the table started empty.
  limit.shapes = std::stoll(limits.Scalar("SELECT count(*) FROM public.korvel_geometry"));
  return limit;
}

}  // namespace korvel::bench
