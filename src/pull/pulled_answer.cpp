/*
 * Keeps a pull answer's bytes as they arrive and, through the reader's callbacks, notes where each
 * record type's records lie. Receive stores each piece in memory, or once past the limit in a
 * temporary file, and then feeds it to reader_, which calls back into the sink methods below.
 * Finish closes the reader, fixes the bytes as MemoryBytes or SpooledBytes, and leaves one record
 * per identifier. RecordTexts later reads the texts back from those offsets. Body is set only by a
 * successful Finish, so Body and RecordTexts need Finish first.
 */
#include "pull/pulled_answer.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <unordered_set>

namespace korvel::pull {
namespace {

class MemoryBytes final : public AnswerBytes {
 public:
  explicit MemoryBytes(std::string text) : text_(std::move(text)) {}
  uint64_t Size() const override { return text_.size(); }
  // An offset past the end makes substr throw std::out_of_range; a size running past the end is
  // clipped to what is there.
  Status Read(uint64_t offset, size_t size, std::string& out) const override {
    out.assign(std::string_view(text_).substr(offset, size));
    return {};
  }
  std::optional<std::string_view> InMemory() const override { return text_; }

 private:
  std::string text_;
};

// Has no InMemory override, so RecordTexts reads it through its window.
class SpooledBytes final : public AnswerBytes {
 public:
  explicit SpooledBytes(std::unique_ptr<platform::SpoolFile> file) : file_(std::move(file)) {}
  uint64_t Size() const override { return file_->Size(); }
  Status Read(uint64_t offset, size_t size, std::string& out) const override {
    if (auto st = file_->Read(offset, size, out); !st)
      return Wrapf("could not read the pull answer back from its temporary file: ", st.error());
    return {};
  }

 private:
  std::unique_ptr<platform::SpoolFile> file_;
};

// Only groups candidates: OnePerIdentifier compares the identifiers themselves within a run of
// equal hashes, so a collision never merges two records.
uint64_t HashId(std::string_view id) {
  return static_cast<uint64_t>(std::hash<std::string_view>{}(id));
}

}  // namespace

// reader_ is given this object as its sink, so each piece fed to it comes back as the block
// callbacks below.
PulledAnswer::PulledAnswer(int64_t checkpoint, size_t inMemoryBytes)
    : reader_(*this, checkpoint), inMemoryBytes_(inMemoryBytes) {}

Status PulledAnswer::Receive(std::string_view piece) {
  // The piece is stored before it is read, so an offset the reader reports can already be found in
  // the kept bytes.
  if (auto st = Keep(piece); !st) return st;
  return reader_.Feed(piece);
}

Status PulledAnswer::Keep(std::string_view piece) {
  // With a limit of 64 MiB, pieces append here while the total stays within 64 MiB. Once spool_
  // exists, every later piece, however small, goes to the file.
  if (!spool_ && memory_.size() + piece.size() <= inMemoryBytes_) {
    memory_.append(piece);
    return {};
  }
  if (!spool_) {
    // Past what memory may hold: the answer goes on in a file, whatever came so far first.
    auto file = platform::SpoolFile::Create("korvel-cli-pull");
    if (!file) return Wrapf("could not keep the pull answer in a temporary file: ", file.error());
    spool_ = std::move(*file);
    if (auto st = spool_->Append(memory_); !st)
      return Wrapf("could not keep the pull answer in a temporary file: ", st.error());
    // Swapping with an empty string frees the buffer; clear would keep its capacity.
    std::string().swap(memory_);
  }
  if (auto st = spool_->Append(piece); !st)
    return Wrapf("could not keep the pull answer in a temporary file: ", st.error());
  return {};
}

Status PulledAnswer::Finish() {
  // If the answer's checks fail, body_ stays unset.
  auto end = reader_.Finish();
  if (!end) return std::unexpected(end.error());
  end_ = std::move(*end);
  // All block callbacks are over.
  current_ = nullptr;
  if (spool_) {
    // The file is flushed before it is read back as the body.
    if (auto st = spool_->Flush(); !st)
      return Wrapf("could not keep the pull answer in a temporary file: ", st.error());
    body_ = std::make_unique<SpooledBytes>(std::move(spool_));
  } else {
    body_ = std::make_unique<MemoryBytes>(std::move(memory_));
  }
  // body_ must already be set here, since OnePerIdentifier reads record texts back. Failed blocks
  // are skipped because their lists were emptied.
  for (auto& [type, records] : types_) {
    if (records.failure) continue;
    if (auto st = OnePerIdentifier(records); !st) return st;
  }
  return {};
}

const SyncTypeRecords* PulledAnswer::Type(std::string_view type) const {
  const auto it = types_.find(type);
  return it == types_.end() ? nullptr : &it->second;
}

Status PulledAnswer::ChangesReset() {
  // Blocks noted so far are forgotten, but their bytes stay in the body.
  types_.clear();
  current_ = nullptr;
  return {};
}

Status PulledAnswer::BlockBegins(std::string_view type) {
  auto [it, added] = types_.try_emplace(std::string(type));
  // A type that comes again starts from an empty block. Its pointer stays valid when later types
  // are inserted, because std::map nodes do not move.
  it->second = SyncTypeRecords{};
  current_ = &it->second;
  return {};
}

Status PulledAnswer::BlockFails(std::string_view type, Error error) {
  (void)type;
  current_->failure = std::move(error);
  // Nothing of a block that fails is stored: its records need not be kept.
  std::vector<RecordRef>().swap(current_->live);
  std::vector<std::string>().swap(current_->deleted);
  return {};
}

Status PulledAnswer::LiveRecord(std::string_view type, const SyncLiveRecord& record,
                                uint64_t offset) {
  (void)type;
  // Only the place, length and identifier hash are kept, not the text.
  current_->live.push_back({offset, record.json.size(), HashId(record.id)});
  return {};
}

Status PulledAnswer::DeletedListBegins(std::string_view type) {
  (void)type;
  // A second deleted list within a block replaces the first.
  current_->deleted.clear();
  return {};
}

Status PulledAnswer::DeletedRecord(std::string_view type, std::string_view id) {
  (void)type;
  current_->deleted.emplace_back(id);
  return {};
}

Status PulledAnswer::BlockEnds(std::string_view type) {
  (void)type;
  std::vector<std::string>& deleted = current_->deleted;
  // Deduplicates in two passes because `seen` holds views into `deleted`, and moving strings in
  // the same pass would break them. For ["a","b","a","c","b"], first is [1,1,0,1,0], leaving
  // ["a","b","c"].
  std::vector<bool> first(deleted.size());
  {
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < deleted.size(); ++i) first[i] = seen.insert(deleted[i]).second;
  }
  size_t kept = 0;
  for (size_t i = 0; i < deleted.size(); ++i) {
    if (!first[i]) continue;
    if (kept != i) deleted[kept] = std::move(deleted[i]);
    ++kept;
  }
  deleted.resize(kept);
  return {};
}

