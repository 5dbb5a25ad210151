#include "db/gpkg/functions.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "db/gpkg/geometry.hpp"
#include "db/gpkg/geos.hpp"
#include "db/gpkg/srs.hpp"
#include "platform/file_lock.hpp"

namespace korvel::db::gpkg {

class Functions {
 public:
  explicit Functions(std::string path) : path_(std::move(path)) {}

  Geos& geos() { return geos_; }

  // The sync's lock: one byte of the GeoPackage itself, locked through a handle of the
  // connection's own far past anything SQLite reads, writes or locks (SQLite's locks sit at 1 GiB,
  // its files end before 256 TiB). Readers never notice it; the system lets it go with a killed
  // process. No file beside the GeoPackage is needed, so no other account's file can stand in
  // its way, and a lock that cannot be taken is an error, never a pull without it.
  Result<bool> TryLock() {
    if (!lock_) {
      auto opened = platform::ByteLock::Open(path_);
      if (!opened) return std::unexpected(opened.error());
      lock_ = std::move(*opened);
    }
    return lock_->TryLock(kSyncLockOffset);
  }

  void Unlock() {
    if (lock_) lock_->Unlock();
  }

 private:
  std::string path_;
  Geos geos_;
  // Closed only with the connection: closing a handle on the file drops SQLite's own locks.
  std::unique_ptr<platform::ByteLock> lock_;
};

void FunctionsDeleter::operator()(Functions* f) const {
  delete f;
}

namespace {

Functions& Of(sqlite3_context* ctx) {
  return *static_cast<Functions*>(sqlite3_user_data(ctx));
}

std::string_view BlobArg(sqlite3_value* v) {
  const auto* data = static_cast<const char*>(sqlite3_value_blob(v));
  return {data != nullptr ? data : "", static_cast<size_t>(sqlite3_value_bytes(v))};
}

std::string_view TextArg(sqlite3_value* v) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return {data != nullptr ? data : "", static_cast<size_t>(sqlite3_value_bytes(v))};
}

void ResultBlob(sqlite3_context* ctx, const std::string& blob) {
  sqlite3_result_blob64(ctx, blob.data(), blob.size(), SQLITE_TRANSIENT);
}

void ResultError(sqlite3_context* ctx, const Error& e) {
  const std::string& message = e.message();
  sqlite3_result_error(ctx, message.data(), static_cast<int>(message.size()));
}

bool AnyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

void BlobFromWkt(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  auto blob = BlobFromWKT(TextArg(argv[0]), sqlite3_value_int(argv[1]));
  if (!blob) return ResultError(ctx, blob.error());
  ResultBlob(ctx, *blob);
}

void IsValid(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  auto valid = Of(ctx).geos().IsValid(BlobArg(argv[0]));
  if (!valid) return ResultError(ctx, valid.error());
  sqlite3_result_int(ctx, *valid ? 1 : 0);
}

void MakeValid(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  auto made = Of(ctx).geos().MakeValid(BlobArg(argv[0]));
  if (!made) return ResultError(ctx, made.error());
  ResultBlob(ctx, *made);
}

void LayerShape(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  auto layer = LayerBlob(BlobArg(argv[0]));
  if (!layer) return ResultError(ctx, layer.error());
  ResultBlob(ctx, *layer);
}

// NULL for NULL or what is not a shape, so a relabelling passes over it.
void Srid(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const auto parts = ReadBlob(BlobArg(argv[0]));
  if (!parts) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, parts->srid);
}

void SetSrid(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  auto relabelled = WithSrid(BlobArg(argv[0]), sqlite3_value_int(argv[1]));
  if (!relabelled) return ResultError(ctx, Error("not a GeoPackage geometry"));
  ResultBlob(ctx, *relabelled);
}

void GeometryType(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  auto name = GeometryTypeName(BlobArg(argv[0]));
  if (!name) return ResultError(ctx, name.error());
  sqlite3_result_text(ctx, name->data(), static_cast<int>(name->size()), SQLITE_TRANSIENT);
}

// The envelope functions of the R-tree triggers; NULL for what is not a shape.
template <int Which>
void EnvelopePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto parts = ReadBlob(BlobArg(argv[0]));
  if (!parts || !parts->envelope) return sqlite3_result_null(ctx);
  const Envelope& e = *parts->envelope;
  const double values[] = {e.minX, e.maxX, e.minY, e.maxY};
  sqlite3_result_double(ctx, values[Which]);
}

void IsEmpty(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const auto parts = ReadBlob(BlobArg(argv[0]));
  if (!parts) return sqlite3_result_null(ctx);
  sqlite3_result_int(ctx, parts->empty || !parts->envelope ? 1 : 0);
}

