// The generated data sets: exact sizes, the same bytes for the same seed, the variety they
// promise, and validity checked with the program's own readers and publishing rules (every
// component's asset and shape there when it is written, every configuration known, custom data
// and component details accepted, warnings as counted).

#include "fake_service/dataset.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/json_scan.hpp"
#include "pull/pull.hpp"
#include "records/component_values.hpp"
#include "records/config_records.hpp"
#include "records/labels.hpp"
#include "support/whole_answer.hpp"

namespace korvel::testing {
namespace {

// A record's top-level members as column values, read the way the raw import reads them.
using Fields = std::map<std::string, pull::SyncRawValue, std::less<>>;

std::string Text(const Fields& f, std::string_view key) {
  const auto it = f.find(key);
  if (it == f.end()) return "";
  const auto* s = std::get_if<std::string>(&it->second);
  return s != nullptr ? *s : "";
}
bool IsNull(const Fields& f, std::string_view key) {
  const auto it = f.find(key);
  return it == f.end() || std::holds_alternative<std::monostate>(it->second);
}

struct Block {
  std::vector<Fields> live;
  std::vector<std::string> deleted;
};
struct Pull {
  int64_t timestamp = 0;
  std::map<std::string, Block, std::less<>> blocks;
};

Pull ReadPull(const std::string& body, int64_t checkpoint = 0) {
  auto response = testing::parseSyncPullResponse(body, checkpoint);
  EXPECT_TRUE(response) << response.error().message();
  Pull pull;
  if (!response) return pull;
  pull.timestamp = response->Timestamp;
  for (const auto& [type, text] : response->Changes) {
    if (text == "null") continue;
    auto block = testing::decodeSyncChangeBlock(text);
    EXPECT_TRUE(block) << type << ": " << block.error().message();
    if (!block) continue;
    Block& out = pull.blocks[type];
    out.deleted = block->deleted;
    for (const auto& record : block->live) {
      Fields fields;
      const Status st =
          json::ParseObject(record.json, [&](std::string_view key, const json::Value& v) -> Status {
            auto value = pull::parseSyncRawValue(v.text, key);
            if (!value)
              return Wrapf("record " + record.id + " " + std::string(key) + ": ", value.error());
            fields[std::string(key)] = std::move(*value);
            return {};
          });
      EXPECT_TRUE(st) << st.error().message();
      out.live.push_back(std::move(fields));
    }
  }
  return pull;
}

// Each stored classification's label maps, as publishing builds them.
struct Labels {
  records::LabelMap labels;
  records::OptionLabelMap options;
};

std::map<std::string, Labels> ReadConfigurations(const std::string& body) {
  auto list = records::parseSyncClassifications(body);
  EXPECT_TRUE(list) << list.error().message();
  std::map<std::string, Labels> out;
  if (!list) return out;
  for (const auto& c : *list) {
    const std::string_view form = c.Field("attribute_form");
    auto labels = records::BuildUniqueFormLabels(form);
    auto options = records::BuildFormOptionLabels(form);
    EXPECT_TRUE(labels && options) << c.configID;
    EXPECT_TRUE(out.emplace(c.configID, Labels{labels ? labels->labels : records::LabelMap{},
                                               options ? *options : records::OptionLabelMap{}})
                    .second)
        << "two configurations " << c.configID;
  }
  return out;
}

// The published tables in miniature. Apply publishes a pull in the order publishing does and
// fails the test where publishing would fail.
struct Mirror {
  std::set<std::string> assets;
  std::map<std::string, std::string> components;  // id -> asset id
  std::set<std::string> shapes;
  int64_t unknownOptionValues = 0;