Status PulledAnswer::OnePerIdentifier(SyncTypeRecords& records) const {
  std::vector<RecordRef>& live = records.live;
  if (live.size() < 2) return {};
  // Positions are held as uint32_t.
  if (live.size() > std::numeric_limits<uint32_t>::max()) return Fail("too many records");
  // Records sorted by identifier's hash, in order of arrival among equals: a repeated identifier
  // shows as a run, and a run is looked at by the identifiers themselves.
  std::vector<uint32_t> order(live.size());
  std::iota(order.begin(), order.end(), 0u);
  // Example: arrivals A(0), B(1), A(2) with hash(A) < hash(B) give the order [0,2,1]. The run
  // [0,2] reads both texts, byId becomes {A:[0,2]}, live[0] takes live[2]'s offset and length, and
  // live[2] is marked with length 0.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return live[a].idHash != live[b].idHash ? live[a].idHash < live[b].idHash : a < b;
  });
  bool dropped = false;
  std::string text;
  for (size_t runStart = 0; runStart < order.size();) {
    size_t runEnd = runStart + 1;
    while (runEnd < order.size() && live[order[runEnd]].idHash == live[order[runStart]].idHash)
      ++runEnd;
    if (runEnd - runStart > 1) {
      std::map<std::string, std::vector<uint32_t>> byId;
      for (size_t i = runStart; i < runEnd; ++i) {
        const RecordRef& r = live[order[i]];
        if (auto st = body_->Read(r.offset, r.length, text); !st) return st;
        auto id = LiveRecordId(text);
        if (!id) return std::unexpected(id.error());
        // Within a run, positions rise, so front is the first arrival and back is the last.
        byId[std::move(*id)].push_back(order[i]);
      }
      for (auto& [id, positions] : byId) {
        if (positions.size() < 2) continue;
        // The first position keeps the last record's text; the others go.
        const RecordRef last = live[positions.back()];
        live[positions.front()].offset = last.offset;
        live[positions.front()].length = last.length;
        // A length of 0 marks a position for removal below.
        for (size_t i = 1; i < positions.size(); ++i) live[positions[i]].length = 0;
        dropped = true;
      }
    }
    runStart = runEnd;
  }
  if (dropped) {
    // remove_if keeps the survivors' arrival order.
    live.erase(
        std::remove_if(live.begin(), live.end(), [](const RecordRef& r) { return r.length == 0; }),
        live.end());
  }
  return {};
}

Result<std::string_view> RecordTexts::Text(const RecordRef& record) {
  // The whole answer is in memory, so no copy is needed.
  if (whole_) return whole_->substr(record.offset, record.length);
  // Reloads whenever the record is not wholly inside the window. An empty window therefore loads
  // on the first call, and reading in offset order reuses it.
  if (record.offset < windowStart_ ||
      record.offset + record.length > windowStart_ + window_.size()) {
    const uint64_t left = body_.Size() - record.offset;
    const size_t size = static_cast<size_t>(
        std::min<uint64_t>(left, std::max<uint64_t>(record.length, windowBytes_)));
    if (auto st = body_.Read(record.offset, size, window_); !st) return std::unexpected(st.error());
    windowStart_ = record.offset;
  }
  return std::string_view(window_).substr(record.offset - windowStart_, record.length);
}

Result<std::shared_ptr<PulledAnswer>> ReadSyncAnswer(std::string_view body, int64_t checkpoint) {
  // The limit equals the body's size, so the body stays in memory.
  auto answer = std::make_shared<PulledAnswer>(checkpoint, body.size());
  if (auto st = answer->Receive(body); !st) return std::unexpected(st.error());
  if (auto st = answer->Finish(); !st) return std::unexpected(st.error());
  return answer;
}

}  // namespace korvel::pull
