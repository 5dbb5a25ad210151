#include "layers/style.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "support/test_support.hpp"

namespace korvel::layers {
namespace {

const std::string kGolden =
    std::string(KORVEL_TESTS_DIR) + "/layers/testdata/condition_line_style.qml";

qgisLayer WaterPipe() {
  auto layers =
      BuildQGISLayers({{"asset/1",
                        "asset",
                        "",
                        {{"Water", "Pipe", std::nullopt, std::nullopt}},
                        R"({"attributes":[{"field_uid":"a","label":"Pipe Material"}]})"}});
  EXPECT_TRUE(layers);
  return layers->front();
}

const ConditionScale& FiveGrades() {
  static const ConditionScale scale({{"Poor", 4},
                                     {"Very good", 1},
                                     {"Fair", 3},
                                     {"Good", 2},
                                     {"Very poor", 5},
                                     {"Good", 7},  // the smallest raw value of a label counts
                                     {"Odd \"<x>\" & 'y'", std::nullopt}});
  return scale;
}

// The text between `from` and the end of the element that starts there, end tag included.
std::string Cut(std::string text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  EXPECT_NE(start, std::string::npos) << from;
  if (start == std::string::npos) return text;
  const size_t end = text.find(to, start);
  EXPECT_NE(end, std::string::npos) << to;
  return text.erase(start, end + to.size() - start);
}

struct Category {
  std::string value, label, colour;
};

// The categories of a categorised renderer with the colour of each one's symbol, in order.
std::vector<Category> Categories(const std::string& qml, const std::string& colourOption) {
  std::vector<Category> out;
  const std::regex category(R"re(<category value="([^"]*)" symbol="(\d+)" label="([^"]*)")re");
  for (std::sregex_iterator it(qml.begin(), qml.end(), category), end; it != end; ++it) {
    const size_t at = qml.find("name=\"" + (*it)[2].str() + "\"", qml.find("<symbols>"));
    const std::string option = "name=\"" + colourOption + "\" value=\"";
    const size_t colour = qml.find(option, at) + option.size();
    out.push_back({(*it)[1], (*it)[3], qml.substr(colour, qml.find('"', colour) - colour)});
  }
  return out;
}

TEST(StoredStyle, IsTheLayerDocumentWithASymbologyAdded) {
  const qgisLayer layer = WaterPipe();
  for (const qgisGeometryKind& kind : qgisGeometryKinds) {
    for (const std::vector<std::string>& labels :
         {std::vector<std::string>{}, std::vector<std::string>{"Fair", "Very good"}}) {
      const std::string qml = LayerViewStyle(layer, kind, FiveGrades(), labels);
      std::string stripped = Cut(qml, "\n <renderer-v2 ", "\n </renderer-v2>");
      stripped = Cut(stripped, "\n <labeling ", "\n </labeling>");
      stripped = Cut(stripped, "\n <layerGeometryType>", "</layerGeometryType>");
      const std::string stored =
          "<qgis styleCategories=\"LayerConfiguration|Symbology|Labeling|Fields|Forms|"
          "AttributeTable\" labelsEnabled=\"0\" ";
      ASSERT_TRUE(stripped.starts_with(stored)) << stripped.substr(0, 200);
      stripped.replace(0, stored.size(),
                       "<qgis styleCategories=\"LayerConfiguration|Fields|Forms|AttributeTable\" ");
      EXPECT_EQ(stripped, layer.qml) << kind.suffix;
    }
  }
}

TEST(StoredStyle, ConditionsGiveCategoriesGoodToPoorAndTheRestOneColourPerLayer) {
  struct Case {
    const qgisGeometryKind& kind;
    std::string symbol, colourOption, geometryType;
  };
  const Case cases[] = {{qgisGeometryKinds[0], "marker", "color", "0"},
                        {qgisGeometryKinds[1], "line", "line_color", "1"},
                        {qgisGeometryKinds[2], "fill", "color", "2"}};
  const qgisLayer layer = WaterPipe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.suffix);
    const std::string qml = LayerViewStyle(layer, c.kind, FiveGrades(),
                                           {"Very poor", "Odd \"<x>\" & 'y'", "Good", "Very poor"});
    EXPECT_NE(qml.find(R"(<renderer-v2 type="categorizedSymbol" attr="condition_label" )"),
              std::string::npos);
    // Ranked by the smallest raw value: Good is the second of five, on the ramp a quarter in;
    // a label without a raw value comes after the ranked ones, in a neutral colour.
    const std::string fillAlpha = c.symbol == "fill" ? "170" : "255";
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Good", "166,217,106," + fillAlpha},
        {"Very poor", "215,25,28," + fillAlpha},
        {"Odd &#34;&lt;x&gt;&#34; &amp; &#39;y&#39;", "128,100,162," + fillAlpha},
        {"", "150,150,150," + fillAlpha}};
    const auto got = Categories(qml, c.colourOption);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].value, want[i].first);
      EXPECT_EQ(got[i].label, want[i].first.empty() ? "No condition" : want[i].first);
      EXPECT_EQ(got[i].colour, want[i].second) << got[i].label;
    }
    EXPECT_NE(qml.find("<symbol type=\"" + c.symbol + "\" name=\"0\""), std::string::npos);
    EXPECT_NE(qml.find("<layerGeometryType>" + c.geometryType + "</layerGeometryType>"),
              std::string::npos);
    // The label is ready and switched off.
    EXPECT_NE(qml.find(R"(<text-style fieldName="component_description" isExpression="0")"),
              std::string::npos);

    // Without conditions: one symbol in the layer's colour, the same for each kind.
    const std::string single = LayerViewStyle(layer, c.kind, FiveGrades(), {});
    EXPECT_NE(single.find(R"(<renderer-v2 type="singleSymbol" )"), std::string::npos);
    const Colour colour = LayerColour(layer.name);
    const std::string text = std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
                             std::to_string(colour.b) + "," + fillAlpha;
    EXPECT_NE(single.find("name=\"" + c.colourOption + "\" value=\"" + text + "\""),
              std::string::npos)
        << text;
    EXPECT_EQ(single.find("<categories>"), std::string::npos);
  }
}

