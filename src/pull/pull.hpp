#pragma once
// One pull from the service: the changes since the checkpoint and the configuration list,
// checked and handed on unchanged as a pull stash. Record texts stay views into the one body
// buffer, since a first pull brings a customer's whole data set in a single answer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "records/config_records.hpp"
#include "service/api_client.hpp"

namespace korvel::pull {

inline constexpr const char* kSyncAppVersion = "2.6";

struct syncPullResponse {
  // Raw JSON text of each member of "changes", keyed by record type.
  std::map<std::string, std::string_view, std::less<>> Changes;
  int64_t Timestamp = 0;
};

struct PullStash {
  std::string batchID;  // random version-4 UUID, lower-case text
  std::optional<int64_t> requestedSince;
  std::string appVersion = kSyncAppVersion;
  // The whole body exactly as received; shared so that the views below stay valid however the
  // stash is moved.
  std::shared_ptr<const std::string> payload;
  std::map<std::string, std::string_view, std::less<>> changes;
  int64_t timestamp = 0;
  std::vector<records::syncPullClassification> classifications;
};

// `onBodyProgress`, when given, hears the bytes of the pull answer received so far and its
// declared size.
Result<PullStash> FetchSyncPull(service::HttpClientWrapper& client, int64_t checkpoint,
                                platform::BodyProgress onBodyProgress = nullptr);

// The pull path with its query for a checkpoint and device identifier.
std::string SyncPullPath(const std::string& deviceID, int64_t checkpoint);

Result<syncPullResponse> parseSyncPullResponse(std::string_view body, int64_t checkpoint);

// A record's top-level value as a column value: NULL, a 64-bit integer or a text.
using SyncRawValue = std::variant<std::monostate, int64_t, std::string>;
Result<SyncRawValue> parseSyncRawValue(std::string_view raw, std::string_view column);

// One record delivered in a change block: its identifier and its text as received.
struct SyncLiveRecord {
  std::string id;
  std::string_view json;
};

struct SyncChangeBlock {
  std::vector<SyncLiveRecord> live;  // created then updated, one per identifier, last wins
  std::vector<std::string> deleted;  // in the order given, without blanks or repeats
};

// Decodes the change block of one record type (the value of one member of "changes").
Result<SyncChangeBlock> decodeSyncChangeBlock(std::string_view block);

}  // namespace korvel::pull
