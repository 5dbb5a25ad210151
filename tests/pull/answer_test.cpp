// The pull answer read as it arrives: whatever pieces it comes in, and whether it is kept in
// memory or in a temporary file, it is refused with the very message that reading the whole
// answer at once gives, and each record type holds the records a whole block decodes to.

#include "pull/answer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "core/crypto.hpp"
#include "core/strings.hpp"
#include "pull/pulled_answer.hpp"
#include "support/whole_answer.hpp"

namespace korvel::pull {
namespace {

// `body` received in pieces of `size` bytes, kept in memory up to `inMemory` bytes.
Result<std::shared_ptr<PulledAnswer>> Receive(std::string_view body, size_t size,
                                              int64_t checkpoint, size_t inMemory) {
  auto answer = std::make_shared<PulledAnswer>(checkpoint, inMemory);
  for (size_t at = 0; at < body.size(); at += size) {
    if (auto st = answer->Receive(body.substr(at, size)); !st) return std::unexpected(st.error());
  }
  if (auto st = answer->Finish(); !st) return std::unexpected(st.error());
  return answer;
}

struct Block {
  std::vector<std::pair<std::string, std::string>> live;  // identifier, text
  std::vector<std::string> deleted;
  std::optional<std::string> failure;
  friend bool operator==(const Block&, const Block&) = default;
};

Block Received(const PulledAnswer& answer, const SyncTypeRecords& records) {
  Block out;
  if (records.failure) out.failure = records.failure->message();
  RecordTexts texts(answer.Body());
  for (const RecordRef& ref : records.live) {
    const std::string text(texts.Text(ref).value());
    out.live.emplace_back(LiveRecordId(text).value(), text);
  }
  out.deleted = records.deleted;
  return out;
}

Block Whole(std::string_view text) {
  Block out;
  auto block = testing::decodeSyncChangeBlock(text);
  if (!block) {
    out.failure = block.error().message();
    return out;
  }
  for (const SyncLiveRecord& r : block->live) out.live.emplace_back(r.id, std::string(r.json));
  out.deleted = block->deleted;
  return out;
}

// The pieces' verdict against the whole answer's: the same message, or the same records.
void ExpectAsAWholeAnswer(std::string_view body, size_t size, size_t inMemory,
                          int64_t checkpoint = 0) {
  SCOPED_TRACE(std::string(body.substr(0, 120)) + " / pieces of " + std::to_string(size) +
               " / in memory up to " + std::to_string(inMemory));
  const auto whole = testing::parseSyncPullResponse(body, checkpoint);
  const auto read = Receive(body, size, checkpoint, inMemory);
  if (!whole) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), whole.error().message());
    return;
  }
  ASSERT_TRUE(read) << read.error().message();
  const PulledAnswer& answer = **read;
  EXPECT_EQ(answer.Timestamp(), whole->Timestamp);
  EXPECT_EQ(answer.Bytes(), body.size());
  EXPECT_EQ(answer.Sha256(), HexDigest(Sha256(body).value()));
  std::string kept;
  ASSERT_TRUE(answer.Body().Read(0, body.size(), kept));
  EXPECT_EQ(kept, body);
  EXPECT_EQ(answer.Body().InMemory().has_value(), body.size() <= inMemory);
  for (const auto& [type, text] : whole->Changes) {
    const SyncTypeRecords* records = answer.Type(type);
    ASSERT_NE(records, nullptr) << type;
    if (TrimSpace(text) == "null") {
      EXPECT_TRUE(records->live.empty() && records->deleted.empty() && !records->failure);
      continue;
    }
    EXPECT_EQ(Received(answer, *records), Whole(text)) << type;
  }
}

const char* const kAnswers[] = {
    R"({"changes": {"originals": {"created": [{"id": "a", "v": 1}, {"id": "b"}],
        "updated": [{"v": 2, "ID": "a"}], "deleted": ["x", "", "x", null, "y"]},
        "shapes": null}, "timestamp": 1700000000123, "extra": true})",
    // Later members replace earlier ones: a repeated type, a repeated "deleted", a second
    // "changes", the last "timestamp".
    R"({"changes": {"notes": {"created": [{"id": "n1"}], "deleted": ["d1"]},
        "notes": {"deleted": ["d2"], "DELETED": ["d3", "d3"], "Created": [{"id": "n\u0032"}]}},
        "CHANGES": {"requests": {"updated": [{"id": "r1", "n": [1, {"id": "inner"}]}]}},
        "timestamp": 5, "Timestamp": 1700000000000})",
    R"({"changes": {"shapes": {"created": [{"id": "s"}]}}, "changes": [], "timestamp": 9})",
    R"({"changes": null, "changes": {"defects": {"updated": null}}, "timestamp": 9})",
    // Blocks that cannot be decoded, each in its own way.
    R"({"changes": {"originals": {"created": [{"v": 1}, {"id": 7}]}, "shapes": [],
        "notes": {"deleted": [1]}, "requests": {"created": [[1]]}, "defects": {"updated": {}},
        "programs": {"created": [{"id": ""}]}}, "timestamp": 3})",
    R"({"timestamp": 1, "changes": {}})",
    R"(null)",
    R"([{"changes": {}}] trailing)",
    R"({"changes": {}, "timestamp": "5"})",
    R"({"changes": {}, "timestamp": 1e3})",
    R"({"changes": {}, "timestamp": 99})",
};

