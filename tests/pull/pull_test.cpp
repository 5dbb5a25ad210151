/*
 * Tests how a sync pull answer is read. ReadSyncAnswer takes the raw body and the last checkpoint,
 * checks the outer object, and returns a shared PulledAnswer. Type looks up one record type in
 * that answer and gives its live record references, its deleted identifiers and an optional
 * failure for that type alone. BlockOf resolves those references against the answer's body so that
 * each test can compare plain identifiers and texts. The file also covers parseSyncRawValue, whose
 * accepted kinds depend on the column name, and the query string built by SyncPullPath.
 */
#include "pull/pull.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace korvel::pull {
namespace {

// What the raw import finds of one record type in an answer.
struct Block {
  // Each identifier comes from LiveRecordId reading the resolved text, so a pair that matches
  // shows that the stored text carries its own id.
  std::vector<std::pair<std::string, std::string>> live;  // identifier, text
  std::vector<std::string> deleted;
  // Set when only this type's block was refused; the answer as a whole still reads, as
  // RefusesBrokenBlocks shows.
  std::optional<std::string> failure;
};

// An absent type gives an empty Block, the same as a present type with no records, so tests that
// must tell the two apart check Type() against nullptr.
Block BlockOf(const PulledAnswer& answer, std::string_view type) {
  Block out;
  const SyncTypeRecords* records = answer.Type(type);
  if (records == nullptr) return out;
  if (records->failure) out.failure = records->failure->message();
  // The records hold only references (RecordRef), which are turned into text through RecordTexts
  // over the answer's Body(); value() makes an unresolvable reference fail the test instead of
  // being skipped.
  RecordTexts texts(answer.Body());
  for (const RecordRef& ref : records->live) {
    const std::string text(texts.Text(ref).value());
    out.live.emplace_back(LiveRecordId(text).value(), text);
  }
  out.deleted = records->deleted;
  return out;
}

// A change block as the member "t" of an answer.
Result<std::shared_ptr<PulledAnswer>> ReadBlock(std::string_view block) {
  // Wraps the block in an answer with timestamp 5 and checkpoint 0, which always passes the outer
  // checks, so any failure comes from the block itself; ReadBlock("[]") reads
  // {"changes":{"t":[]},"timestamp":5}.
  return ReadSyncAnswer(R"({"changes":{"t":)" + std::string(block) + R"(},"timestamp":5})", 0);
}

// The one message for bodies that parse as JSON but lack a changes object or carry a timestamp
// that is zero, negative, missing or below the checkpoint.
const std::string kInvalid =
    "invalid sync pull response: expected changes object and a positive, non-decreasing timestamp";

TEST(PullResponse, AcceptsValidAnswersAndFindsTheirRecords) {
  const std::string body =
      R"( {"changes": {"originals": {"created": [{"id":"a"}]}, "shapes": null, "future_type": [1]},)"
      R"( "timestamp": 1700000000123, "extra": true} )";
  // Padding spaces, a null type, an unknown type and an extra top-level member are all accepted.
  auto r = ReadSyncAnswer(body, 1700000000123);  // equal to the checkpoint is fine
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->Timestamp(), 1700000000123);
  // Bytes counts the whole body, including its leading and trailing spaces.
  EXPECT_EQ((*r)->Bytes(), body.size());
  EXPECT_EQ((*r)->Body().InMemory().value(), body);
  const Block originals = BlockOf(**r, "originals");
  ASSERT_EQ(originals.live.size(), 1u);
  EXPECT_EQ(originals.live[0], (std::pair<std::string, std::string>{"a", R"({"id":"a"})"}));
  // "shapes": null still yields a type entry with no live records, while "notes", which is absent,
  // yields nullptr.
  ASSERT_NE((*r)->Type("shapes"), nullptr);
  EXPECT_TRUE(BlockOf(**r, "shapes").live.empty());
  EXPECT_EQ((*r)->Type("notes"), nullptr);

  // An empty changes object is a valid answer with no types.
  auto empty = ReadSyncAnswer(R"({"changes":{},"timestamp":5})", 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->Type("originals"), nullptr);
}

