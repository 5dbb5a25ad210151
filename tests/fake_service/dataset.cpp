/*
 * Builds the synthetic sync data that the fake service hands out, and wires it into FakeService.
 * The Dataset constructor draws groups (an asset, its components and their shapes) from a seed and
 * trims them so the first pull holds the asked-for record count, keeping one plan per group.
 * FirstPull and SecondPull redraw each group from the seed and its index, apply its plan, write
 * the JSON bodies through RecordWriter and count what stays published into DatasetPullFacts.
 * ServeDataset renders the bodies once and registers handlers that pick a body by the request's
 * token and its last_pulled_at.
 */
#include "fake_service/dataset.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "fake_service/dataset_configs.hpp"
#include "fake_service/dataset_records.hpp"
#include "fake_service/fake_service.hpp"

namespace korvel::testing {

using namespace dataset;

namespace {

// What the second pull does with a group of the first.
enum class Change {
  None,
  DeleteGroup,
  UpdateAsset,
  UpdateAssetAndShape,
  DeleteLastComponent,
  UpdateComponents
};

// Draws from its own stream keyed by seed and group index, so a group gets the same change on
// every call. Out of 1000 it picks: below 20 delete the group; below 80 update the asset, and also
// its shape when the group has one and Chance(500) holds; below 110 drop the last component; below
// 140 rewrite the components. For example, r = 95 on a group with no components gives None.
Change SecondPullChange(const Group& g) {
  Rng rng(g.seed, kSecondPullStream, static_cast<uint64_t>(g.index));
  const int64_t r = rng.Below(1000);
  if (r < 20) return Change::DeleteGroup;
  if (r < 80)
    return g.assetShape && rng.Chance(500) ? Change::UpdateAssetAndShape : Change::UpdateAsset;
  if (r < 110) return g.components > 0 ? Change::DeleteLastComponent : Change::None;
  if (r < 140) return g.components > 0 ? Change::UpdateComponents : Change::None;
  return Change::None;
}

// Adds what a group leaves published: its asset, its first `components` components and their
// shapes, the asset shape in `assetShapeVersion`.
void CountPublished(const Group& g, int components, int assetShapeVersion, DatasetPublished& out) {
  out.assets += 1;
  out.components += components;
  auto shape = [&](int slot, int version) {
    out.shapes += 1;
    out.shapesByType[std::string(PublishedType(ShapeKindOf(g, slot, version)))] += 1;
  };
  // Slot 0 is the asset's shape and slot i + 1 is component i's shape; component shapes are always
  // counted at version 0.
  if (g.assetShape) shape(0, assetShapeVersion);
  for (int i = 0; i < components; ++i) {
    if (g.componentShape[i]) shape(i + 1, 0);
  }
}

// Appends elements to a JSON array, separating them; the array opens and closes with it.
class ArrayWriter {
 public:
  // Writes '[' when built and ']' when destroyed, so the enclosing scope decides where the array
  // closes.
  explicit ArrayWriter(std::string& out) : out_(out) { out_ += '['; }
  ~ArrayWriter() { out_ += ']'; }
  ArrayWriter(const ArrayWriter&) = delete;
  ArrayWriter& operator=(const ArrayWriter&) = delete;

  // The caller appends one element to the returned string. Only calls after the first add a comma,
  // so three calls give [a,b,c] and no call gives [].
  std::string& Next() {
    if (count_++ > 0) out_ += ',';
    return out_;
  }
  int64_t Count() const { return count_; }

