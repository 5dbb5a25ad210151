#pragma once
// The style stored for each layer view: the layer's QML document (fields, aliases, forms,
// attribute table) with a symbology for the view's geometry kind added, so the view opens in
// QGIS as an asset map. A view whose components carry conditions is categorised by condition
// label, good to poor; any other view gets one symbol in a colour fixed by its layer's name.
// Nothing here asks which database the style goes to.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layers/layers.hpp"

namespace korvel::layers {

// A condition label found on published components, with the smallest condition_raw given with
// it (none when no component with the label has one).
struct ConditionLabel {
  std::string label;
  std::optional<int64_t> raw;
};

struct Colour {
  int r = 0, g = 0, b = 0;
  bool operator==(const Colour&) const = default;
};

// Every condition label of the mirror, ranked good to poor by its raw value (then by name). A
// label's colour follows from its rank among all of them, so it is the same in every layer.
class ConditionScale {
 public:
  ConditionScale() = default;
  explicit ConditionScale(const std::vector<ConditionLabel>& labels);

  // The labels in scale order: ranked ones first, then any without a raw value, by name.
  std::vector<std::string> Order(std::vector<std::string> labels) const;
  // Its place on the good-to-poor ramp; a label without a raw value is neutral.
  Colour ColourOf(std::string_view label) const;

 private:
  std::map<std::string, size_t, std::less<>> rank_;
  size_t ranked_ = 0;
};

// The ramp from good (0) to poor (1), and the colours outside it.
Colour RampColour(double position);
inline constexpr Colour kNoConditionColour{150, 150, 150};
inline constexpr Colour kUnrankedConditionColour{128, 100, 162};
// The colour of a layer drawn with one symbol: the same for the same name on every machine.
Colour LayerColour(std::string_view layerName);

// The stored style of a view that belongs to no layer (the component views, the search view):
// one plain symbol for `kind` in the colour fixed by the view's name, so QGIS draws it the same
// way on every load instead of in a colour of its own choosing.
std::string PlainStyle(const qgisGeometryKind& kind, std::string_view viewName);

// The stored style of a layer's view of `kind`. `labels` are the condition labels on the view's
// components (any order); empty gives the single symbol.
std::string LayerViewStyle(const qgisLayer& layer, const qgisGeometryKind& kind,
                           const ConditionScale& scale, std::vector<std::string> labels);

}  // namespace korvel::layers
