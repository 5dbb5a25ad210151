/*
 * Wraps a reentrant GEOS context that checks, repairs and unites GeoPackage shapes. State holds
 * the context, one WKB reader, two ISO writers (one with output dimension 3, one with X and Y
 * only) and the text of the last GEOS error, which KeepMessage stores and LastError reports. Read
 * strips a blob to its WKB and tags the geometry with the blob's SRS id, and Write turns GEOS
 * output back into a blob through BlobFromWKB. Geometry frees each GEOS object on every path out.
 */
#include "db/gpkg/geos.hpp"

#include <geos_c.h>

#include <utility>

#include "db/gpkg/geometry.hpp"

namespace korvel::db::gpkg {
namespace {

// Registered as the context's error handler with State's message as userdata, so each GEOS error
// overwrites the text kept there.
void KeepMessage(const char* message, void* userdata) {
  *static_cast<std::string*>(userdata) = message != nullptr ? message : "";
}

}  // namespace

struct Geos::State {
  GEOSContextHandle_t h = nullptr;
  GEOSWKBReader* reader = nullptr;
  GEOSWKBWriter* writer = nullptr;
  GEOSWKBWriter* writer2d = nullptr;
  std::string message;

  Error LastError(const char* what) const {
    return Error(std::string(what) + (message.empty() ? "" : ": " + message));
  }

  // A GEOS geometry freed on every way out.
  struct Geometry {
    GEOSContextHandle_t h;
    GEOSGeometry* g;
    Geometry(GEOSContextHandle_t context, GEOSGeometry* geometry) : h(context), g(geometry) {}
    // Moving takes ownership, so the moved-from wrapper frees nothing.
    Geometry(Geometry&& o) noexcept : h(o.h), g(std::exchange(o.g, nullptr)) {}
    Geometry(const Geometry&) = delete;
    Geometry& operator=(const Geometry&) = delete;
    ~Geometry() {
      if (g != nullptr) GEOSGeom_destroy_r(h, g);
    }
  };

  Result<Geometry> Read(std::string_view blob) {
    const auto parts = ReadBlob(blob);
    if (!parts) return Fail("not a GeoPackage geometry");
    // Cleared before each read so that text left over from an earlier call is not reported.
    message.clear();
    GEOSGeometry* g = GEOSWKBReader_read_r(
        h, reader, reinterpret_cast<const unsigned char*>(parts->wkb.data()), parts->wkb.size());
    if (g == nullptr) return std::unexpected(LastError("GEOS could not read the shape"));
    // The SRS id travels on the GEOS geometry, so MakeValid can read it back for its result.
    GEOSSetSRID_r(h, g, parts->srid);
    return Geometry(h, g);
  }

  Result<std::string> Write(GEOSGeometry* g, int32_t srid, GEOSWKBWriter* w) {
    size_t size = 0;
    unsigned char* wkb = GEOSWKBWriter_write_r(h, w, g, &size);
    if (wkb == nullptr) return std::unexpected(LastError("GEOS could not write the shape"));
    // Copied before GEOSFree_r releases the buffer GEOS allocated.
    const std::string text(reinterpret_cast<const char*>(wkb), size);
    GEOSFree_r(h, wkb);
    return BlobFromWKB(text, srid);
  }
};

// Both writers use ISO type codes and differ only in output dimension.
Geos::Geos() : s_(std::make_unique<State>()) {
  s_->h = GEOS_init_r();
  GEOSContext_setErrorMessageHandler_r(s_->h, KeepMessage, &s_->message);
  s_->reader = GEOSWKBReader_create_r(s_->h);
  s_->writer = GEOSWKBWriter_create_r(s_->h);
  GEOSWKBWriter_setOutputDimension_r(s_->h, s_->writer, 3);
  GEOSWKBWriter_setFlavor_r(s_->h, s_->writer, GEOS_WKB_ISO);
  s_->writer2d = GEOSWKBWriter_create_r(s_->h);
  GEOSWKBWriter_setOutputDimension_r(s_->h, s_->writer2d, 2);
  GEOSWKBWriter_setFlavor_r(s_->h, s_->writer2d, GEOS_WKB_ISO);
}

// The reader and writers belong to the context, so they are destroyed before the context is
// finished.
Geos::~Geos() {
  GEOSWKBWriter_destroy_r(s_->h, s_->writer2d);
  GEOSWKBWriter_destroy_r(s_->h, s_->writer);
  GEOSWKBReader_destroy_r(s_->h, s_->reader);
  GEOS_finish_r(s_->h);
}

Result<bool> Geos::IsValid(std::string_view blob) {
  auto g = s_->Read(blob);
  if (!g) return std::unexpected(g.error());
  const char valid = GEOSisValid_r(s_->h, g->g);
  // GEOSisValid_r gives 1 for valid, 0 for invalid and 2 when GEOS raised an error.
  if (valid == 2) return std::unexpected(s_->LastError("GEOS could not check the shape"));
  return valid == 1;
}

Result<std::string> Geos::MakeValid(std::string_view blob) {
  auto g = s_->Read(blob);
  if (!g) return std::unexpected(g.error());
  State::Geometry made{s_->h, GEOSMakeValid_r(s_->h, g->g)};
  if (made.g == nullptr) return std::unexpected(s_->LastError("GEOS could not repair the shape"));
  // The repaired shape keeps the SRS id that Read put on the input.
  return s_->Write(made.g, GEOSGetSRID_r(s_->h, g->g), s_->writer);
}

Result<std::string> Geos::PointOnUnion(const std::vector<std::string>& blobs) {
  // With no shapes there is no point: an empty string, not an error.
  if (blobs.empty()) return std::string();
  std::vector<GEOSGeometry*> parts;
  int32_t srid = 0;
  for (const std::string& blob : blobs) {
    auto g = s_->Read(blob);
    if (!g) {
      for (GEOSGeometry* p : parts) GEOSGeom_destroy_r(s_->h, p);
      return std::unexpected(g.error());
    }
    // The result takes the SRS id of the last shape read.
    srid = GEOSGetSRID_r(s_->h, g->g);
    // Ownership moves from the wrapper into parts, which the collection then takes over or the
    // failure paths free.
    parts.push_back(std::exchange(g->g, nullptr));
  }
  // The collection owns its parts from here on.
  State::Geometry all{s_->h,
                      GEOSGeom_createCollection_r(s_->h, GEOS_GEOMETRYCOLLECTION, parts.data(),
                                                  static_cast<unsigned>(parts.size()))};
  if (all.g == nullptr) {
    for (GEOSGeometry* p : parts) GEOSGeom_destroy_r(s_->h, p);
    return std::unexpected(s_->LastError("GEOS could not gather the shapes"));
  }
  State::Geometry united{s_->h, GEOSUnaryUnion_r(s_->h, all.g)};
  if (united.g == nullptr) return std::unexpected(s_->LastError("GEOS could not unite the shapes"));
  State::Geometry point{s_->h, GEOSPointOnSurface_r(s_->h, united.g)};
  if (point.g == nullptr)
    return std::unexpected(s_->LastError("GEOS found no point on the shapes"));
  // The point is written with X and Y only.
  return s_->Write(point.g, srid, s_->writer2d);
}

}  // namespace korvel::db::gpkg
