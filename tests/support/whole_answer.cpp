#include "support/whole_answer.hpp"

#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/json_scan.hpp"

namespace korvel::testing {

using pull::SyncLiveRecord;

Result<syncPullResponse> parseSyncPullResponse(std::string_view body, int64_t checkpoint) {
  // One pass over the body: the members of "changes" are split off while the document is
  // checked. Members are matched as typed records match them: by name, ignoring case, the last
  // one winning.
  syncPullResponse response;
  bool changesObject = false;
  std::optional<json::Value> timestamp;
  const Status decoded = [&]() -> Status {
    json::Reader reader(body);
    auto kind = reader.PeekKind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != json::Kind::Object) {
      auto value = reader.Skip();
      if (!value) return std::unexpected(value.error());
      if (*kind != json::Kind::Null) {
        return Fail("expected a JSON object, found " + std::string(json::KindName(*kind)));
      }
      return reader.ExpectEnd();
    }
    if (auto st = reader.EnterObject(); !st) return st;
    std::string_view key, innerKey;
    std::string keyBuffer, innerKeyBuffer;
    for (;;) {
      auto more = reader.NextMember(key, keyBuffer);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      const bool isChanges = json::EqualFold(key, "changes");
      const bool isTimestamp = json::EqualFold(key, "timestamp");
      auto next = reader.PeekKind();
      if (!next) return std::unexpected(next.error());
      if (isChanges && *next == json::Kind::Object) {
        response.Changes.clear();
        changesObject = true;
        if (auto st = reader.EnterObject(); !st) return st;
        for (;;) {
          auto inner = reader.NextMember(innerKey, innerKeyBuffer);
          if (!inner) return std::unexpected(inner.error());
          if (!*inner) break;
          auto block = reader.Skip();
          if (!block) return std::unexpected(block.error());
          response.Changes.insert_or_assign(std::string(innerKey), block->text);
        }
        continue;
      }
      auto value = reader.Skip();
      if (!value) return std::unexpected(value.error());
      if (isChanges) {
        response.Changes.clear();
        changesObject = false;
      }
      if (isTimestamp) timestamp = *value;
    }
    return reader.ExpectEnd();
  }();
  if (!decoded) return Wrapf("could not parse sync pull response: ", decoded.error());

  if (timestamp && timestamp->kind != json::Kind::Null) {
    auto value = json::DecodeInt64(*timestamp);
    if (!value) return Wrapf("could not parse sync pull response: timestamp: ", value.error());
    response.Timestamp = *value;
  }
  if (!changesObject || response.Timestamp <= 0 || response.Timestamp < checkpoint) {
    return Fail(
        "invalid sync pull response: expected changes object and a positive, non-decreasing "
        "timestamp");
  }
  return response;
}

namespace {

Error KindError(std::string_view prefix, std::string_view what, json::Kind found) {
  return Error(std::string(prefix) + std::string(what) + ", found " +
               std::string(json::KindName(found)));
}

// Reads the live records of one "created" or "updated" array in a single pass, keeping each
// record's text as a view into the block.
class LiveRecordReader {
 public:
  explicit LiveRecordReader(SyncChangeBlock& out) : out_(out) {}

  Status ReadArray(json::Reader& reader) {
    if (auto st = reader.EnterArray(); !st) return Wrapf("invalid changes object: ", st.error());
    for (;;) {
      auto more = reader.NextElement();
      if (!more) return Wrapf("invalid changes object: ", more.error());
      if (!*more) return {};
      if (auto st = ReadRecord(reader); !st) return st;
    }
  }

