// The pull answer read as it arrives, against the same bytes read in one piece: received in
// pieces of random sizes and kept in memory only up to a random part size (past it in a
// temporary file, whose records are read back a part at a time), it gives the same verdict
// (the same message when refused), the same timestamp, digest and kept bytes, and per record
// type the same failure, the same deleted identifiers and the same records. The sizes come
// from a hash of the input, so the seeds are plain answers and a finding replays as it was.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "finding.hpp"
#include "pull/pulled_answer.hpp"

namespace {

using namespace korvel::pull;

// splitmix64, seeded with the input's FNV-1a hash.
class Random {
 public:
  explicit Random(std::string_view input) {
    for (const char c : input) state_ = (state_ ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  }
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // 1..limit
  size_t Upto(size_t limit) { return 1 + static_cast<size_t>(Next() % limit); }

 private:
  uint64_t state_ = 0xcbf29ce484222325ull;
};

struct Block {
  std::vector<std::pair<uint64_t, std::string>> live;  // identifier's hash, text
  std::vector<std::string> deleted;
  std::optional<std::string> failure;
  friend bool operator==(const Block&, const Block&) = default;
};

Block Read(const SyncTypeRecords& records, RecordTexts& texts) {
  Block out;
  if (records.failure) out.failure = records.failure->message();
  for (const RecordRef& ref : records.live) {
    auto text = texts.Text(ref);
    FUZZ_CHECK(text.has_value(), "a record does not read back: " + text.error().message());
    out.live.emplace_back(ref.idHash, std::string(*text));
  }
  out.deleted = records.deleted;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Random random(input);
  const int64_t checkpoint = static_cast<int64_t>(random.Next() % 4) * 3;
  const size_t partBytes = random.Upto(2 * size + 2);

  auto whole = ReadSyncAnswer(input, checkpoint);
  PulledAnswer pieces(checkpoint, partBytes);
  std::vector<size_t> cuts;
  for (size_t at = 0; at < size;) {
    // Mostly small pieces, so that values, names and escapes are cut everywhere.
    const size_t limits[] = {1, 4, 16, 256, size};
    const size_t piece = std::min(random.Upto(limits[random.Next() % 5]), size - at);
    cuts.push_back(piece);
    auto received = pieces.Receive(input.substr(at, piece));
    FUZZ_CHECK(received.has_value(), "a piece was not kept: " + received.error().message());
    at += piece;
  }
  const auto finished = pieces.Finish();
  auto shown = [&] {
    std::string out = "pieces";
    for (const size_t cut : cuts) out += " " + std::to_string(cut);
    return out + " and a part size of " + std::to_string(partBytes) + " from checkpoint " +
           std::to_string(checkpoint) + ": ";
  };
  if (!whole) {
    FUZZ_CHECK(!finished && finished.error().message() == whole.error().message(),
               shown() + "read whole, \"" + whole.error().message() + "\"; in pieces, " +
                   (finished ? "accepted" : "\"" + finished.error().message() + "\""));
    return 0;
  }
  FUZZ_CHECK(finished.has_value(), shown() + "read whole, accepted; in pieces, \"" +
                                       (finished ? "" : finished.error().message()) + "\"");
  const PulledAnswer& one = **whole;
  FUZZ_CHECK(pieces.Timestamp() == one.Timestamp() && pieces.Bytes() == one.Bytes() &&
                 pieces.Sha256() == one.Sha256() && pieces.Bytes() == size,
             shown() + "another timestamp, size or digest");
  FUZZ_CHECK(pieces.Body().InMemory().has_value() == (size <= partBytes),
             shown() + "kept in memory past the part size, or in a file below it");
  // The kept bytes read back a part at a time, as the raw import stores them.
  std::string kept, part;
  for (uint64_t at = 0; at < size; at += partBytes) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(partBytes, size - at));
    FUZZ_CHECK(pieces.Body().Read(at, length, part).has_value(),
               shown() + "the kept bytes do not read");
    kept += part;
  }
  FUZZ_CHECK(kept == input, shown() + "other bytes kept");

  FUZZ_CHECK(pieces.Types().size() == one.Types().size(), shown() + "other record types");
  RecordTexts wholeTexts(one.Body());
  RecordTexts pieceTexts(pieces.Body(), partBytes);
  for (const auto& [type, records] : one.Types()) {
    const SyncTypeRecords* other = pieces.Type(type);
    FUZZ_CHECK(other != nullptr, shown() + "no block " + type);
    FUZZ_CHECK(Read(*other, pieceTexts) == Read(records, wholeTexts),
               shown() + "block " + type + " differs");
  }
  return 0;
}
