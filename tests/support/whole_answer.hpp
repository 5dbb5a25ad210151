#pragma once
// A pull answer read whole with the validating reader, as the program read it before answers
// were read as they arrive: the reference the streamed reading is held to, and a quick way for
// tests and benchmarks to look into a generated answer.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "pull/answer.hpp"
#include "pull/pulled_answer.hpp"

namespace korvel::testing {

struct syncPullResponse {
  // Raw JSON text of each member of "changes", keyed by record type.
  std::map<std::string, std::string_view, std::less<>> Changes;
  int64_t Timestamp = 0;
};

Result<syncPullResponse> parseSyncPullResponse(std::string_view body, int64_t checkpoint);

struct SyncChangeBlock {
  std::vector<pull::SyncLiveRecord> live;  // created then updated, one per identifier, last wins
  std::vector<std::string> deleted;        // in the order given, without blanks or repeats
};

// Decodes the change block of one record type (the value of one member of "changes").
Result<SyncChangeBlock> decodeSyncChangeBlock(std::string_view block);

// The body a received answer kept, read back whole.
std::string KeptBody(const pull::PulledAnswer& answer);
// The records and deleted identifiers of every record type the answer holds.
size_t RecordsIn(const pull::PulledAnswer& answer);

}  // namespace korvel::testing
