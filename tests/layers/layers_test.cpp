#include "layers/layers.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "layers/slug.hpp"
#include "support/test_support.hpp"

namespace korvel::layers {
namespace {

using L = std::optional<std::string>;

classLabels Labels(L a, L b, L c, L d) {
  return classLabels{{std::move(a), std::move(b), std::move(c), std::move(d)}};
}

qgisConfig Asset(std::string id, classLabels labels) {
  return {"asset/" + std::move(id), "asset", "", std::move(labels), std::nullopt};
}
qgisConfig Component(std::string id, std::string parent) {
  return {"classification/" + std::move(id),
          "component",
          "asset/" + std::move(parent),
          {},
          std::nullopt};
}

using testing::CaptureStdout;

const std::string kNotice =
    "Naming collision detected, regenerating names with expanded hash lengths...\n";

TEST(Slug, EnglishRulesPinned) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"Water Mains", "water-mains"},
      {"Trunk & Branch", "trunk-and-branch"},
      {"O'Brien St", "obrien-st"},
      {"Joe\xe2\x80\x99s \"Yard\"", "joes-yard"},
      {"a__b", "a__b"},
      {"a--b", "a-b"},
      {"a \xe2\x80\x94 b", "a-b"},  // em dash
      {"Info@Council", "infoatcouncil"},
      {"  --Café Crème_  ", "cafe-creme"},
      {"Straße Łódź Øresund Æble", "strasse-lodz-oresund-aeble"},
      {"Thành phố Hồ Chí Minh", "thanh-pho-ho-chi-minh"},
      {"---", ""},
      {"()", ""},
      {"日本 Pipe", "pipe"},  // no transliteration: dropped
      {"100% PVC/uPVC", "100-pvc-upvc"},
  };
  for (const auto& c : cases) EXPECT_EQ(Slugify(c.in), c.want) << c.in;
}

TEST(LayerHash, JSONOfTheFourLabels) {
  EXPECT_EQ(Labels(std::nullopt, std::nullopt, std::nullopt, std::nullopt).Hash().value(),
            "38b433f90cec6f38b3e9ca2fec291841ec6e0133e36c2f9ae5ddd1b775761788");
  EXPECT_EQ(Labels("Water", "Pipe", std::nullopt, std::nullopt).Hash().value(),
            "dbf45cfa033a3d6fe0c3012aa5f39e6b2ebefb72b88a0b61547e680b0d0a9057");
  // An empty label is not a null one.
  EXPECT_EQ(Labels("Water", "Pipe", "", std::nullopt).Hash().value(),
            "2cf48522549768a3b44aea3aaeafd69373cf2f97b58d4f942b98bf2be4b71bb3");
}

TEST(LayerNames, UniqueBasesNeedNoHash) {
  std::vector<qgisConfig> configs = {
      Asset("a", Labels("Water Mains", "Pipe", std::nullopt, "Trunk & Branch")),
      Asset("b", Labels("Water", "Pipe", std::nullopt, std::nullopt))};
  CaptureStdout out;
  auto layers = BuildQGISLayers(configs);
  ASSERT_TRUE(layers) << layers.error().message();
  std::set<std::string> names;
  for (const auto& l : *layers) names.insert(l.name);
  EXPECT_EQ(names, (std::set<std::string>{"water_mains_pipe_none_trunk_and_branch",
                                          "water_pipe_none_none"}));
  EXPECT_EQ(out.str(), "");
}

TEST(LayerNames, SharedBasesGetTheirOwnHashes) {
  CaptureStdout out;
  auto layers = BuildQGISLayers({Asset("a", Labels("Water", "Pipe", std::nullopt, std::nullopt)),
                                 Asset("b", Labels("Water", "Pipe", "", std::nullopt))});
  ASSERT_TRUE(layers);
  std::map<std::string, std::string> byFilter;
  for (const auto& l : *layers) byFilter[l.filterConfigID] = l.name;
  EXPECT_EQ(byFilter["asset/a"], "water_pipe_none_none_dbf4");
  EXPECT_EQ(byFilter["asset/b"], "water_pipe_none_none_2cf4");
  EXPECT_EQ(out.str(), "");
}

