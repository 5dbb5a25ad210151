#include "core/json_stream.hpp"

#include <gtest/gtest.h>

namespace korvel::json {
namespace {

// Every value the scanner tells, as "depth kind [begin,end) key" lines.
class Recorder final : public StreamListener {
 public:
  explicit Recorder(std::string_view text) : text_(text) {}
  Result<bool> Key(int depth, std::string_view literal) override {
    key_ = std::string(literal) + "@" + std::to_string(depth);
    return true;
  }
  Result<bool> Begin(int depth, Kind kind, uint64_t offset) override {
    open_.push_back(offset);
    lines_ += std::to_string(depth) + " begins " + std::string(KindName(kind)) + " " + key_ + "\n";
    key_.clear();
    return true;
  }
  Result<bool> End(int depth, Kind kind, uint64_t end) override {
    const uint64_t begin = open_.back();
    open_.pop_back();
    lines_ += std::to_string(depth) + " ends " + std::string(KindName(kind)) + " " +
              std::string(text_.substr(begin, end - begin)) + "\n";
    return true;
  }
  std::string lines_;

 private:
  std::string_view text_;
  std::string key_;
  std::vector<uint64_t> open_;
};

// The text fed in pieces of `size` bytes (0: whole); the grammar's verdict and what was told.
std::pair<std::string, std::string> Scan(std::string_view text, size_t size, int maxDepth = 2) {
  Recorder recorder(text);
  StreamScanner scanner(recorder, maxDepth);
  Status st;
  if (size == 0) {
    st = scanner.Feed(text);
  } else {
    for (size_t at = 0; at < text.size() && st; at += size)
      st = scanner.Feed(text.substr(at, size));
  }
  if (st) st = scanner.Finish();
  return {st ? "ok" : st.error().message(), recorder.lines_};
}

std::string Verdict(std::string_view text) {
  auto parsed = Parse(text);
  return parsed ? "ok" : parsed.error().message();
}

const char* const kDocuments[] = {
    R"({"changes": {"originals": {"created": [{"id": "a", "n": -1.5e+3, "t": true}]}}, "timestamp": 17})",
    R"( [1, 2.0, "x\u00e9\n", null, false, {"k\"ey": [[]]}, {}] )",
    R"("just a string")",
    "0",
    "-0.25E-2",
    R"({"a":{"b":{"c":{"d":[1,{"e":null}]}}}})",
};

TEST(StreamScanner, TellsTheSameValuesHoweverTheTextIsCut) {
  for (std::string_view doc : kDocuments) {
    const auto whole = Scan(doc, 0);
    EXPECT_EQ(whole.first, "ok") << doc;
    for (size_t size : {1, 2, 3, 7, 64}) EXPECT_EQ(Scan(doc, size), whole) << doc << " / " << size;
  }
  EXPECT_EQ(Scan(R"({"a": [1, "x"], "b\u0041": {}})", 0).second,
            "0 begins object \n"
            "1 begins array \"a\"@1\n"
            "2 begins number \n2 ends number 1\n"
            "2 begins string \n2 ends string \"x\"\n"
            "1 ends array [1, \"x\"]\n"
            "1 begins object \"b\\u0041\"@1\n"
            "1 ends object {}\n"
            "0 ends object {\"a\": [1, \"x\"], \"b\\u0041\": {}}\n");
}

// Every grammar error comes with the whole-text reader's message and offset: each document cut
// short at every length, and with each byte replaced by characters that break it.
TEST(StreamScanner, RefusesWhatTheReaderRefusesWithTheSameMessage) {
  std::vector<std::string> texts = {
      "",         " ",        "{",           "[1,]",   "{\"a\":1,}", "{,",    "{\"a\" 1}", "[01]",
      "1.",       "1.x",      "1e",          "1e+",    "-",          "-x",    "tru",       "trux",
      "nul",      "\"a\\q\"", "\"\\u12g4\"", "\"\t\"", "[1] x",      "{} {}", "\"x",       "[\"a\\",
      "{\"a\":}", "{\"a\"}",  "{1:2}",       "[1 2]",  "{\"\t\":1}"};
  for (std::string_view doc : kDocuments) {
    for (size_t cut = 0; cut < doc.size(); ++cut) texts.emplace_back(doc.substr(0, cut));
    for (size_t at = 0; at < doc.size(); ++at) {
      for (char c : {'x', '"', '}', ',', '\x01', '\\', ' '}) {
        std::string broken(doc);
        broken[at] = c;
        texts.push_back(broken);
      }
    }
  }
  texts.push_back(std::string(10001, '['));
  texts.push_back(std::string(9999, '[') + std::string(9999, ']'));
  int refused = 0;
  for (const std::string& text : texts) {
    const std::string want = Verdict(text);
    refused += want != "ok";
    for (size_t size : {0, 1, 5}) {
      EXPECT_EQ(Scan(text, size).first, want) << text.substr(0, 80) << " / " << size;
    }
  }
  EXPECT_GT(refused, 300);
}

// A listener may stop the scan: what follows is not read, so it cannot fail it.
TEST(StreamScanner, StopsWhenTheListenerSaysSo) {
  class StopAtTop final : public StreamListener {
   public:
    Result<bool> Key(int, std::string_view) override { return true; }
    Result<bool> Begin(int, Kind, uint64_t) override { return true; }
    Result<bool> End(int depth, Kind, uint64_t) override { return depth != 0; }
  } stop;
  for (std::string_view text : {"[1] x", "1x", "\"s\"}}", "nullnull"}) {
    StreamScanner scanner(stop, 0);
    EXPECT_TRUE(scanner.Feed(text)) << text;
    EXPECT_TRUE(scanner.Stopped()) << text;
    EXPECT_TRUE(scanner.Finish()) << text;
  }
  // The number ends only with the text.
  StreamScanner scanner(stop, 0);
  EXPECT_TRUE(scanner.Feed("12"));
  EXPECT_FALSE(scanner.Stopped());
  EXPECT_TRUE(scanner.Finish());
  EXPECT_TRUE(scanner.Stopped());
}

}  // namespace
}  // namespace korvel::json
