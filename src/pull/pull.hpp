#pragma once
// One pull from the service: the changes since the checkpoint and the configuration list,
// checked and handed on unchanged as a pull stash. A first pull brings a customer's whole data
// set in a single answer: it is read as it arrives, and kept in a temporary file past a size.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "pull/pulled_answer.hpp"
#include "records/config_records.hpp"
#include "service/api_client.hpp"

namespace korvel::pull {

inline constexpr const char* kSyncAppVersion = "2.6";

struct PullStash {
  std::string batchID;  // random version-4 UUID, lower-case text
  std::optional<int64_t> requestedSince;
  std::string appVersion = kSyncAppVersion;
  // The answer exactly as received, and where its records are.
  std::shared_ptr<const PulledAnswer> answer;
  int64_t timestamp = 0;
  std::vector<records::syncPullClassification> classifications;
};

// What of an answer is held in memory at most: a longer one goes to a temporary file as it
// arrives (a first pull of a whole data set), so memory does not grow with it.
inline constexpr size_t kAnswerInMemoryBytes = size_t{64} << 20;

// An answer up to `inMemoryBytes` is held in memory, a longer one in a temporary file.
// `onBodyProgress`, when given, hears the bytes of the pull answer received so far and its
// declared size.
Result<PullStash> FetchSyncPull(service::HttpClientWrapper& client, int64_t checkpoint,
                                size_t inMemoryBytes,
                                platform::BodyProgress onBodyProgress = nullptr);

// The pull path with its query for a checkpoint and device identifier.
std::string SyncPullPath(const std::string& deviceID, int64_t checkpoint);

// A record's top-level value as a column value: NULL, a 64-bit integer or a text.
using SyncRawValue = std::variant<std::monostate, int64_t, std::string>;
Result<SyncRawValue> parseSyncRawValue(std::string_view raw, std::string_view column);

}  // namespace korvel::pull
