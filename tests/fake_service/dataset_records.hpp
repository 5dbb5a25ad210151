#pragma once
// The records of the generated data sets. Every value comes from a small random generator
// seeded by the data set's seed and the record's place (group, slot, version), so any record
// can be made again on its own: the originals pass, the shapes pass and the second pull agree
// without keeping the records in memory.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service/dataset.hpp"
#include "fake_service/dataset_configs.hpp"

namespace korvel::testing::dataset {

// splitmix64: tiny, fast, and the same on every platform.
class Rng {
 public:
  Rng(uint64_t seed, uint64_t stream, uint64_t a = 0, uint64_t b = 0);
  uint64_t Next();
  // Uniform in [0, n).
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
  bool Chance(int perMille) { return Below(1000) < perMille; }

 private:
  uint64_t state_;
};

// Streams keep the values of different purposes apart.
enum Stream : uint64_t {
  kGroupStream = 1,
  kAssetStream,
  kComponentStream,
  kShapeStream,
  kSecondPullStream,
  kIdStream,
  kTimeStream,
};

inline constexpr int kMaxComponents = 3;

// One asset with its shape and components, each component with its own shape. Shape slot 0 is
// the asset's, slot 1 + i component i's.
struct Group {
  uint64_t seed = 0;
  int64_t index = 0;
  size_t config = 0;  // into AssetConfigs()
  int components = 0;
  bool assetShape = false;
  std::array<size_t, kMaxComponents> componentConfig{};  // into the asset config's components
  std::array<bool, kMaxComponents> componentShape{};

  const AssetConfig& Config() const { return AssetConfigs()[config]; }
  const ComponentConfig& ComponentConfigOf(int i) const {
    return Config().components[componentConfig[i]];
  }
  int64_t Records() const;
  // What truncation may change (component count, asset shape), in one byte.
  uint8_t Plan() const { return static_cast<uint8_t>(components | (assetShape ? 4 : 0)); }
  void ApplyPlan(uint8_t plan) {
    components = plan & 3;
    assetShape = (plan & 4) != 0;
  }
};

Group DrawGroup(uint64_t seed, int64_t index);

enum class ShapeKind {
  Point,
  LineString,
  Polygon,
  MultiPoint,
  MultiLineString,
  MultiPolygon,
  Collection,
  SelfIntersecting
};

// The kind of a group's shape in a version (0: first pull, 1: updated in the second).
ShapeKind ShapeKindOf(const Group& g, int slot, int version);
// The geometry type the database reports once stored (a self-intersecting polygon is
// repaired into a MultiPolygon).
std::string_view PublishedType(ShapeKind kind);

void AppendInt(std::string& out, int64_t value);
// Hundredths as a decimal number: 123456 as 1234.56.
void AppendCents(std::string& out, int64_t hundredths);

// An upper bound of one record's size, to size the answer's buffer.
inline constexpr size_t kMaxRecordBytes = 4096;

// Writes records as JSON, counting what publishing will warn about.
class RecordWriter {
 public:
  // `pullTimestamp`: records of this pull were last changed before it.
  RecordWriter(uint64_t seed, int64_t pullTimestamp);

  void Asset(std::string& out, const Group& g, int version);
  void Component(std::string& out, const Group& g, int i, int version);
  void Shape(std::string& out, const Group& g, int slot, int version);
  // Identifiers as JSON strings, for the deleted lists.
  void AssetId(std::string& out, const Group& g) const;
  void ComponentId(std::string& out, const Group& g, int i) const;
  void ShapeId(std::string& out, const Group& g, int slot) const;

  // The fault's record, when it is an original (or a shape); `first` is a valid group to
  // refer to, when there is one.
  std::optional<std::string> FaultOriginal(DatasetFault fault, const Group* first) const;
  std::optional<std::string> FaultShape(DatasetFault fault, const Group* first) const;

  int64_t RepairedShapes() const { return repairedShapes_; }
  int64_t UnknownOptionValues() const { return unknownOptionValues_; }

 private:
  // created_at to ca_mod_user; `key` identifies the record, so created_at stays put across
  // versions.
  void Common(std::string& out, uint64_t key, Rng& rng, int version);
  void Attributes(std::string& out, const std::vector<Attribute>& attributes, Rng& rng);
  void Description(std::string& out, std::string_view noun, Rng& rng, int version);

  uint64_t seed_;
  int64_t pullTimestamp_;
  std::vector<std::string> assetKeys_;                   // JSON strings, per asset config
  std::vector<std::vector<std::string>> componentKeys_;  // per asset config, per component config
  int64_t repairedShapes_ = 0;
  int64_t unknownOptionValues_ = 0;
};

}  // namespace korvel::testing::dataset