TEST(StoredStyle, ALineViewCategorisedByConditionAgainstGoldenDocument) {
  const std::string qml =
      LayerViewStyle(WaterPipe(), qgisGeometryKinds[1], FiveGrades(), {"Poor", "Very good"});
  if (std::getenv("KORVEL_UPDATE_GOLDEN") != nullptr) testing::WriteFile(kGolden, qml);
  EXPECT_EQ(qml, testing::ReadFile(kGolden));
}

TEST(ConditionScale, RanksByTheSmallestRawValueThenByName) {
  struct Case {
    std::vector<ConditionLabel> found;
    std::vector<std::string> labels;
    std::vector<std::string> order;
    std::vector<Colour> colours;
  };
  const Colour green = RampColour(0), yellow = RampColour(0.5), red = RampColour(1);
  const Case cases[] = {
      // Ties on the raw value go by name; duplicates collapse; unknown labels go last.
      {{{"b", 2}, {"a", 2}, {"c", 1}},
       {"b", "zz", "a", "c", "b"},
       {"c", "a", "b", "zz"},
       {green, yellow, red, kUnrankedConditionColour}},
      // One label alone is good; labels without raw values are neutral, by name.
      {{{"only", 9}, {"y", std::nullopt}, {"x", std::nullopt}},
       {"y", "only", "x"},
       {"only", "x", "y"},
       {green, kUnrankedConditionColour, kUnrankedConditionColour}},
      // A label seen without a raw value and then with one is ranked by that one.
      {{{"a", std::nullopt}, {"a", 3}, {"b", 1}}, {"a", "b"}, {"b", "a"}, {green, red}},
      {{}, {"q"}, {"q"}, {kUnrankedConditionColour}},
  };
  for (const Case& c : cases) {
    const ConditionScale scale(c.found);
    const std::vector<std::string> order = scale.Order(c.labels);
    EXPECT_EQ(order, c.order);
    for (size_t i = 0; i < order.size() && i < c.colours.size(); ++i) {
      EXPECT_EQ(scale.ColourOf(order[i]), c.colours[i]) << order[i];
    }
  }
}

TEST(Colours, RampStopsAndLayerColoursAreFixed) {
  EXPECT_EQ(RampColour(0), (Colour{26, 150, 65}));
  EXPECT_EQ(RampColour(0.5), (Colour{230, 194, 41}));
  EXPECT_EQ(RampColour(1), (Colour{215, 25, 28}));
  EXPECT_EQ(RampColour(0.125), (Colour{96, 184, 86}));  // halfway between two stops

  // Pinned: a layer keeps its colour from one version and machine to the next.
  EXPECT_EQ(LayerColour("water_pipe_none_none"), (Colour{163, 129, 42}));
  EXPECT_EQ(LayerColour("road_sign_none_none"), LayerColour("road_sign_none_none"));
  EXPECT_NE(LayerColour("road_sign_none_none"), LayerColour("road_signs_none_none"));
  for (const char* name : {"", "a", "tree_street_none_none", "ü_none_none_none"}) {
    const Colour c = LayerColour(name);
    const int high = std::max({c.r, c.g, c.b}), low = std::min({c.r, c.g, c.b});
    // Neither washed out nor near black: value 0.6-0.8, saturation 0.55-0.75.
    EXPECT_GE(high, 150) << name;
    EXPECT_LE(high, 205) << name;
    EXPECT_GE(high - low, high * 54 / 100) << name;
  }
}

// The component views and the search view belong to no layer: one symbol of their kind, in the
// colour their name fixes, for the geometry type QGIS checks the style against.
TEST(StoredStyle, AViewOfNoLayerGetsOnePlainSymbolOfItsKind) {
  struct Case {
    const qgisGeometryKind& kind;
    std::string name, symbol, geometryType;
  };
  const Case cases[] = {
      {qgisGeometryKinds[0], "pozi.search", "type=\"marker\"", "0"},
      {qgisGeometryKinds[1], "korvel_asset_components_line", "type=\"line\"", "1"},
      {qgisGeometryKinds[2], "korvel_asset_components_polygon", "type=\"fill\"", "2"},
  };
  for (const Case& c : cases) {
    const std::string qml = PlainStyle(c.kind, c.name);
    EXPECT_TRUE(qml.starts_with("<qgis styleCategories=\"Symbology\" ")) << qml;
    EXPECT_NE(qml.find("<renderer-v2 type=\"singleSymbol\""), std::string::npos) << qml;
    EXPECT_NE(qml.find(c.symbol), std::string::npos) << c.name;
    EXPECT_NE(qml.find("<layerGeometryType>" + c.geometryType + "</layerGeometryType>"),
              std::string::npos)
        << c.name;
    const Colour colour = LayerColour(c.name);
    EXPECT_NE(qml.find("\"" + std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
                       std::to_string(colour.b) + ","),
              std::string::npos)
        << c.name;
    EXPECT_EQ(PlainStyle(c.kind, c.name), qml);
  }
}

}  // namespace
}  // namespace korvel::layers
