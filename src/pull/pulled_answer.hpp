#pragma once
// A pull answer as received: its bytes, kept in memory or, past a size, in a temporary file,
// and what the raw import needs to find in them: where each record type's records lie, its
// deleted identifiers, and why a block cannot be decoded. A first pull of a whole data set is
// larger than the memory the program may take, so nothing here holds more than a record's text
// and a few words per record.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/spool_file.hpp"
#include "pull/answer.hpp"

namespace korvel::pull {

// The bytes of an answer.
class AnswerBytes {
 public:
  virtual ~AnswerBytes() = default;
  virtual uint64_t Size() const = 0;
  // `size` bytes from `offset` into `out`.
  virtual Status Read(uint64_t offset, size_t size, std::string& out) const = 0;
  // All of it, when it is held in memory.
  virtual std::optional<std::string_view> InMemory() const { return std::nullopt; }
};

// Where one delivered record's text lies in the answer.
struct RecordRef {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t idHash = 0;  // of its identifier
};

// What one member of "changes" delivered.
struct SyncTypeRecords {
  // One per identifier, where it first came, with the text of its last record (a later record
  // of an identifier replaces the earlier one).
  std::vector<RecordRef> live;
  // In the order given, without blanks or repeats.
  std::vector<std::string> deleted;
  // Why the block cannot be decoded: nothing of it may be stored.
  std::optional<Error> failure;
};

class PulledAnswer final : public SyncAnswerSink {
 public:
  // The answer to a pull from `checkpoint`, kept in memory up to `inMemoryBytes` and beyond
  // that in a temporary file.
  PulledAnswer(int64_t checkpoint, size_t inMemoryBytes);
  PulledAnswer(const PulledAnswer&) = delete;
  PulledAnswer& operator=(const PulledAnswer&) = delete;

  // The next piece of the body as it arrives: kept, and read. Only a failure to keep it comes
  // back here; what is wrong with the answer comes back from Finish.
  Status Receive(std::string_view piece);
  // The body has ended: the answer's checks (the same messages as ever), then its records
  // made one per identifier.
  Status Finish();

  int64_t Timestamp() const { return end_.timestamp; }
  uint64_t Bytes() const { return end_.bytes; }
  const std::string& Sha256() const { return end_.sha256; }
  const AnswerBytes& Body() const { return *body_; }
  // The record type's block; nullptr when the answer had none.
  const SyncTypeRecords* Type(std::string_view type) const;
  const std::map<std::string, SyncTypeRecords, std::less<>>& Types() const { return types_; }

  Status ChangesReset() override;
  Status BlockBegins(std::string_view type) override;
  Status BlockFails(std::string_view type, Error error) override;
  Status LiveRecord(std::string_view type, const SyncLiveRecord& record, uint64_t offset) override;
  Status DeletedListBegins(std::string_view type) override;
  Status DeletedRecord(std::string_view type, std::string_view id) override;
  Status BlockEnds(std::string_view type) override;

 private:
  Status Keep(std::string_view piece);
  Status OnePerIdentifier(SyncTypeRecords& records) const;

  SyncAnswerReader reader_;
  size_t inMemoryBytes_ = 0;
  std::unique_ptr<AnswerBytes> body_;
  std::string memory_;
  std::unique_ptr<platform::SpoolFile> spool_;
  SyncAnswerEnd end_;
  std::map<std::string, SyncTypeRecords, std::less<>> types_;
  SyncTypeRecords* current_ = nullptr;
};

// Reads records' texts in the order they lie in the answer, a window of the file at a time.
class RecordTexts {
 public:
  // Records are read from a file `windowBytes` at a time (or a whole record, when longer).
  explicit RecordTexts(const AnswerBytes& body, size_t windowBytes = kDefaultWindowBytes)
      : body_(body), whole_(body.InMemory()), windowBytes_(windowBytes) {}
  static constexpr size_t kDefaultWindowBytes = size_t{8} << 20;
  // The record's text, valid until the next call.
  Result<std::string_view> Text(const RecordRef& record);

 private:
  const AnswerBytes& body_;
  std::optional<std::string_view> whole_;
  size_t windowBytes_;
  std::string window_;
  uint64_t windowStart_ = 0;
};

// A whole answer already in memory, read as a received one is, in one piece, and kept in
// memory.
Result<std::shared_ptr<PulledAnswer>> ReadSyncAnswer(std::string_view body, int64_t checkpoint);

}  // namespace korvel::pull