  void Apply(const Pull& pull, const std::map<std::string, Labels>& configs) {
    unknownOptionValues = 0;
    const Block none;
    const Block& originals = pull.blocks.contains("originals") ? pull.blocks.at("originals") : none;
    const Block& shapeBlock = pull.blocks.contains("shapes") ? pull.blocks.at("shapes") : none;
    const std::set<std::string> deletedShapes(shapeBlock.deleted.begin(), shapeBlock.deleted.end());
    std::set<std::string> batchAssets;
    for (const Fields& r : originals.live) {
      if (Text(r, "kind") == "asset") batchAssets.insert(Text(r, "id"));
    }
    for (const Fields& s : shapeBlock.live) {
      const std::string wkt = Text(s, "shape_wkt");
      ASSERT_FALSE(wkt.empty()) << Text(s, "id");
      EXPECT_EQ(wkt.find(" M "), std::string::npos) << wkt;
      EXPECT_TRUE(assets.contains(Text(s, "asset_id")) || batchAssets.contains(Text(s, "asset_id")))
          << Text(s, "id");
      shapes.insert(Text(s, "id"));
    }
    for (const std::string kind : {"asset", "component"}) {
      for (const Fields& r : originals.live) {
        if (Text(r, "kind") != kind) continue;
        const std::string id = Text(r, "id");
        const auto config = configs.find(Text(r, "config_id"));
        ASSERT_NE(config, configs.end())
            << kind << " " << id << " has configuration " << Text(r, "config_id");
        auto custom = records::RelabelCustomData(Text(r, "data"), config->second.labels,
                                                 config->second.options);
        ASSERT_TRUE(custom) << id << ": " << custom.error().message();
        unknownOptionValues += static_cast<int64_t>(custom->warnings.size());
        if (kind == "asset") {
          assets.insert(id);
          continue;
        }
        const std::string parent = Text(r, "parent_id");
        ASSERT_TRUE(assets.contains(parent))
            << "component " << id << " references missing asset " << parent;
        const std::string shape = Text(r, "shape_id");
        if (!shape.empty() && !deletedShapes.contains(shape)) {
          ASSERT_TRUE(shapes.contains(shape))
              << "component " << id << " references missing shape " << shape;
        }
        records::syncPublishRecord record{
            id, parent, Text(r, "config_id"), Text(r, "description"), Text(r, "data"), shape};
        auto values = records::componentPublishValues(custom->json, false, record, {});
        ASSERT_TRUE(values) << id << ": " << values.error().message();
        components[id] = parent;
      }
    }
    for (const std::string& id : originals.deleted) {
      std::erase_if(components, [&](const auto& c) { return c.first == id || c.second == id; });
      assets.erase(id);
    }
    for (const std::string& id : shapeBlock.deleted) shapes.erase(id);
  }
};

int64_t LiveRecords(const Pull& pull) {
  int64_t n = 0;
  for (const auto& [type, block] : pull.blocks) n += static_cast<int64_t>(block.live.size());
  return n;
}

TEST(Dataset, PullsPublishWithoutFailureAndAsCounted) {
  for (const uint64_t seed : {1u, 42u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Dataset dataset({.records = 3000, .seed = seed, .faults = {}});
    const auto configs = ReadConfigurations(dataset.ConfigList());
    DatasetPullFacts firstFacts;
    DatasetPullFacts secondFacts;
    const Pull first = ReadPull(dataset.FirstPull(&firstFacts));
    const Pull second = ReadPull(dataset.SecondPull(&secondFacts), dataset.FirstTimestamp());
    EXPECT_EQ(first.timestamp, dataset.FirstTimestamp());
    EXPECT_GT(second.timestamp, first.timestamp);
    EXPECT_EQ(LiveRecords(first), 3000);
    EXPECT_EQ(firstFacts.liveRecords, 3000);
    EXPECT_EQ(LiveRecords(second), secondFacts.liveRecords);
    EXPECT_GT(secondFacts.deletedRecords, 0);

    Mirror mirror;
    mirror.Apply(first, configs);
    EXPECT_EQ(mirror.unknownOptionValues, firstFacts.unknownOptionValues);
    EXPECT_EQ(static_cast<int64_t>(mirror.assets.size()), firstFacts.publishedAfter.assets);
    EXPECT_EQ(static_cast<int64_t>(mirror.components.size()), firstFacts.publishedAfter.components);
    EXPECT_EQ(static_cast<int64_t>(mirror.shapes.size()), firstFacts.publishedAfter.shapes);

    // The second pull only changes and deletes what the first brought, and adds new groups.
    const auto before = mirror;
    for (const auto& [type, block] : second.blocks) {
      for (const std::string& id : block.deleted) {
        EXPECT_TRUE(before.assets.contains(id) || before.components.contains(id) ||
                    before.shapes.contains(id))
            << id;
      }
    }
    mirror.Apply(second, configs);
    EXPECT_EQ(mirror.unknownOptionValues, secondFacts.unknownOptionValues);
    EXPECT_EQ(static_cast<int64_t>(mirror.assets.size()), secondFacts.publishedAfter.assets);
    EXPECT_EQ(static_cast<int64_t>(mirror.components.size()),
              secondFacts.publishedAfter.components);
    EXPECT_EQ(static_cast<int64_t>(mirror.shapes.size()), secondFacts.publishedAfter.shapes);
    EXPECT_LT(mirror.assets.size(), before.assets.size() + 100);
    int64_t typed = 0;
    for (const auto& [type, n] : secondFacts.publishedAfter.shapesByType) typed += n;
    EXPECT_EQ(typed, secondFacts.publishedAfter.shapes);
  }
}

TEST(Dataset, SameSeedSameBytesAndExactSizes) {
  const Dataset a({.records = 500, .seed = 9, .faults = {}});
  const Dataset b({.records = 500, .seed = 9, .faults = {}});
  EXPECT_EQ(a.FirstPull(), b.FirstPull());
  EXPECT_EQ(a.SecondPull(), b.SecondPull());
  EXPECT_EQ(a.ConfigList(), b.ConfigList());
  EXPECT_NE(a.FirstPull(), Dataset({.records = 500, .seed = 10, .faults = {}}).FirstPull());
  for (const int64_t records : {0, 1, 2, 3, 17, 1001}) {
    const Pull pull = ReadPull(Dataset({.records = records, .seed = 3, .faults = {}}).FirstPull());
    EXPECT_EQ(LiveRecords(pull), records);
  }
}

TEST(Dataset, HoldsTheVarietyPublishingMustHandle) {
  const Dataset dataset({.records = 5000, .seed = 5, .faults = {}});
  DatasetPullFacts facts;
  const std::string body = dataset.FirstPull(&facts);
  const Pull pull = ReadPull(body);

  // The tag before the first parenthesis: keyword, dimension word, letter case, spacing.
  std::set<std::string> tags;
  for (const Fields& s : pull.blocks.at("shapes").live) {
    const std::string wkt = Text(s, "shape_wkt");
    tags.insert(wkt.substr(0, wkt.find('(')));
  }
  auto any = [&](auto predicate) { return std::ranges::any_of(tags, predicate); };
  for (const std::string tag :
       {"POINT ", "LINESTRING ", "POLYGON ", "MULTIPOINT ", "MULTILINESTRING ", "MULTIPOLYGON ",
        "GEOMETRYCOLLECTION ", "POINT Z ", "POLYGON ZM ", "point "}) {
    EXPECT_TRUE(tags.contains(tag)) << tag;
  }
  EXPECT_TRUE(any([](const std::string& t) { return t.ends_with(" z "); }));
  EXPECT_TRUE(any([](const std::string& t) { return t.find("  ") != std::string::npos; }));
  EXPECT_GT(facts.repairedShapes, 0);
  EXPECT_EQ(facts.publishedAfter.shapesByType.size(), 7u);
  EXPECT_GT(facts.unknownOptionValues, 0);

  int emptyShape = 0;
  int nullShape = 0;
  for (const Fields& r : pull.blocks.at("originals").live) {
    if (Text(r, "kind") != "component") continue;
    emptyShape += !IsNull(r, "shape_id") && Text(r, "shape_id").empty() ? 1 : 0;
    nullShape += IsNull(r, "shape_id") ? 1 : 0;
  }
  EXPECT_GT(emptyShape, 0);
  EXPECT_GT(nullShape, 0);
  EXPECT_NE(body.find(R"( O'Brien \"[north]\"; \u00fc")"), std::string::npos)
      << "a hostile identifier";

  // Colliding labels, shared forms, a component configuration with its asset's config_id.
  auto list = records::parseSyncClassifications(dataset.ConfigList());
  ASSERT_TRUE(list);
  std::set<std::string> colliding;
  std::map<std::string, int> formUses;
  std::set<std::string> sources;
  bool sharedConfigId = false;
  for (const auto& c : *list) {
    auto labels = records::BuildUniqueFormLabels(c.Field("attribute_form"));
    ASSERT_TRUE(labels);
    auto formId = pull::parseSyncRawValue(c.Field("attribute_form_id"), "attribute_form_id");
    ASSERT_TRUE(formId);
    const std::string form = std::get<std::string>(*formId);
    if (!labels->numbered.empty()) colliding.insert(form);
    if (!form.empty()) ++formUses[form];
    sharedConfigId |= !sources.insert(c.sourceConfigID).second;
  }
  EXPECT_EQ(static_cast<int>(colliding.size()), Dataset::CollidingForms());
  EXPECT_GE(colliding.size(), 2u);
  EXPECT_GE(formUses["form-pipe"], 2);
  EXPECT_GE(formUses["form-component"], 5);
  EXPECT_TRUE(sharedConfigId);
}

TEST(Dataset, FaultsBreakWhatTheySay) {
  struct Case {
    DatasetFault fault;
    std::string want;  // where the fault shows
  };
  const Case cases[] = {
      {DatasetFault::ComponentWithoutAsset, R"("parent_id":"fault-missing-asset")"},
      {DatasetFault::ComponentWithMissingShape, R"("shape_id":"fault-missing-shape")"},
      {DatasetFault::UnreadableWkt, R"("shape_wkt":"POLYGON ((1 2, 3")"},
      {DatasetFault::MOnlyWkt, R"x("shape_wkt":"POINT M (1 2 3)")x"},
      {DatasetFault::StringCreatedAt, R"("created_at":"1700000000000")"},
      {DatasetFault::UnknownConfiguration, R"("config_id":"asset/retired-configuration")"},
  };
  for (const Case& c : cases) {
    DatasetPullFacts facts;
    const std::string body =
        Dataset({.records = 20, .seed = 1, .faults = {c.fault}}).FirstPull(&facts);
    EXPECT_NE(body.find(c.want), std::string::npos) << c.want;
    EXPECT_EQ(facts.liveRecords, 21) << c.want;
    EXPECT_TRUE(testing::parseSyncPullResponse(body, 0)) << c.want;
  }
  const std::string noId =
      Dataset({.records = 20, .seed = 1, .faults = {DatasetFault::RecordWithoutId}}).FirstPull();
  auto response = testing::parseSyncPullResponse(noId, 0);
  ASSERT_TRUE(response);
  auto block = testing::decodeSyncChangeBlock(response->Changes.at("originals"));
  ASSERT_FALSE(block);
  EXPECT_EQ(block.error().message(), "live record is missing a non-empty string id");
}

}  // namespace
}  // namespace korvel::testing