 private:
  std::string& out_;
  int64_t count_ = 0;
};

// The body of a pull: each member of "changes" written by a function of its own.
using ArrayFill = std::function<void(ArrayWriter&)>;
struct BlockFill {
  ArrayFill created, updated, deleted;
};

// Writes "type":{"created":[…],"updated":[…],"deleted":[…]}. Created and updated elements add to
// live, and deleted ones add to deleted. The caller writes any comma between blocks.
void AppendBlock(std::string& body, const char* type, const BlockFill& fill, int64_t& live,
                 int64_t& deleted) {
  body += '"';
  body += type;
  body += R"(":{"created":)";
  {
    // The braces destroy each writer, closing its array, before the next key is appended. Count is
    // read while the writer is still in scope.
    ArrayWriter array(body);
    fill.created(array);
    live += array.Count();
  }
  body += R"(,"updated":)";
  {
    ArrayWriter array(body);
    fill.updated(array);
    live += array.Count();
  }
  body += R"(,"deleted":)";
  {
    ArrayWriter array(body);
    fill.deleted(array);
    deleted += array.Count();
  }
  body += '}';
}

bool HasFault(const DatasetOptions& options, DatasetFault fault) {
  return std::find(options.faults.begin(), options.faults.end(), fault) != options.faults.end();
}

// The query parameter's value as an integer: 0 when absent, -1 when it is no integer.
int64_t QueryInt(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Only a pair that starts with the name and has '=' right after it matches, so
    // "last_pulled_atx=1" is skipped. The first matching pair decides the result.
    if (pair.size() <= name.size() || pair.substr(0, name.size()) != name ||
        pair[name.size()] != '=')
      continue;
    const std::string_view digits = pair.substr(name.size() + 1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole value must parse. "12a" or an empty value gives -1, and "-5" passes through as a
    // negative number.
    return ec == std::errc() && end == digits.data() + digits.size() ? value : -1;
  }
  return 0;
}

}  // namespace

Dataset::Dataset(DatasetOptions options, std::optional<int64_t> nightlyChanges)
    : options_(std::move(options)), nightlyChanges_(nightlyChanges) {
  // Whole groups while they fit; the last one loses components, then its asset shape, so the
  // first pull holds exactly the records asked for.
  int64_t remaining = options_.records;
  // The loop ends once remaining reaches zero. Groups are redrawn by index later, so each trim
  // must be kept in plans_.
  for (int64_t index = 0; remaining > 0; ++index) {
    Group g = DrawGroup(options_.seed, index);
    while (g.Records() > remaining && g.components > 0) --g.components;
    if (g.Records() > remaining) g.assetShape = false;
    remaining -= g.Records();
    plans_.push_back(g.Plan());
  }
}

std::string Dataset::ConfigList() const {
  return ConfigListBody();
}

int Dataset::CollidingForms() {
  return CollidingFormCount();
}

// Every group is drawn again from the seed and given its stored plan, so the body matches the
// constructor's trimming without keeping the groups themselves.
std::string Dataset::FirstPull(DatasetPullFacts* facts) const {
  RecordWriter writer(options_.seed, FirstTimestamp());
  DatasetPullFacts counted;
  const auto groups = static_cast<int64_t>(plans_.size());
  auto group = [&](int64_t i) {
    Group g = DrawGroup(options_.seed, i);
    g.ApplyPlan(plans_[static_cast<size_t>(i)]);
    return g;
  };
  // Faults that name a real asset name the first group's.
  std::optional<Group> first;
  if (groups > 0) first = group(0);
  const Group* firstGroup = first ? &*first : nullptr;
  const ArrayFill none = [](ArrayWriter&) {};

  std::string body;
  // Reserved memory is not touched until written, so a generous bound costs nothing and the
  // string never grows (and is copied) on the way.
  body.reserve(static_cast<size_t>(options_.records) * kMaxRecordBytes / 3 + 65536);
  body += R"({"changes":{)";
  // Only "created" is filled: each group's asset, then its components, then one record per fault
  // that RecordWriter writes for it.
  BlockFill originals{[&](ArrayWriter& array) {
                        for (int64_t i = 0; i < groups; ++i) {
                          const Group g = group(i);
                          writer.Asset(array.Next(), g, 0);
                          for (int c = 0; c < g.components; ++c)
                            writer.Component(array.Next(), g, c, 0);
                          CountPublished(g, g.components, 0, counted.publishedAfter);
                        }
                        for (DatasetFault fault : options_.faults) {
                          if (auto record = writer.FaultOriginal(fault, firstGroup))
                            array.Next() += *record;
                        }
                      },
                      none, none};
  AppendBlock(body, "originals", originals, counted.liveRecords, counted.deletedRecords);
  body += ',';
  BlockFill shapes{[&](ArrayWriter& array) {
                     for (int64_t i = 0; i < groups; ++i) {
                       const Group g = group(i);
                       if (g.assetShape) writer.Shape(array.Next(), g, 0, 0);
                       for (int c = 0; c < g.components; ++c) {
                         if (g.componentShape[c]) writer.Shape(array.Next(), g, c + 1, 0);
                       }
                     }
                     for (DatasetFault fault : options_.faults) {
                       if (auto record = writer.FaultShape(fault, firstGroup))
                         array.Next() += *record;
                     }
                   },
                   none, none};
  AppendBlock(body, "shapes", shapes, counted.liveRecords, counted.deletedRecords);
  // A type sent as null counts as absent.
  body += R"(,"notes":null},"timestamp":)";
  AppendInt(body, FirstTimestamp());
  body += '}';

  // This fault adds one published asset beyond the groups' own.
  if (HasFault(options_, DatasetFault::UnknownConfiguration)) counted.publishedAfter.assets += 1;
  counted.repairedShapes = writer.RepairedShapes();
  counted.unknownOptionValues = writer.UnknownOptionValues();
  if (facts != nullptr) *facts = counted;
  return body;
}

// Produces the changes made after the first pull. The groups are added, updated or deleted
// according to SecondPullChange, or the nightly pattern when nightlyChanges is set.
std::string Dataset::SecondPull(DatasetPullFacts* facts) const {
  RecordWriter writer(options_.seed, SecondTimestamp());
  DatasetPullFacts counted;
  const auto groups = static_cast<int64_t>(plans_.size());
  // One new group for every hundred of the first pull's.
  const std::optional<int64_t> nightly = nightlyChanges_;
  // With a nightly count set, no groups are added. Otherwise 250 groups add 2 and 50 groups add 1.
  const int64_t added = nightly ? 0 : std::max<int64_t>(1, groups / 100);
  // Each pass over the first pull's groups with the change the second pull makes to it.
  auto eachChanged = [&](const std::function<void(const Group&, Change)>& fn) {
    for (int64_t i = 0; i < groups; ++i) {
      Group g = DrawGroup(options_.seed, i);
      g.ApplyPlan(plans_[static_cast<size_t>(i)]);
      // In nightly mode the first *nightly groups alternate: even indexes update their asset and
      // odd ones are deleted. All the rest are left unchanged.
      if (!nightly) {
        fn(g, SecondPullChange(g));
      } else if (i < *nightly) {
        fn(g, i % 2 == 0 ? Change::UpdateAsset : Change::DeleteGroup);
      } else {
        fn(g, Change::None);
      }
    }
  };
  auto eachAdded = [&](const std::function<void(const Group&)>& fn) {
    // The added groups take the indexes after the first pull's and have no plan, so they are drawn
    // untrimmed.
    for (int64_t i = groups; i < groups + added; ++i) fn(DrawGroup(options_.seed, i));
  };

  std::string body;
  // This bound assumes the second pull is about a fifth the size of the first.
  body.reserve(static_cast<size_t>(options_.records / 5) * kMaxRecordBytes / 3 + 65536);
  body += R"({"changes":{)";
  BlockFill originals{
      [&](ArrayWriter& array) {
        eachAdded([&](const Group& g) {
          writer.Asset(array.Next(), g, 0);
          for (int c = 0; c < g.components; ++c) writer.Component(array.Next(), g, c, 0);
        });
      },
      [&](ArrayWriter& array) {
        eachChanged([&](const Group& g, Change change) {
          // An asset update is written at version 1. UpdateAssetAndShape also writes shape version
          // 1 in the shapes block.
          if (change == Change::UpdateAsset || change == Change::UpdateAssetAndShape)
            writer.Asset(array.Next(), g, 1);
          // Only UpdateComponents rewrites components, and then it rewrites all of them at version
          // 1.
          if (change != Change::UpdateComponents) return;
          for (int c = 0; c < g.components; ++c) writer.Component(array.Next(), g, c, 1);
        });
      },
      [&](ArrayWriter& array) {
        eachChanged([&](const Group& g, Change change) {
          if (change == Change::DeleteGroup) {
            writer.AssetId(array.Next(), g);
            for (int c = 0; c < g.components; ++c) writer.ComponentId(array.Next(), g, c);
          } else if (change == Change::DeleteLastComponent) {
            // The last component is index components - 1. Its shape sits at slot components,
            // because shape slots are the component index plus 1.
            writer.ComponentId(array.Next(), g, g.components - 1);
          }
        });
      }};
  AppendBlock(body, "originals", originals, counted.liveRecords, counted.deletedRecords);
  body += ',';
  BlockFill shapes{
      [&](ArrayWriter& array) {
        eachAdded([&](const Group& g) {
          if (g.assetShape) writer.Shape(array.Next(), g, 0, 0);
          for (int c = 0; c < g.components; ++c) {
            if (g.componentShape[c]) writer.Shape(array.Next(), g, c + 1, 0);
          }
        });
      },
      [&](ArrayWriter& array) {
        eachChanged([&](const Group& g, Change change) {
          if (change == Change::UpdateAssetAndShape) writer.Shape(array.Next(), g, 0, 1);
        });
      },
      [&](ArrayWriter& array) {
        eachChanged([&](const Group& g, Change change) {
          if (change == Change::DeleteGroup) {
            if (g.assetShape) writer.ShapeId(array.Next(), g, 0);
            for (int c = 0; c < g.components; ++c) {
              if (g.componentShape[c]) writer.ShapeId(array.Next(), g, c + 1);
            }
          } else if (change == Change::DeleteLastComponent && g.componentShape[g.components - 1]) {
            writer.ShapeId(array.Next(), g, g.components);
          }
        });
      }};
  AppendBlock(body, "shapes", shapes, counted.liveRecords, counted.deletedRecords);
  // Unlike the first pull, there is no "notes" key.
  body += R"(},"timestamp":)";
  AppendInt(body, SecondTimestamp());
  body += '}';

  // What stays published: the first pull's groups as changed, then the new ones.
  DatasetPublished& after = counted.publishedAfter;
  // Counts the same way the body was written: deleted groups are dropped, the last component is
  // removed where needed, and shape version 1 is used after a shape update.
  eachChanged([&](const Group& g, Change change) {
    if (change == Change::DeleteGroup) return;
    const int components = change == Change::DeleteLastComponent ? g.components - 1 : g.components;
    CountPublished(g, components, change == Change::UpdateAssetAndShape ? 1 : 0, after);
  });
  eachAdded([&](const Group& g) { CountPublished(g, g.components, 0, after); });
  if (HasFault(options_, DatasetFault::UnknownConfiguration)) after.assets += 1;
  counted.repairedShapes = writer.RepairedShapes();
  counted.unknownOptionValues = writer.UnknownOptionValues();
  if (facts != nullptr) *facts = counted;
  return body;
}

DatasetAnswers ServeDataset(FakeService& service, const Dataset& dataset,
                            const DatasetServing& serving,
                            const std::function<void(std::string& body)>& edit) {
  // The edit, when given, is applied once per body. The result is shared, so every response reuses
  // the same string.
  auto edited = [&edit](std::string body) {
    if (edit) edit(body);
    return std::make_shared<const std::string>(std::move(body));
  };
  DatasetAnswers answers;
  answers.configList = edited(dataset.ConfigList());
  answers.firstPull = edited(dataset.FirstPull(&answers.firstFacts));
  // Without a second pull, second stays null and the handler never serves it.
  if (serving.secondPull) answers.secondPull = edited(dataset.SecondPull(&answers.secondFacts));
  const auto configList = answers.configList;
  const auto first = answers.firstPull;
  const auto second = answers.secondPull;
  const int64_t firstTimestamp = dataset.FirstTimestamp();
  const int64_t secondTimestamp = dataset.SecondTimestamp();
  const std::string token = serving.token;
  // An empty token accepts every request.
  auto authorised = [token](const RecordedRequest& r) {
    return token.empty() || r.Header("Authorization") == "Bearer " + token;
  };
  const std::string prefix = FakeService::kApiPrefix;

  service.Respond("GET", prefix + kSyncPullApiPath, [=](const RecordedRequest& r) {
    if (!authorised(r)) return ScriptedAnswer(401, R"({"error":"invalid token"})");
    // An absent parameter reads as 0.
    const int64_t since = QueryInt(r.query, "last_pulled_at");
    if (since < 0) return ScriptedAnswer(400, R"({"error":"last_pulled_at must be an integer"})");
    ScriptedAnswer answer(200);
    // A checkpoint before the first timestamp gets the first body. One before the second timestamp
    // gets the second body, when there is one. Any later checkpoint gets empty changes that echo
    // the checkpoint back.
    if (since < firstTimestamp) {
      answer.sharedBody = first;
    } else if (second && since < secondTimestamp) {
      answer.sharedBody = second;
    } else {
      // Nothing changed since the checkpoint.
      answer.body = R"({"changes":{},"timestamp":)" + std::to_string(since) + "}";
    }
    return answer;
  });
  service.Respond("GET", prefix + kConfigListApiPath, [=](const RecordedRequest& r) {
    if (!authorised(r)) return ScriptedAnswer(401, R"({"error":"invalid token"})");
    ScriptedAnswer answer(200);
    answer.sharedBody = configList;
    return answer;
  });
  return answers;
}

}  // namespace korvel::testing
