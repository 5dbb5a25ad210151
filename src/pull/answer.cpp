#include "pull/answer.hpp"

#include "core/json_scan.hpp"

namespace korvel::pull {
namespace {

Error KindError(std::string_view prefix, std::string_view what, json::Kind found) {
  return Error(std::string(prefix) + std::string(what) + ", found " +
               std::string(json::KindName(found)));
}

// A member name as written, decoded; names too long to matter are empty.
std::string_view MemberName(std::string_view literal, std::string& buffer) {
  if (literal.size() < 2) return {};
  const std::string_view inside = literal.substr(1, literal.size() - 2);
  if (inside.find('\\') == std::string_view::npos) return inside;
  auto decoded = json::DecodeString(literal);
  if (!decoded) return {};
  buffer = std::move(*decoded);
  return buffer;
}

}  // namespace

Result<std::string> LiveRecordId(std::string_view text) {
  // Only the identifier is looked for: the last member named "id", ignoring case.
  std::optional<json::Value> idValue;
  json::Reader reader(text);
  std::string keyBuffer;
  if (auto st = reader.EnterObject(); !st) return Wrapf("invalid live record: ", st.error());
  std::string_view key;
  for (;;) {
    auto more = reader.NextMember(key, keyBuffer);
    if (!more) return Wrapf("invalid live record: ", more.error());
    if (!*more) break;
    auto value = reader.Skip();
    if (!value) return Wrapf("invalid live record: ", value.error());
    if (json::EqualFold(key, "id")) idValue = *value;
  }
  return LiveRecordId(idValue);
}

Result<std::string> LiveRecordId(const std::optional<json::Value>& idValue) {
  std::string id;
  if (idValue && idValue->kind == json::Kind::String) {
    const std::string_view inside = idValue->text.substr(1, idValue->text.size() - 2);
    if (inside.find('\\') != std::string_view::npos) {
      auto decoded = json::DecodeString(idValue->text);
      if (!decoded) return Wrapf("invalid live record: ", decoded.error());
      id = std::move(*decoded);
    } else {
      id = inside;
    }
  } else if (idValue && idValue->kind != json::Kind::Null) {
    return Fail(KindError("invalid live record: ", "id must be a string", idValue->kind));
  }
  if (id.empty()) return Fail("live record is missing a non-empty string id");
  return id;
}

SyncAnswerReader::SyncAnswerReader(SyncAnswerSink& sink, int64_t checkpoint)
    : sink_(sink), checkpoint_(checkpoint), scanner_(*this, kRecordDepth) {}

std::string_view SyncAnswerReader::Captured(uint64_t end) {
  const uint64_t start = *captureStart_;
  if (start >= pieceStart_) return piece_.substr(start - pieceStart_, end - start);
  // Begun in an earlier piece: what came before this piece is kept already.
  capture_.append(piece_.substr(0, end - pieceStart_));
  return capture_;
}

Result<bool> SyncAnswerReader::Key(int depth, std::string_view literal) {
  if (depth == 1) {
    const std::string_view name = MemberName(literal, keyBuffer_);
    member_ = json::EqualFold(name, "changes")     ? Member::Changes
              : json::EqualFold(name, "timestamp") ? Member::Timestamp
                                                   : Member::Other;
  } else if (depth == kBlockDepth && inChanges_) {
    type_ = MemberName(literal, keyBuffer_);
  } else if (depth == kListDepth && blockOpen_ && !blockFailed_) {
    const std::string_view name = MemberName(literal, keyBuffer_);
    list_ = json::EqualFold(name, "created") || json::EqualFold(name, "updated") ? List::Live
            : json::EqualFold(name, "deleted")                                   ? List::Deleted
                                                                                 : List::Other;
  }
  return true;
}

Result<bool> SyncAnswerReader::Begin(int depth, json::Kind kind, uint64_t offset) {
  Status st;
  if (depth == 1) {
    if (member_ == Member::Changes && kind == json::Kind::Object) {
      st = sink_.ChangesReset();
      changesObject_ = true;
      inChanges_ = true;
    } else if (member_ == Member::Timestamp && kind == json::Kind::Number) {
      captureStart_ = offset;
    }
  } else if (depth == kBlockDepth && inChanges_) {
    st = BlockBegins(kind);
  } else if (depth == kListDepth && blockOpen_ && !blockFailed_) {
    const bool array = kind == json::Kind::Array;
    if ((list_ == List::Live || list_ == List::Deleted) && !array && kind != json::Kind::Null) {
      st = FailBlock(KindError("invalid changes object: ", "expected an array", kind));
    } else if (list_ == List::Deleted) {
      st = sink_.DeletedListBegins(type_);
      listOpen_ = array;
    } else {
      listOpen_ = array && list_ == List::Live;
    }
  } else if (depth == kRecordDepth && listOpen_ && !blockFailed_) {
    if (list_ == List::Live) {
      if (kind != json::Kind::Object) {
        st = FailBlock(KindError("invalid live record: ", "expected an object", kind));
      } else {
        captureStart_ = offset;
      }
    } else if (kind == json::Kind::String) {
      captureStart_ = offset;
    } else if (kind != json::Kind::Null) {
      st = FailBlock(
          KindError("invalid changes object: ", "deleted identifiers must be strings", kind));
    }
  }
  if (!st) return std::unexpected(st.error());
  return true;
}

Result<bool> SyncAnswerReader::End(int depth, json::Kind kind, uint64_t end) {
  Status st;
  if (depth == 0) {
    // A whole answer that is no object is refused once its value is read; what follows it is
    // not looked at.
    if (kind != json::Kind::Object && kind != json::Kind::Null) {
      notObject_ = kind;
      return false;
    }
  } else if (depth == 1) {
    if (member_ == Member::Changes) {
      if (kind == json::Kind::Object) {
        inChanges_ = false;
      } else {
        st = sink_.ChangesReset();
        changesObject_ = false;
      }
    } else if (member_ == Member::Timestamp) {
      timestampKind_ = kind;
      timestampText_.clear();
      if (captureStart_) timestampText_ = Captured(end);
      captureStart_.reset();
      capture_.clear();
    }
  } else if (depth == kBlockDepth && inChanges_) {
    blockOpen_ = false;
    st = sink_.BlockEnds(type_);
  } else if (depth == kListDepth && blockOpen_) {
    listOpen_ = false;
    list_ = List::None;
  } else if (depth == kRecordDepth && captureStart_) {
    const uint64_t start = *captureStart_;
    const std::string_view text = Captured(end);
    if (list_ == List::Live) {
      st = ReadLiveRecord(text, start);
    } else {
      auto id = json::DecodeString(text);
      if (!id) {
        st = FailBlock(Error::Wrap("invalid changes object: ", id.error()));
      } else if (!id->empty()) {
        st = sink_.DeletedRecord(type_, *id);
      }
    }
    captureStart_.reset();
    capture_.clear();
  }
  if (!st) return std::unexpected(st.error());
  return true;
}

Status SyncAnswerReader::BlockBegins(json::Kind kind) {
  blockFailed_ = false;
  blockOpen_ = false;
  list_ = List::None;
  listOpen_ = false;
  if (auto st = sink_.BlockBegins(type_); !st) return st;
  if (kind == json::Kind::Object) {
    blockOpen_ = true;
    return {};
  }
  // A null block holds nothing.
  if (kind == json::Kind::Null) return {};
  return FailBlock(KindError("invalid changes object: ", "expected a JSON object", kind));
}

Status SyncAnswerReader::FailBlock(Error error) {
  if (blockFailed_) return {};
  blockFailed_ = true;
  captureStart_.reset();
  capture_.clear();
  return sink_.BlockFails(type_, std::move(error));
}

Status SyncAnswerReader::ReadLiveRecord(std::string_view text, uint64_t offset) {
  auto id = LiveRecordId(text);
  if (!id) return FailBlock(id.error());
  return sink_.LiveRecord(type_, SyncLiveRecord{std::move(*id), text}, offset);
}

Status SyncAnswerReader::Feed(std::string_view piece) {
  sha_.Update(piece);
  piece_ = piece;
  pieceStart_ = bytes_;
  bytes_ += piece.size();
  if (grammar_ || sinkFailed_ || scanner_.Stopped()) return {};  // refused: the rest only arrives
  if (auto st = scanner_.Feed(piece); !st) {
    if (scanner_.ListenerFailed()) {
      sinkFailed_ = true;
      return st;
    }
    grammar_ = st.error();
  }
  // A value still being captured keeps this piece's share of its bytes.
  if (captureStart_ && !grammar_) {
    const uint64_t from = std::max(*captureStart_, pieceStart_);
    capture_.append(piece.substr(from - pieceStart_));
  }
  piece_ = {};
  pieceStart_ = bytes_;
  return {};
}

Result<SyncAnswerEnd> SyncAnswerReader::Finish() {
  const std::string what = "could not parse sync pull response: ";
  if (!grammar_ && !sinkFailed_ && !scanner_.Stopped()) {
    if (auto st = scanner_.Finish(); !st) {
      if (scanner_.ListenerFailed()) return std::unexpected(st.error());
      grammar_ = st.error();
    }
  }
  if (grammar_) return Wrapf(what, *grammar_);
  SyncAnswerEnd end;
  end.bytes = bytes_;
  if (notObject_) {
    return Fail(what + "expected a JSON object, found " + std::string(json::KindName(*notObject_)));
  }
  if (timestampKind_ && *timestampKind_ != json::Kind::Null) {
    auto value = json::DecodeInt64(json::Value{*timestampKind_, timestampText_});
    if (!value) return Wrapf(what + "timestamp: ", value.error());
    end.timestamp = *value;
  }
  if (!changesObject_ || end.timestamp <= 0 || end.timestamp < checkpoint_) {
    return Fail(
        "invalid sync pull response: expected changes object and a positive, non-decreasing "
        "timestamp");
  }
  auto digest = sha_.Finish();
  if (!digest) return std::unexpected(digest.error());
  end.sha256 = HexDigest(*digest);
  return end;
}

}  // namespace korvel::pull
