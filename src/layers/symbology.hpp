#pragma once
// The symbology elements of a QGIS style: symbols, the single-symbol and categorised renderers
// and the labeling, in the shape QGIS 3.22 and later read them. Symbol layers carry their
// properties as one <Option type="Map">, which every QGIS since 3.16 reads.

#include <string>
#include <vector>

#include "layers/style.hpp"
#include "layers/xml.hpp"

namespace korvel::layers {

enum class SymbolKind { Marker, Line, Fill };

// The kind of symbol that draws a layer view's geometry, and QGIS's number of that geometry
// type (0 point, 1 line, 2 polygon).
SymbolKind SymbolKindOf(const qgisGeometryKind& kind);
int GeometryTypeNumber(SymbolKind kind);

// "r,g,b,a"
std::string ColourText(const Colour& colour, int alpha = 255);

// One symbol, sized to be seen at a whole network's extent.
XmlElement Symbol(SymbolKind kind, const std::string& name, const Colour& colour);

struct Category {
  std::string value;  // the empty value takes NULL and every value no other category has
  std::string label;
  Colour colour;
};
XmlElement CategorisedRenderer(SymbolKind kind, const std::string& attribute,
                               const std::vector<Category>& categories);
XmlElement SingleSymbolRenderer(SymbolKind kind, const Colour& colour);

// Labels from a field, placed for the kind and shown only when zoomed in; whether they are
// drawn at all is the layer's labelsEnabled.
XmlElement FieldLabeling(SymbolKind kind, const std::string& field);

}  // namespace korvel::layers
