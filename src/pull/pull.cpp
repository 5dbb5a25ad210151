#include "pull/pull.hpp"

#include "core/json_scan.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/url.hpp"
#include "core/uuid.hpp"

namespace korvel::pull {

std::string SyncPullPath(const std::string& deviceID, int64_t checkpoint) {
  std::vector<std::pair<std::string, std::string>> query = {
      {"app_id", deviceID}, {"app_version", kSyncAppVersion}, {"include_wkt", "true"}};
  if (checkpoint > 0) query.emplace_back("last_pulled_at", std::to_string(checkpoint));
  return "/v1/offline/sync/v2?" + EncodeQuery(std::move(query));
}

Result<PullStash> FetchSyncPull(service::HttpClientWrapper& client, int64_t checkpoint,
                                size_t inMemoryBytes, platform::BodyProgress onBodyProgress) {
  Log().Debug("Fetching data");
  PullStash stash;
  auto id = NewUUIDv4();
  if (!id) return Wrapf("could not create sync batch identifier: ", id.error());
  stash.batchID = *id;
  if (checkpoint > 0) stash.requestedSince = checkpoint;

  // The answer is checked and split into records as it arrives, and kept as it passes.
  auto answer = std::make_shared<PulledAnswer>(checkpoint, inMemoryBytes);
  auto pull = client.RequestLarge(
      SyncPullPath(client.DeviceID(), checkpoint),
      [&answer](std::string_view piece) { return answer->Receive(piece); },
      std::move(onBodyProgress));
  if (!pull) return Wrapf("could not read sync pull response: ", pull.error());
  if (auto st = answer->Finish(); !st) return std::unexpected(st.error());
  stash.timestamp = answer->Timestamp();
  stash.answer = std::move(answer);

  Log().Debug("Fetching config");
  auto config = client.Request("/v1/config/list");
  if (!config) return Wrapf("could not read classification config response: ", config.error());
  auto classifications = records::parseSyncClassifications(config->body);
  if (!classifications)
    return Wrapf("error parsing classification config. ", classifications.error());
  stash.classifications = std::move(*classifications);
  return stash;
}

Result<SyncRawValue> parseSyncRawValue(std::string_view raw, std::string_view column) {
  const std::string_view text = TrimSpace(raw);
  if (text.empty() || text == "null") return SyncRawValue{};
  if (column == "created_at" || column == "updated_at") {
    auto value = json::Parse(text);
    if (!value) return Wrapf("expected an integer timestamp: ", value.error());
    auto number = json::DecodeInt64(*value);
    if (!number) return Wrapf("expected an integer timestamp: ", number.error());
    return SyncRawValue{*number};
  }
  if (column == "created_by" || column == "ca_mod_user") {
    if (!text.starts_with('"')) {
      auto value = json::Parse(text);
      const std::string found = value ? std::string(json::KindName(value->kind)) : "invalid JSON";
      return Fail("expected a string identifier: found " + found);
    }
    auto decoded = json::DecodeString(text);
    if (!decoded) return Wrapf("expected a string identifier: ", decoded.error());
    return SyncRawValue{std::move(*decoded)};
  }
  if (!text.starts_with('"')) return SyncRawValue{std::string(text)};
  auto decoded = json::DecodeString(text);
  if (!decoded) return std::unexpected(decoded.error());
  return SyncRawValue{std::move(*decoded)};
}

}  // namespace korvel::pull
