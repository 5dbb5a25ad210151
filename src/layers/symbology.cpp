#include "layers/symbology.hpp"

#include <utility>

namespace korvel::layers {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// <Option type="Map"> with one QString option per property, as QGIS writes a symbol layer.
XmlElement OptionMap(const Options& options) {
  XmlElement map{"Option", {{"type", "Map"}}, {}, ""};
  for (const auto& [name, value] : options) {
    map.children.push_back(
        {"Option", {{"type", "QString"}, {"name", name}, {"value", value}}, {}, ""});
  }
  return map;
}

// A darker shade of the colour, for outlines that keep a pale fill visible.
Colour Darker(const Colour& c) {
  return {c.r * 3 / 4, c.g * 3 / 4, c.b * 3 / 4};
}

XmlElement SymbolLayer(SymbolKind kind, const Colour& colour) {
  switch (kind) {
    case SymbolKind::Marker:
      return {"layer",
              {{"class", "SimpleMarker"}, {"enabled", "1"}, {"locked", "0"}, {"pass", "0"}},
              {OptionMap({{"angle", "0"},
                          {"cap_style", "square"},
                          {"color", ColourText(colour)},
                          {"horizontal_anchor_point", "1"},
                          {"joinstyle", "bevel"},
                          {"name", "circle"},
                          {"offset", "0,0"},
                          {"offset_unit", "MM"},
                          {"outline_color", "50,50,50,255"},
                          {"outline_style", "solid"},
                          {"outline_width", "0.3"},
                          {"outline_width_unit", "MM"},
                          {"scale_method", "diameter"},
                          {"size", "3"},
                          {"size_unit", "MM"},
                          {"vertical_anchor_point", "1"}})},
              ""};
    case SymbolKind::Line:
      return {"layer",
              {{"class", "SimpleLine"}, {"enabled", "1"}, {"locked", "0"}, {"pass", "0"}},
              {OptionMap({{"capstyle", "round"},
                          {"draw_inside_polygon", "0"},
                          {"joinstyle", "round"},
                          {"line_color", ColourText(colour)},
                          {"line_style", "solid"},
                          {"line_width", "0.8"},
                          {"line_width_unit", "MM"},
                          {"offset", "0"},
                          {"offset_unit", "MM"},
                          {"use_custom_dash", "0"}})},
              ""};
    case SymbolKind::Fill:
      break;
  }
  return {"layer",
          {{"class", "SimpleFill"}, {"enabled", "1"}, {"locked", "0"}, {"pass", "0"}},
          {OptionMap({{"color", ColourText(colour, 170)},
                      {"joinstyle", "round"},
                      {"offset", "0,0"},
                      {"offset_unit", "MM"},
                      {"outline_color", ColourText(Darker(colour))},
                      {"outline_style", "solid"},
                      {"outline_width", "0.5"},
                      {"outline_width_unit", "MM"},
                      {"style", "solid"}})},
          ""};
}

const char* SymbolType(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Marker:
      return "marker";
    case SymbolKind::Line:
      return "line";
    case SymbolKind::Fill:
      break;
  }
  return "fill";
}

XmlElement Renderer(const std::string& type, Options attrs, std::vector<XmlElement> children) {
  attrs.insert(attrs.begin(), {"type", type});
  for (auto attr : Options{{"symbollevels", "0"},
                           {"forceraster", "0"},
                           {"enableorderby", "0"},
                           {"referencescale", "-1"}}) {
    attrs.push_back(std::move(attr));
  }
  children.push_back({"rotation", {}, {}, ""});
  children.push_back({"sizescale", {}, {}, ""});
  return {"renderer-v2", std::move(attrs), std::move(children), ""};
}