// An answer like the service's: assets and shapes with nested data, texts with escapes and
// characters past ASCII, deletions, repeated records.
std::string GeneratedAnswer(int records) {
  std::string originals, shapes;
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    originals += (i > 0 ? "," : "") + std::string(R"({"id": "a-)") + n +
                 R"(", "kind": "asset", "config_id": "asset/water", "created_at": )" + n +
                 R"(, "description": "pipe \")" + n + R"(\" \u00e9 caf\u00e9 )" + "\xe2\x82\xac" +
                 R"(", "data": {"attr": {"f1": [1, 2.5e-3, null, true], "f2": {"id": "x"}}}})";
    shapes += (i > 0 ? "," : "") + std::string(R"({"id":"s-)") + n + R"(","asset_id":"a-)" + n +
              R"j(","shape_wkt":"POINT Z ()j" + n + R"j( 2 3)"})j";
  }
  return R"({"changes":{"originals":{"created":[)" + originals +
         R"(],"updated":[{"id":"a-1","kind":"asset"},{"id":"a\u002d3"}],"deleted":["a-9","a-8"]},)" +
         R"("shapes":{"created":[)" + shapes +
         R"(]},"unknown":{"created":[{"id":1}]}},"timestamp":1735689600000})";
}

TEST(SyncAnswer, ReadInPiecesHoldsWhatTheWholeAnswerHolds) {
  std::vector<std::string> answers(std::begin(kAnswers), std::end(kAnswers));
  answers.push_back(GeneratedAnswer(40));
  for (const std::string& body : answers) {
    for (size_t size : {size_t{1}, size_t{3}, size_t{17}, size_t{4096}, body.size()}) {
      ExpectAsAWholeAnswer(body, size, body.size(), 50);  // in memory
      ExpectAsAWholeAnswer(body, size, 64, 50);           // in a temporary file
    }
  }
}

// Every way a broken answer breaks gets the whole answer's message: cut short anywhere, a
// byte replaced or dropped anywhere.
TEST(SyncAnswer, RefusesABrokenAnswerWithTheWholeAnswersMessage) {
  std::vector<std::string> bodies = {GeneratedAnswer(6), kAnswers[1], kAnswers[4]};
  int compared = 0;
  for (const std::string& body : bodies) {
    for (size_t at = 0; at < body.size(); at += 3) {
      std::vector<std::string> broken = {body.substr(0, at),
                                         body.substr(0, at) + body.substr(at + 1)};
      for (char c : {'x', '"', '}', ']', ',', ':', '\x01', '\\', '0', '-', 'n'}) {
        broken.push_back(body);
        broken.back()[at] = c;
      }
      for (const std::string& text : broken) {
        ExpectAsAWholeAnswer(text, 7, 1 << 20);
        if (::testing::Test::HasFailure()) return;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 5000);
}

// Records come back from a temporary file in order through a window far smaller than the
// answer, a record longer than the window included.
TEST(SyncAnswer, RecordsReadBackFromTheFileWhateverTheirSize) {
  std::string body = R"({"changes":{"notes":{"created":[)";
  std::vector<std::string> comments;
  for (int i = 0; i < 200; ++i) {
    comments.push_back(std::string(i == 100 ? (size_t{9} << 20) : size_t(i * 37), 'c'));
    body += (i > 0 ? "," : "") + std::string(R"({"id":"n)") + std::to_string(i) +
            R"(","comment":")" + comments.back() + "\"}";
  }
  body += R"(]}},"timestamp":5})";
  const auto answer = Receive(body, 65536, 0, 1024);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_FALSE((*answer)->Body().InMemory());
  const SyncTypeRecords* notes = (*answer)->Type("notes");
  ASSERT_NE(notes, nullptr);
  ASSERT_EQ(notes->live.size(), 200u);
  for (size_t window : {size_t{1}, size_t{4096}, RecordTexts::kDefaultWindowBytes}) {
    RecordTexts texts((*answer)->Body(), window);
    for (size_t i = 0; i < notes->live.size(); ++i) {
      auto text = texts.Text(notes->live[i]);
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, R"({"id":"n)" + std::to_string(i) + R"(","comment":")" + comments[i] + "\"}")
          << window;
    }
  }
}

}  // namespace
}  // namespace korvel::pull