TEST(PullResponse, RefusesWhatIsNotAUsableAnswer) {
  struct Case {
    std::string body;
    int64_t checkpoint;
    std::string want;  // the whole message, or its start followed by "..."
  };
  // The first eight cases parse but fail the outer checks; for example, timestamp 99 with
  // checkpoint 100 goes backwards. The rest fail while parsing: a timestamp given as a string, a
  // fraction or an exponent, one past the int64 maximum, a top-level array, a cut-off body,
  // trailing text, or an empty body.
  const Case cases[] = {
      {R"({"changes":[],"timestamp":5})", 0, kInvalid},
      {R"({"changes":null,"timestamp":5})", 0, kInvalid},
      {R"({"timestamp":5})", 0, kInvalid},
      {R"({"changes":{}})", 0, kInvalid},
      {R"({"changes":{},"timestamp":0})", 0, kInvalid},
      {R"({"changes":{},"timestamp":-3})", 0, kInvalid},
      {R"({"changes":{},"timestamp":99})", 100, kInvalid},
      {"null", 0, kInvalid},
      {R"({"changes":{},"timestamp":"5"})", 0, "could not parse sync pull response: ..."},
      {R"({"changes":{},"timestamp":5.5})", 0, "could not parse sync pull response: ..."},
      {R"({"changes":{},"timestamp":1e3})", 0, "could not parse sync pull response: ..."},
      {R"({"changes":{},"timestamp":9223372036854775808})", 0,
       "could not parse sync pull response: ..."},
      {R"([{"changes":{}}])", 0,
       "could not parse sync pull response: expected a JSON object, found array"},
      {R"({"changes":{},"timestamp":5)", 0,
       "could not parse sync pull response: unexpected end of JSON input"},
      {R"({"changes":{},"timestamp":5} x)", 0, "could not parse sync pull response: ..."},
      {"", 0, "could not parse sync pull response: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto r = ReadSyncAnswer(c.body, c.checkpoint);
    ASSERT_FALSE(r) << c.body;
    // A want ending in "..." compares only the text before the three dots, because the parser's
    // detail after the prefix may vary.
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(r.error().message().starts_with(c.want.substr(0, c.want.size() - 3)))
          << c.body << " -> " << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.want) << c.body;
    }
  }
}

TEST(PullResponse, HostileBodiesFailWithoutCrashing) {
  // 100000 nested arrays must be refused with a depth error rather than by exhausting the stack.
  const std::string deep = R"({"changes":{"x":)" + std::string(100000, '[') +
                           std::string(100000, ']') + R"(},"timestamp":5})";
  auto r = ReadSyncAnswer(deep, 0);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("nested too deeply"), std::string::npos);
  EXPECT_FALSE(ReadSyncAnswer(R"({"changes":{"a":"\x"},"timestamp":5})", 0));
  // The C++ escape puts a raw tab inside the JSON string, and JSON forbids unescaped control
  // characters there.
  EXPECT_FALSE(ReadSyncAnswer("{\"changes\":{\"a\":\"tab\there\"},\"timestamp\":5}", 0));
  EXPECT_FALSE(ReadSyncAnswer(R"({"changes":{"a":01},"timestamp":5})", 0));
  // Duplicate keys: the last one wins, as a map would hold it.
  auto dup = ReadSyncAnswer(
      R"({"changes":{"a":{"created":[{"id":"1"}]},"a":{"created":[{"id":"2"}]}},"timestamp":1,)"
      R"("timestamp":7})",
      0);
  // With duplicate keys the later value replaces the earlier one, for the type and the timestamp
  // alike: timestamp 1 then 7 reads as 7.
  ASSERT_TRUE(dup);
  ASSERT_EQ(BlockOf(**dup, "a").live.size(), 1u);
  EXPECT_EQ(BlockOf(**dup, "a").live[0].first, "2");
  EXPECT_EQ((*dup)->Timestamp(), 7);
}

TEST(RawValue, ColumnValuesFromTopLevelJSON) {
  using V = SyncRawValue;
  struct Case {
    std::string raw;
    std::string column;
    V want;
  };
  const Case cases[] = {
      {"", "description", V{}},
      {"  null ", "description", V{}},
      {R"("null")", "description", V{std::string("null")}},
      {"12.50", "quantity_units", V{std::string("12.50")}},
      {R"( {"a": 1} )", "data", V{std::string(R"({"a": 1})")}},
      {R"("say \"hi\" \u00e9")", "comment", V{std::string("say \"hi\" \xc3\xa9")}},
      {"true", "is_pinned", V{std::string("true")}},
      {"1700000000", "created_at", V{int64_t{1700000000}}},
      {"-5", "updated_at", V{int64_t{-5}}},
      {"null", "created_at", V{}},
      {R"("user-1")", "created_by", V{std::string("user-1")}},
      {R"("u\u0032")", "ca_mod_user", V{std::string("u2")}},
  };
  for (const auto& c : cases) {
    auto r = parseSyncRawValue(c.raw, c.column);
    ASSERT_TRUE(r) << c.raw << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.raw;
  }
}