 private:
  Status ReadRecord(json::Reader& reader) {
    auto kind = reader.PeekKind();
    if (!kind) return Wrapf("invalid live record: ", kind.error());
    if (*kind != json::Kind::Object)
      return Fail(KindError("invalid live record: ", "expected an object", *kind));
    const size_t start = reader.Position();
    std::optional<json::Value> idValue;
    if (auto st = reader.EnterObject(); !st) return Wrapf("invalid live record: ", st.error());
    std::string_view key;
    for (;;) {
      auto more = reader.NextMember(key, keyBuffer_);
      if (!more) return Wrapf("invalid live record: ", more.error());
      if (!*more) break;
      auto value = reader.Skip();
      if (!value) return Wrapf("invalid live record: ", value.error());
      if (json::EqualFold(key, "id")) idValue = *value;
    }
    const std::string_view text = reader.Text().substr(start, reader.Position() - start);

    std::string_view id;
    if (idValue && idValue->kind == json::Kind::String) {
      id = idValue->text.substr(1, idValue->text.size() - 2);
      if (id.find('\\') != std::string_view::npos) {
        auto decoded = json::DecodeString(idValue->text);
        if (!decoded) return Wrapf("invalid live record: ", decoded.error());
        id = decodedIds_.emplace_back(std::move(*decoded));
      }
    } else if (idValue && idValue->kind != json::Kind::Null) {
      return Fail(KindError("invalid live record: ", "id must be a string", idValue->kind));
    }
    if (id.empty()) return Fail("live record is missing a non-empty string id");
    // A later record with the same identifier replaces the earlier one.
    const auto [it, added] = position_.try_emplace(id, out_.live.size());
    if (added) {
      out_.live.push_back({std::string(id), text});
    } else {
      out_.live[it->second].json = text;
    }
    return {};
  }

  SyncChangeBlock& out_;
  // Identifiers are keyed by views into the block, or into this list for those with escapes.
  std::unordered_map<std::string_view, size_t> position_;
  std::deque<std::string> decodedIds_;
  std::string keyBuffer_;
};

}  // namespace

Result<SyncChangeBlock> decodeSyncChangeBlock(std::string_view block) {
  SyncChangeBlock out;
  LiveRecordReader live(out);
  std::vector<std::string> deleted;
  json::Reader reader(block);
  auto kind = reader.PeekKind();
  if (!kind) return Wrapf("invalid changes object: ", kind.error());
  if (*kind != json::Kind::Object) {
    return Fail(KindError("invalid changes object: ", "expected a JSON object", *kind));
  }
  if (auto st = reader.EnterObject(); !st) return Wrapf("invalid changes object: ", st.error());
  std::string_view key;
  std::string keyBuffer;
  for (;;) {
    auto more = reader.NextMember(key, keyBuffer);
    if (!more) return Wrapf("invalid changes object: ", more.error());
    if (!*more) break;
    const bool isLive = json::EqualFold(key, "created") || json::EqualFold(key, "updated");
    const bool isDeleted = json::EqualFold(key, "deleted");
    auto next = reader.PeekKind();
    if (!next) return Wrapf("invalid changes object: ", next.error());
    if ((isLive || isDeleted) && *next != json::Kind::Array && *next != json::Kind::Null) {
      return Fail(KindError("invalid changes object: ", "expected an array", *next));
    }
    if (isLive && *next == json::Kind::Array) {
      if (auto st = live.ReadArray(reader); !st) return std::unexpected(st.error());
      continue;
    }
    auto value = reader.Skip();
    if (!value) return Wrapf("invalid changes object: ", value.error());
    if (!isDeleted) continue;
    deleted.clear();  // a later "deleted" member replaces an earlier one
    if (value->kind == json::Kind::Null) continue;
    const Status st = json::ForEachElement(*value, [&](const json::Value& v) -> Status {
      if (v.kind == json::Kind::Null) return {};
      if (v.kind != json::Kind::String) {
        return Fail(
            KindError("invalid changes object: ", "deleted identifiers must be strings", v.kind));
      }
      auto id = json::DecodeString(v.text);
      if (!id) return Wrapf("invalid changes object: ", id.error());
      deleted.push_back(std::move(*id));
      return {};
    });
    if (!st) return std::unexpected(st.error());
  }
  if (auto st = reader.ExpectEnd(); !st) return Wrapf("invalid changes object: ", st.error());

  std::unordered_set<std::string_view> seen;
  for (std::string& id : deleted) {
    if (id.empty() || !seen.insert(id).second) continue;
    out.deleted.push_back(id);
  }
  return out;
}

std::string KeptBody(const pull::PulledAnswer& answer) {
  std::string body;
  const Status read = answer.Body().Read(0, static_cast<size_t>(answer.Bytes()), body);
  if (!read) return "(could not read the kept body: " + read.error().message() + ")";
  return body;
}

size_t RecordsIn(const pull::PulledAnswer& answer) {
  size_t n = 0;
  for (const auto& [type, records] : answer.Types())
    n += records.live.size() + records.deleted.size();
  return n;
}

}  // namespace korvel::testing
