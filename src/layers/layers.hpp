#pragma once
// QGIS layers: the stored classification configurations grouped into one layer per asset
// configuration (by its four classification labels), each with a unique, stable, length-limited
// name, its custom fields and its QML style document.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "layers/xml.hpp"

namespace korvel::layers {

// A layer's identity: asset class, asset type, asset subtype, asset group. A null label and an
// empty one are different values.
struct classLabels {
  std::array<std::optional<std::string>, 4> labels;

  bool operator==(const classLabels&) const = default;
  auto operator<=>(const classLabels&) const = default;
  // SHA-256 of the labels' JSON text, as 64 lower-case hexadecimal characters.
  Result<std::string> Hash() const;
};

struct qgisConfig {
  std::string id;      // "asset/..." or "classification/..."
  std::string kind;    // "asset" or "component"
  std::string parent;  // a component's asset configuration id
  classLabels classification;
  std::optional<std::string> form;  // the attribute form JSON
};

// Ascending by id, byte by byte: every asset configuration before every component one.
void sortByClassification(std::vector<qgisConfig>& configs);

struct customField {
  std::string kind;   // "asset" or "component"
  std::string label;  // the attribute's unique label in its form

  bool operator==(const customField&) const = default;
};

struct qgisLayer {
  classLabels classification;
  std::vector<qgisConfig> configs;  // the asset configuration, then its components
  std::string name;
  std::string qml;      // the QML style document, as text
  XmlElement document;  // the same document as elements, which the stored styles extend
  std::string filterConfigID;
  std::vector<customField> customFields;
};

struct qgisGeometryKind {
  const char* suffix;
  const char* geometryType;
};
inline constexpr qgisGeometryKind qgisGeometryKinds[] = {
    {"point", "POINT"}, {"line", "LINESTRING"}, {"poly", "POLYGON"}};

// The longest view name SQL Server allows.
inline constexpr size_t kMaxViewNameLength = 128;

// Names are kept short enough that every view name of a layer fits `maxViewNameLength`.
Result<std::vector<qgisLayer>> BuildQGISLayers(std::vector<qgisConfig> configs,
                                               size_t maxViewNameLength = kMaxViewNameLength);
Status assignQGISLayerNames(std::vector<qgisLayer>& layers, size_t maxLength);

struct QGISStyle {
  std::string qml;
  std::vector<customField> customFields;
  XmlElement document;  // `qml` as elements
};
Result<QGISStyle> buildQGISQML(std::vector<qgisConfig> configs);

// The columns of the source views (the published asset components of one geometry kind), in
// the order every layer view starts with them.
const std::vector<std::string>& SourceViewColumns();

}  // namespace korvel::layers
