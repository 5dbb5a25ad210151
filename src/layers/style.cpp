#include "layers/style.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "layers/symbology.hpp"

namespace korvel::layers {
namespace {

// Good to poor: green through yellow and orange to red, each stop dark enough to read on white.
constexpr std::pair<double, Colour> kRamp[] = {{0.0, {26, 150, 65}},
                                               {0.25, {166, 217, 106}},
                                               {0.5, {230, 194, 41}},
                                               {0.75, {253, 174, 97}},
                                               {1.0, {215, 25, 28}}};

constexpr const char* kNoConditionLabel = "No condition";

// What the 6.3 document becomes once it carries a symbology: QGIS reads the categories to know
// what the style holds.
constexpr const char* kStoredCategories =
    "LayerConfiguration|Symbology|Labeling|Fields|Forms|AttributeTable";

int Mix(int a, int b, double t) {
  return static_cast<int>(std::lround(a + (b - a) * t));
}

// FNV-1a: a fixed, well-spread hash, the same on every machine.
uint32_t NameHash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (const char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// Hue 0-359, saturation and value 0-1.
Colour FromHSV(int hue, double saturation, double value) {
  const double c = value * saturation;
  const double x = c * (1 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1));
  const double m = value - c;
  double r = 0, g = 0, b = 0;
  switch (hue / 60) {
    case 0:
      std::tie(r, g, b) = std::tuple(c, x, 0.0);
      break;
    case 1:
      std::tie(r, g, b) = std::tuple(x, c, 0.0);
      break;
    case 2:
      std::tie(r, g, b) = std::tuple(0.0, c, x);
      break;
    case 3:
      std::tie(r, g, b) = std::tuple(0.0, x, c);
      break;
    case 4:
      std::tie(r, g, b) = std::tuple(x, 0.0, c);
      break;
    default:
      std::tie(r, g, b) = std::tuple(c, 0.0, x);
  }
  const auto channel = [m](double v) { return static_cast<int>(std::lround((v + m) * 255)); };
  return {channel(r), channel(g), channel(b)};
}

}  // namespace

ConditionScale::ConditionScale(const std::vector<ConditionLabel>& labels) {
  // The smallest raw value of each label, whichever rows it came from.
  std::map<std::string, std::optional<int64_t>, std::less<>> smallest;
  for (const ConditionLabel& found : labels) {
    auto [it, added] = smallest.emplace(found.label, found.raw);
    if (!added && found.raw && (!it->second || *found.raw < *it->second)) it->second = found.raw;
  }
  std::vector<std::pair<int64_t, std::string>> ranked;
  for (const auto& [label, raw] : smallest) {
    if (raw) ranked.emplace_back(*raw, label);
  }
  std::sort(ranked.begin(), ranked.end());
  for (size_t i = 0; i < ranked.size(); ++i) rank_.emplace(ranked[i].second, i);
  ranked_ = ranked.size();
}

std::vector<std::string> ConditionScale::Order(std::vector<std::string> labels) const {
  const auto key = [this](const std::string& label) {
    const auto it = rank_.find(label);
    return std::pair(it != rank_.end() ? it->second : ranked_, std::string_view(label));
  };
  std::sort(labels.begin(), labels.end(),
            [&key](const std::string& a, const std::string& b) { return key(a) < key(b); });
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

Colour ConditionScale::ColourOf(std::string_view label) const {
  const auto it = rank_.find(label);
  if (it == rank_.end()) return kUnrankedConditionColour;
  if (ranked_ < 2) return RampColour(0);
  return RampColour(static_cast<double>(it->second) / static_cast<double>(ranked_ - 1));
}

Colour RampColour(double position) {
  position = std::clamp(position, 0.0, 1.0);
  for (size_t i = 1; i < std::size(kRamp); ++i) {
    const auto& [to, high] = kRamp[i];
    if (position > to) continue;
    const auto& [from, low] = kRamp[i - 1];
    const double t = (position - from) / (to - from);
    return {Mix(low.r, high.r, t), Mix(low.g, high.g, t), Mix(low.b, high.b, t)};
  }
  return kRamp[std::size(kRamp) - 1].second;
}

Colour LayerColour(std::string_view layerName) {
  const uint32_t h = NameHash(layerName);
  // Saturation and value kept where a colour reads well on a white map and a grey basemap.
  return FromHSV(static_cast<int>(h % 360), 0.55 + static_cast<double>((h >> 9) % 20) / 100,
                 0.6 + static_cast<double>((h >> 17) % 20) / 100);
}

std::string PlainStyle(const qgisGeometryKind& kind, std::string_view viewName) {
  const SymbolKind symbol = SymbolKindOf(kind);
  XmlElement root{"qgis",
                  {{"styleCategories", "Symbology"}, {"version", "3.44.12-Solothurn"}},
                  {SingleSymbolRenderer(symbol, LayerColour(viewName)),
                   {"layerGeometryType", {}, {}, std::to_string(GeometryTypeNumber(symbol))}},
                  ""};
  return WriteXml(root);
}

std::string LayerViewStyle(const qgisLayer& layer, const qgisGeometryKind& kind,
                           const ConditionScale& scale, std::vector<std::string> labels) {
  const SymbolKind symbol = SymbolKindOf(kind);
  XmlElement renderer;
  if (labels.empty()) {
    renderer = SingleSymbolRenderer(symbol, LayerColour(layer.name));
  } else {
    std::vector<Category> categories;
    for (std::string& label : scale.Order(std::move(labels))) {
      const Colour colour = scale.ColourOf(label);
      categories.push_back({label, std::move(label), colour});
    }
    categories.push_back({"", kNoConditionLabel, kNoConditionColour});
    renderer = CategorisedRenderer(symbol, "condition_label", categories);
  }

  XmlElement root = layer.document;
  for (auto& [name, value] : root.attrs) {
    if (name == "styleCategories") value = kStoredCategories;
  }
  // Labels are ready to be switched on, and off until someone does.
  root.attrs.insert(root.attrs.begin() + 1, {"labelsEnabled", "0"});
  root.children.insert(root.children.begin(),
                       {std::move(renderer), FieldLabeling(symbol, "component_description")});
  // QGIS refuses a style whose symbols are for another geometry type instead of drawing nothing.
  root.children.push_back(
      {"layerGeometryType", {}, {}, std::to_string(GeometryTypeNumber(symbol))});
  return WriteXml(root);
}

}  // namespace korvel::layers