TEST(LayerNames, CollidingHashesGrowTogether) {
  // These two share their base and the first four characters of their hashes.
  const classLabels a = Labels("Water", "Pipe", std::nullopt, "Trunk" + std::string(8, '!'));
  const classLabels b = Labels("Water", "Pipe", std::nullopt, "Trunk" + std::string(202, '!'));
  CaptureStdout out;
  auto layers = BuildQGISLayers(
      {Asset("a", a), Asset("b", b), Asset("c", Labels("Water", "Pipe", std::nullopt, "Trunk"))});
  ASSERT_TRUE(layers) << layers.error().message();
  std::map<std::string, std::string> byFilter;
  for (const auto& l : *layers) byFilter[l.filterConfigID] = l.name;
  EXPECT_EQ(byFilter["asset/a"], "water_pipe_none_trunk_e622ea97");
  EXPECT_EQ(byFilter["asset/b"], "water_pipe_none_trunk_e6229107");
  EXPECT_EQ(byFilter["asset/c"].size(), std::string("water_pipe_none_trunk_").size() + 4);
  EXPECT_EQ(out.str(), kNotice);
}

TEST(LayerNames, LongBasesAreCutToFitTheViewNames) {
  const std::string longLabel(130, 'x');
  CaptureStdout out;
  auto layers =
      BuildQGISLayers({Asset("a", Labels(longLabel, std::nullopt, std::nullopt, std::nullopt))});
  ASSERT_TRUE(layers);
  const std::string& name = (*layers)[0].name;
  EXPECT_EQ(name.size(), 122u);
  const std::string hash =
      Labels(longLabel, std::nullopt, std::nullopt, std::nullopt).Hash().value();
  EXPECT_EQ(name, std::string(117, 'x') + "_" + hash.substr(0, 4));
}

TEST(LayerNames, CollisionThatNoHashCanResolveIsAnError) {
  std::vector<qgisLayer> layers(2);
  layers[0].classification = layers[1].classification =
      Labels("Same", std::nullopt, std::nullopt, std::nullopt);
  CaptureStdout out;
  auto st = assignQGISLayerNames(layers, kMaxViewNameLength);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with(
      "cannot generate unique QGIS layer name \"same_none_none_none_"));
  EXPECT_TRUE(st.error().message().ends_with("\": collision remains with a 16-character hash"));
}

TEST(LayerGrouping, ComponentsJoinTheirAssetsLayer) {
  CaptureStdout out;
  const classLabels water = Labels("Water", "Pipe", std::nullopt, std::nullopt);
  auto layers = BuildQGISLayers({Component("v2", "a2"), Component("v1", "a1"), Asset("a2", water),
                                 Asset("a1", water),
                                 qgisConfig{"other/1", "register", "", water, std::nullopt}});
  ASSERT_TRUE(layers) << layers.error().message();
  ASSERT_EQ(layers->size(), 1u);
  const qgisLayer& layer = (*layers)[0];
  EXPECT_EQ(layer.filterConfigID, "asset/a2");  // the greater id of the two assets
  std::vector<std::string> ids;
  for (const auto& c : layer.configs) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"asset/a2", "classification/v1", "classification/v2"}));
  EXPECT_FALSE(layer.qml.empty());

  auto missing = BuildQGISLayers({Component("v1", "nowhere")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "QGIS component configuration \"classification/v1\" has no asset configuration "
            "\"asset/nowhere\"");
  EXPECT_TRUE(BuildQGISLayers({})->empty());
}

TEST(LayerGrouping, BadFormNamesTheLayer) {
  CaptureStdout out;
  qgisConfig asset = Asset("a", Labels("Water", std::nullopt, std::nullopt, std::nullopt));
  asset.form = "[";
  auto layers = BuildQGISLayers({asset});
  ASSERT_FALSE(layers);
  EXPECT_TRUE(layers.error().message().starts_with(
      "could not build QML for water_none_none_none: configuration \"asset/a\": "));
}

}  // namespace
}  // namespace korvel::layers