// Timestamp columns refuse strings, fractions and objects; identifier columns refuse numbers and
// unterminated strings. A bad escape fails as a JSON error whatever the column.
TEST(RawValue, RefusesValuesOfTheWrongKind) {
  struct Case {
    std::string raw;
    std::string column;
    std::string prefix;
  };
  const Case cases[] = {
      {R"("1700000000")", "created_at", "expected an integer timestamp: "},
      {"17.5", "updated_at", "expected an integer timestamp: "},
      {"{}", "created_at", "expected an integer timestamp: "},
      {"42", "created_by", "expected a string identifier: "},
      {R"("broken)", "ca_mod_user", "expected a string identifier: "},
      {R"("bad \q escape")", "comment", "invalid character"},
  };
  for (const auto& c : cases) {
    auto r = parseSyncRawValue(c.raw, c.column);
    ASSERT_FALSE(r) << c.raw;
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
  }
}

// "a" is created and then updated: it stays in its first position but keeps the updated text.
// Deleted ids drop the empty string and the repeated "x" and keep the order in which they first
// appear.
TEST(ChangeBlock, LiveRecordsAreUniqueAndKeepTheirText) {
  const std::string block =
      R"({"created":[{"id":"a","v":1},{"id":"b","v":1}],"updated":[{"v":2, "id":"a"}],)"
      R"("deleted":["x","","x","y"]})";
  auto r = ReadBlock(block);
  ASSERT_TRUE(r) << r.error().message();
  const Block b = BlockOf(**r, "t");
  ASSERT_FALSE(b.failure) << *b.failure;
  ASSERT_EQ(b.live.size(), 2u);
  EXPECT_EQ(b.live[0].first, "a");
  EXPECT_EQ(b.live[0].second, R"({"v":2, "id":"a"})");  // the update wins, where "a" came first
  EXPECT_EQ(b.live[1].first, "b");
  EXPECT_EQ(b.deleted, (std::vector<std::string>{"x", "y"}));
}

// Each broken block sets that type's failure while ReadBlock itself succeeds; the messages tell a
// missing or empty id apart from an id of the wrong kind.
TEST(ChangeBlock, RefusesBrokenBlocks) {
  struct Case {
    std::string block;
    std::string want;
  };
  const Case cases[] = {
      {R"({"created":[{"v":1}]})", "live record is missing a non-empty string id"},
      {R"({"created":[{"id":""}]})", "live record is missing a non-empty string id"},
      {R"({"updated":[{"id":7}]})", "invalid live record: id must be a string, found number"},
      {R"({"created":[[1]]})", "invalid live record: expected an object, found array"},
      {R"({"created":{}})", "invalid changes object: expected an array, found object"},
      {R"({"deleted":[1]})",
       "invalid changes object: deleted identifiers must be strings, found number"},
      {R"([])", "invalid changes object: expected a JSON object, found array"},
  };
  for (const auto& c : cases) {
    auto r = ReadBlock(c.block);
    ASSERT_TRUE(r) << c.block << ": " << r.error().message();  // the answer itself is sound
    EXPECT_EQ(BlockOf(**r, "t").failure.value_or("no failure"), c.want) << c.block;
  }
}

// Query keys appear in alphabetical order, and app_id is form-encoded, so "dev 1" becomes dev+1. A
// checkpoint of 0 leaves out last_pulled_at.
TEST(PullPath, QueryInKeyOrderWithTheCheckpointOnlyAfterTheFirstPull) {
  EXPECT_EQ(SyncPullPath("", 0), "/v1/offline/sync/v2?app_id=&app_version=2.6&include_wkt=true");
  EXPECT_EQ(SyncPullPath("dev 1", 1700000000000),
            "/v1/offline/sync/"
            "v2?app_id=dev+1&app_version=2.6&include_wkt=true&last_pulled_at=1700000000000");
}

}  // namespace
}  // namespace korvel::pull
