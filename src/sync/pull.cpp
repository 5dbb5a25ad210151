#include "sync/pull.hpp"

#include <unordered_map>

#include "core/json_scan.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/url.hpp"
#include "core/uuid.hpp"

namespace korvel::sync {

std::string SyncPullPath(const std::string& deviceID, int64_t checkpoint) {
  std::vector<std::pair<std::string, std::string>> query = {
      {"app_id", deviceID}, {"app_version", kSyncAppVersion}, {"include_wkt", "true"}};
  if (checkpoint > 0) query.emplace_back("last_pulled_at", std::to_string(checkpoint));
  return "/v1/offline/sync/v2?" + EncodeQuery(std::move(query));
}

Result<PullStash> FetchSyncPull(service::HttpClientWrapper& client, int64_t checkpoint) {
  Log().Debug("Fetching data");
  PullStash stash;
  auto id = NewUUIDv4();
  if (!id) return Wrapf("could not create sync batch identifier: ", id.error());
  stash.batchID = *id;
  if (checkpoint > 0) stash.requestedSince = checkpoint;

  auto pull = client.Request(SyncPullPath(client.DeviceID(), checkpoint));
  if (!pull) return Wrapf("could not read sync pull response: ", pull.error());
  stash.payload = std::make_shared<const std::string>(std::move(pull->body));
  auto parsed = parseSyncPullResponse(*stash.payload, checkpoint);
  if (!parsed) return std::unexpected(parsed.error());
  stash.changes = std::move(parsed->Changes);
  stash.timestamp = parsed->Timestamp;

  Log().Debug("Fetching config");
  auto config = client.Request("/v1/config/list");
  if (!config) return Wrapf("could not read classification config response: ", config.error());
  auto classifications = parseSyncClassifications(config->body);
  if (!classifications) return Wrapf("error parsing classification config. ", classifications.error());
  stash.classifications = std::move(*classifications);
  return stash;
}

Result<syncPullResponse> parseSyncPullResponse(std::string_view body, int64_t checkpoint) {
  std::optional<json::Value> changes;
  std::optional<json::Value> timestamp;
  // Members are matched the way typed records match them: by name, ignoring case, the last
  // one winning.
  const Status decoded = json::ParseObject(body, [&](std::string_view key, const json::Value& v) {
    if (json::EqualFold(key, "changes")) changes = v;
    if (json::EqualFold(key, "timestamp")) timestamp = v;
    return Status{};
  });
  if (!decoded) return Wrapf("could not parse sync pull response: ", decoded.error());

  syncPullResponse response;
  if (timestamp && timestamp->kind != json::Kind::Null) {
    auto value = json::DecodeInt64(*timestamp);
    if (!value) return Wrapf("could not parse sync pull response: timestamp: ", value.error());
    response.Timestamp = *value;
  }
  const bool changesObject = changes && changes->kind == json::Kind::Object;
  if (!changesObject || response.Timestamp <= 0 || response.Timestamp < checkpoint) {
    return Fail("invalid sync pull response: expected changes object and a positive, non-decreasing timestamp");
  }
  const Status split = json::ForEachMember(*changes, [&](std::string_view key, const json::Value& v) {
    response.Changes.insert_or_assign(std::string(key), v.text);
    return Status{};
  });
  if (!split) return Wrapf("could not parse sync changes: ", split.error());
  return response;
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

Result<SyncChangeBlock> decodeSyncChangeBlock(std::string_view block) {
  std::optional<json::Value> created, updated, deleted;
  const Status decoded = json::ParseObject(block, [&](std::string_view key, const json::Value& v) {
    if (json::EqualFold(key, "created")) created = v;
    if (json::EqualFold(key, "updated")) updated = v;
    if (json::EqualFold(key, "deleted")) deleted = v;
    return Status{};
  });
  if (!decoded) return Wrapf("invalid changes object: ", decoded.error());
  for (const auto* list : {&created, &updated, &deleted}) {
    if (*list && (*list)->kind != json::Kind::Array && (*list)->kind != json::Kind::Null) {
      return Fail("invalid changes object: expected an array, found " +
                  std::string(json::KindName((*list)->kind)));
    }
  }

  SyncChangeBlock out;
  std::unordered_map<std::string, size_t> position;  // id -> index in out.live
  auto addLive = [&](const json::Value& record) -> Status {
    std::optional<json::Value> idValue;
    const Status st = json::ForEachMember(record, [&](std::string_view key, const json::Value& v) {
      if (json::EqualFold(key, "id")) idValue = v;
      return Status{};
    });
    if (!st) return Wrapf("invalid live record: ", st.error());
    std::string id;
    if (idValue && idValue->kind == json::Kind::String) {
      auto text = json::DecodeString(idValue->text);
      if (!text) return Wrapf("invalid live record: ", text.error());
      id = std::move(*text);
    } else if (idValue && idValue->kind != json::Kind::Null) {
      return Fail("invalid live record: id must be a string, found " +
                  std::string(json::KindName(idValue->kind)));
    }
    if (id.empty()) return Fail("live record is missing a non-empty string id");
    const auto [it, added] = position.try_emplace(id, out.live.size());
    if (added) {
      out.live.push_back({std::move(id), record.text});
    } else {
      out.live[it->second].json = record.text;
    }
    return {};
  };
  for (const auto* list : {&created, &updated}) {
    if (!*list || (*list)->kind == json::Kind::Null) continue;
    const Status st = json::ForEachElement(**list, [&](const json::Value& record) -> Status {
      if (record.kind != json::Kind::Object) {
        return Fail("invalid live record: expected an object, found " +
                    std::string(json::KindName(record.kind)));
      }
      return addLive(record);
    });
    if (!st) return std::unexpected(st.error());
  }
  if (deleted && deleted->kind == json::Kind::Array) {
    std::unordered_map<std::string, bool> seen;
    const Status st = json::ForEachElement(*deleted, [&](const json::Value& v) -> Status {
      if (v.kind == json::Kind::Null) return {};
      if (v.kind != json::Kind::String) {
        return Fail("invalid changes object: deleted identifiers must be strings, found " +
                    std::string(json::KindName(v.kind)));
      }
      auto id = json::DecodeString(v.text);
      if (!id) return Wrapf("invalid changes object: ", id.error());
      if (id->empty() || !seen.emplace(*id, true).second) return {};
      out.deleted.push_back(std::move(*id));
      return {};
    });
    if (!st) return std::unexpected(st.error());
  }
  return out;
}

}  // namespace korvel::sync
