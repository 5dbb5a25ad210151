#pragma once
// The pull answer read as it arrives, in bounded memory: checked as a whole answer always was
// (the same grammar, the same messages), and split into the records of each change block,
// which a sink takes as they pass. Only the bytes of the record being read are held.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/json_stream.hpp"

namespace korvel::pull {

// One record delivered in a change block: its identifier and its text as received.
struct SyncLiveRecord {
  std::string id;
  std::string_view json;
};

// What the reader tells as the answer passes, member by member of "changes". A view it hands
// over is valid during the call only. An error returned by any call stops the reading and comes
// back from Feed as it is.
class SyncAnswerSink {
 public:
  virtual ~SyncAnswerSink() = default;
  // A later "changes" member replaces the earlier one: everything told so far is void.
  virtual Status ChangesReset() = 0;
  // A member of "changes" named `type` begins; what an earlier member of that name told is void.
  virtual Status BlockBegins(std::string_view type) = 0;
  // The block cannot be decoded; `error` says why, in the raw import's words. Nothing more of
  // this member is told.
  virtual Status BlockFails(std::string_view type, Error error) = 0;
  // A record of "created" or "updated", whose text begins at `offset` in the body.
  virtual Status LiveRecord(std::string_view type, const SyncLiveRecord& record,
                            uint64_t offset) = 0;
  // A "deleted" member begins; it replaces the identifiers of an earlier one in the same block.
  virtual Status DeletedListBegins(std::string_view type) = 0;
  // An identifier of the "deleted" list, never empty.
  virtual Status DeletedRecord(std::string_view type, std::string_view id) = 0;
  // The member of "changes" named `type` ends.
  virtual Status BlockEnds(std::string_view type) = 0;
};

// How a checked answer ended.
struct SyncAnswerEnd {
  int64_t timestamp = 0;
  uint64_t bytes = 0;
  std::string sha256;  // of the whole body, lower-case hexadecimal
};

class SyncAnswerReader final : private json::StreamListener {
 public:
  SyncAnswerReader(SyncAnswerSink& sink, int64_t checkpoint);
  SyncAnswerReader(const SyncAnswerReader&) = delete;
  SyncAnswerReader& operator=(const SyncAnswerReader&) = delete;

  // The next piece of the body. Only the sink's errors come back here: a body that breaks the
  // grammar is read on to its end and refused by Finish, as a whole answer would be.
  Status Feed(std::string_view piece);
  // The body has ended: the answer's checks.
  Result<SyncAnswerEnd> Finish();

 private:
  // Where things are in the answer: its members at depth 1, a record type's block (a member of
  // "changes") at 2, its lists at 3, their records and identifiers at 4.
  static constexpr int kBlockDepth = 2;
  static constexpr int kListDepth = 3;
  static constexpr int kRecordDepth = 4;

  enum class Member { Other, Changes, Timestamp };
  enum class List { None, Other, Live, Deleted };

  Result<bool> Key(int depth, std::string_view literal) override;
  Result<bool> Begin(int depth, json::Kind kind, uint64_t offset) override;
  Result<bool> End(int depth, json::Kind kind, uint64_t end) override;

  Status BlockBegins(json::Kind kind);
  Status FailBlock(Error error);
  Status ReadLiveRecord(std::string_view text, uint64_t offset);
  // The captured value's text, which ends just before `end`.
  std::string_view Captured(uint64_t end);

  SyncAnswerSink& sink_;
  int64_t checkpoint_;
  json::StreamScanner scanner_;
  Sha256Stream sha_;
  uint64_t bytes_ = 0;

  // The bytes of the value being captured (a record, an identifier, the timestamp), from
  // captureStart_ on; nothing else is kept.
  std::optional<uint64_t> captureStart_;
  std::string capture_;
  std::string_view piece_;  // the piece being scanned
  uint64_t pieceStart_ = 0;

  std::optional<Error> grammar_;
  std::optional<json::Kind> notObject_;
  bool sinkFailed_ = false;

  Member member_ = Member::Other;
  bool inChanges_ = false;
  bool changesObject_ = false;
  std::optional<json::Kind> timestampKind_;
  std::string timestampText_;

  std::string type_;
  bool blockOpen_ = false;
  bool blockFailed_ = false;
  List list_ = List::None;
  bool listOpen_ = false;
  std::string keyBuffer_;
};

// The identifier of a live record's text: the last member named "id" (any case), decoded.
// Fails as the reader does for a record that has none, or one that is no string.
Result<std::string> LiveRecordId(std::string_view text);
// The same from the value of that member, found by the caller (none: nullopt).
Result<std::string> LiveRecordId(const std::optional<json::Value>& idValue);

}  // namespace korvel::pull