std::optional<SrsDefinition> Srs(sqlite3_context* ctx, sqlite3_value* code) {
  const int64_t epsg = sqlite3_value_int64(code);
  auto srs = FindEpsg(epsg);
  if (!srs) {
    const std::string message = "EPSG:" + std::to_string(epsg) +
                                " is no projected or geographic coordinate reference system "
                                "in PROJ's database; configure the EPSG the Korvel service uses";
    sqlite3_result_error(ctx, message.data(), static_cast<int>(message.size()));
  }
  return srs;
}

void SrsName(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (auto srs = Srs(ctx, argv[0])) {
    sqlite3_result_text(ctx, srs->name.data(), static_cast<int>(srs->name.size()), SQLITE_STATIC);
  }
}

void SrsDefinitionText(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (auto srs = Srs(ctx, argv[0])) {
    sqlite3_result_text(ctx, srs->wkt.data(), static_cast<int>(srs->wkt.size()), SQLITE_STATIC);
  }
}

void Raise(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string_view message = TextArg(argv[0]);
  sqlite3_result_error(ctx, message.data(), static_cast<int>(message.size()));
}

void TryLock(sqlite3_context* ctx, int, sqlite3_value**) {
  auto held = Of(ctx).TryLock();
  if (!held) return ResultError(ctx, held.error());
  sqlite3_result_int(ctx, *held ? 1 : 0);
}

void Unlock(sqlite3_context* ctx, int, sqlite3_value**) {
  Of(ctx).Unlock();
  sqlite3_result_int(ctx, 1);
}

// korvel_point_on_union: the shapes of a group are gathered, then united once.
struct UnionState {
  std::vector<std::string>* blobs;
};

void UnionStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  auto* state = static_cast<UnionState*>(sqlite3_aggregate_context(ctx, sizeof(UnionState)));
  if (state == nullptr) return sqlite3_result_error_nomem(ctx);
  if (state->blobs == nullptr) state->blobs = new std::vector<std::string>();
  state->blobs->emplace_back(BlobArg(argv[0]));
}

void UnionFinal(sqlite3_context* ctx) {
  auto* state = static_cast<UnionState*>(sqlite3_aggregate_context(ctx, 0));
  if (state == nullptr || state->blobs == nullptr) return sqlite3_result_null(ctx);
  std::unique_ptr<std::vector<std::string>> blobs(state->blobs);
  // In one order whatever order the rows came in, so an asset's point is the same whether the
  // search layer was made whole or for the changed assets alone.
  std::sort(blobs->begin(), blobs->end());
  auto point = Of(ctx).geos().PointOnUnion(*blobs);
  if (!point) return ResultError(ctx, point.error());
  if (point->empty()) return sqlite3_result_null(ctx);
  ResultBlob(ctx, *point);
}

using ScalarFunction = void (*)(sqlite3_context*, int, sqlite3_value**);

struct Scalar {
  const char* name;
  int arguments;
  ScalarFunction function;
  bool deterministic;
};

constexpr Scalar kScalars[] = {
    {"korvel_blob_from_wkt", 2, BlobFromWkt, true},
    {"korvel_is_valid", 1, IsValid, true},
    {"korvel_make_valid", 1, MakeValid, true},
    {"korvel_layer_shape", 1, LayerShape, true},
    {"korvel_geometry_type", 1, GeometryType, true},
    {"korvel_srid", 1, Srid, true},
    {"korvel_set_srid", 2, SetSrid, true},
    {"ST_IsEmpty", 1, IsEmpty, true},
    {"ST_MinX", 1, EnvelopePart<0>, true},
    {"ST_MaxX", 1, EnvelopePart<1>, true},
    {"ST_MinY", 1, EnvelopePart<2>, true},
    {"ST_MaxY", 1, EnvelopePart<3>, true},
    {"korvel_srs_name", 1, SrsName, true},
    {"korvel_srs_definition", 1, SrsDefinitionText, true},
    {"korvel_raise", 1, Raise, false},
    {"korvel_try_lock", 0, TryLock, false},
    {"korvel_unlock", 0, Unlock, false},
};

}  // namespace

std::unique_ptr<Functions, FunctionsDeleter> RegisterFunctions(sqlite3* db,
                                                               const std::string& path) {
  std::unique_ptr<Functions, FunctionsDeleter> functions(new Functions(path));
  for (const Scalar& f : kScalars) {
    sqlite3_create_function_v2(db, f.name, f.arguments,
                               SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0),
                               functions.get(), f.function, nullptr, nullptr, nullptr);
  }
  sqlite3_create_function_v2(db, "korvel_point_on_union", 1, SQLITE_UTF8, functions.get(), nullptr,
                             UnionStep, UnionFinal, nullptr);
  return functions;
}

}  // namespace korvel::db::gpkg