// The good-to-poor ramp as QGIS's gradient: what "Classify" uses if a user classifies again.
XmlElement SourceRamp() {
  std::string stops;
  for (const auto& [text, at] : {std::pair{"0.25", 0.25}, {"0.5", 0.5}, {"0.75", 0.75}}) {
    if (!stops.empty()) stops += ':';
    stops += std::string(text) + ";" + ColourText(RampColour(at));
  }
  return {"colorramp",
          {{"type", "gradient"}, {"name", "[source]"}},
          {OptionMap({{"color1", ColourText(RampColour(0))},
                      {"color2", ColourText(RampColour(1))},
                      {"discrete", "0"},
                      {"rampType", "gradient"},
                      {"stops", stops}})},
          ""};
}

}  // namespace

SymbolKind SymbolKindOf(const qgisGeometryKind& kind) {
  const std::string_view type = kind.geometryType;
  if (type == "POINT") return SymbolKind::Marker;
  if (type == "LINESTRING") return SymbolKind::Line;
  return SymbolKind::Fill;
}

int GeometryTypeNumber(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Marker:
      return 0;
    case SymbolKind::Line:
      return 1;
    case SymbolKind::Fill:
      break;
  }
  return 2;
}

std::string ColourText(const Colour& colour, int alpha) {
  return std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
         std::to_string(colour.b) + "," + std::to_string(alpha);
}

XmlElement Symbol(SymbolKind kind, const std::string& name, const Colour& colour) {
  return {"symbol",
          {{"type", SymbolType(kind)},
           {"name", name},
           {"alpha", "1"},
           {"clip_to_extent", "1"},
           {"force_rhr", "0"}},
          {SymbolLayer(kind, colour)},
          ""};
}

XmlElement CategorisedRenderer(SymbolKind kind, const std::string& attribute,
                               const std::vector<Category>& categories) {
  XmlElement list{"categories", {}, {}, ""};
  XmlElement symbols{"symbols", {}, {}, ""};
  for (size_t i = 0; i < categories.size(); ++i) {
    const std::string name = std::to_string(i);
    list.children.push_back({"category",
                             {{"value", categories[i].value},
                              {"symbol", name},
                              {"label", categories[i].label},
                              {"render", "true"}},
                             {},
                             ""});
    symbols.children.push_back(Symbol(kind, name, categories[i].colour));
  }
  XmlElement source{"source-symbol", {}, {Symbol(kind, "0", kNoConditionColour)}, ""};
  return Renderer("categorizedSymbol", {{"attr", attribute}},
                  {std::move(list), std::move(symbols), std::move(source), SourceRamp()});
}

XmlElement SingleSymbolRenderer(SymbolKind kind, const Colour& colour) {
  return Renderer("singleSymbol", {}, {{"symbols", {}, {Symbol(kind, "0", colour)}, ""}});
}

XmlElement FieldLabeling(SymbolKind kind, const std::string& field) {
  // Around a point, along a line, over a polygon's centre.
  const char* placement = kind == SymbolKind::Marker ? "0" : kind == SymbolKind::Line ? "2" : "1";
  XmlElement buffer{"text-buffer",
                    {{"bufferDraw", "1"},
                     {"bufferSize", "0.8"},
                     {"bufferSizeUnits", "MM"},
                     {"bufferColor", "255,255,255,255"},
                     {"bufferOpacity", "1"}},
                    {},
                    ""};
  XmlElement text{"text-style",
                  {{"fieldName", field},
                   {"isExpression", "0"},
                   {"fontSize", "8"},
                   {"fontSizeUnit", "Point"},
                   {"textColor", "50,50,50,255"},
                   {"textOpacity", "1"}},
                  {std::move(buffer)},
                  ""};
  // Shown from 1:5000 inwards: at a network's extent they would bury the map.
  XmlElement rendering{
      "rendering", {{"scaleVisibility", "1"}, {"scaleMin", "1"}, {"scaleMax", "5000"}}, {}, ""};
  XmlElement settings{"settings",
                      {{"calloutType", "simple"}},
                      {std::move(text),
                       {"placement", {{"placement", placement}, {"placementFlags", "10"}}, {}, ""},
                       std::move(rendering)},
                      ""};
  return {"labeling", {{"type", "simple"}}, {std::move(settings)}, ""};
}

}  // namespace korvel::layers
