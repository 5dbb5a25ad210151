/*
 * Serves one client connection as a SQL Server would: pre-login with its encryption answer, an
 * optional TLS handshake, the login and its acknowledgement, then a loop that turns each batch,
 * RPC, transaction request and attention into a recorded Request and a token reply. The
 * SessionHost decides replies, counts sent bytes, notes what it saw of encryption and supplies the
 * stopping flag and release counter; the Channel carries the packets. The session keeps its
 * connection number and the open transaction's descriptor, from which inTransaction and each
 * transaction change token are derived.
 */
#include "support/tds/session.hpp"

#include <chrono>
#include <thread>

#include "support/tds/channel.hpp"
#include "support/tds/wire.hpp"

namespace korvel::testing::tds {
namespace {

constexpr uint8_t kEncryptOff = 0, kEncryptOn = 1, kEncryptNotSupported = 2;
constexpr uint8_t kEnvDatabase = 1, kEnvLanguage = 2, kEnvPacketSize = 4, kEnvCollation = 7,
                  kEnvBegin = 8, kEnvCommit = 9, kEnvRollback = 10;

class Session {
 public:
  Session(int fd, SessionHost& host) : host_(host), channel_(fd, host.Stopping()) {}

  void Run() {
    if (!PreLoginAndLogin()) return;
    uint8_t type = 0;
    std::string body;
    size_t bytes = 0;
    while (channel_.ReadMessage(type, body, bytes)) {
      switch (type) {
        case kSqlBatch:
        case kRpc: {
          Request r = type == kSqlBatch ? ReadBatch(body) : ReadRpc(body);
          r.connection = connection_;
          r.bytes = bytes;
          // Set before the answer, so a reply that rolls the transaction back still records the
          // request as inside one.
          r.inTransaction = !descriptor_.empty();
          if (!Answer(r)) return;
          break;
        }
        case kTransaction:
          Transaction(body, bytes);
          break;
        case kAttention:
          Attention(bytes);
          break;
        default:
          return;  // nothing a SQL Server would take after the login
      }
    }
  }

 private:
  void Send(const Writer& tokens) {
    channel_.SendMessage(kReply, tokens.bytes());
    host_.CountSent(tokens.bytes().size());
  }

  bool PreLoginAndLogin() {
    uint8_t type = 0;
    std::string body;
    size_t bytes = 0;
    // The reachability probe connects and leaves without a word.
    if (!channel_.ReadMessage(type, body, bytes)) return false;
    if (type == kLogin7) {
      host_.NoteEncryption([](EncryptionSeen& s) { s.loginInClear = true; });
      return false;
    }
    if (type != kPreLogin) return false;
    int client = -1;
    // Each option entry is five bytes, a token and a big-endian offset and length, until a 0xFF
    // token; `i + 4 < size` keeps the whole entry inside the body.
    for (size_t i = 0; i + 4 < body.size() && static_cast<uint8_t>(body[i]) != 0xFF; i += 5) {
      const size_t offset =
          (size_t{static_cast<uint8_t>(body[i + 1])} << 8) | static_cast<uint8_t>(body[i + 2]);
      // Only the first byte of the option with token 1 is kept; without one `client` stays -1 and
      // is answered as on.
      if (body[i] == 1 && offset < body.size()) client = static_cast<uint8_t>(body[offset]);
    }
    host_.NoteEncryption([client](EncryptionSeen& s) { s.clientEncryption = client; });

    // As SQL Server answers: "not supported" to a client that supports none, else what it
    // asked: the login alone encrypted, or everything.
    uint8_t answer = client == kEncryptNotSupported ? kEncryptNotSupported
                     : client == kEncryptOff        ? kEncryptOff
                                                    : kEncryptOn;
    if (host_.Offer() == EncryptionOffer::NoEncryption) answer = kEncryptNotSupported;
    Writer reply;
    // VERSION at 11 (6 bytes), ENCRYPTION at 17 (1 byte), the end; then SQL Server 2016's
    // version and the answer.
    reply.U8(0).U8(0).U8(11).U8(0).U8(6).U8(1).U8(0).U8(17).U8(0).U8(1).U8(0xFF);
    reply.U8(13).U8(0).U8(0x0F).U8(0xA1).U8(0).U8(0).U8(answer);
    channel_.SendMessage(kReply, reply.bytes());

    if (answer != kEncryptNotSupported) {
      const bool done = channel_.Handshake(host_.CertFile(), host_.KeyFile());
      host_.NoteEncryption([done](EncryptionSeen& s) { s.handshakeDone = done; });
      if (!done) return false;
      // With an off answer the handshake still runs, and only the login then travels under TLS.
      if (answer == kEncryptOff) channel_.EncryptOnlyNextMessage();
    }
    // Taken before the login is read, since after EncryptOnlyNextMessage the channel goes back to
    // clear once that message is through.
    const bool underTls = channel_.Encrypted();
    if (!channel_.ReadMessage(type, body, bytes)) return false;
    if (type != kLogin7) return false;
    host_.NoteEncryption([underTls](EncryptionSeen& s) {
      if (underTls) {
        s.loginUnderTls = true;
      } else {
        s.loginInClear = true;
      }
    });
    const Login login = ReadLogin(body);
    std::optional<Message> refusal;
    connection_ = host_.LoggedIn(login, refusal);
    Writer tokens;
    if (refusal) {
      WriteMessage(tokens, *refusal);
      WriteDone(tokens, DoneKind::Done, kDoneError, 0);
      Send(tokens);
      return false;
    }
    const size_t packetSize =
        login.packetSize >= 512 && login.packetSize <= 32767 ? login.packetSize : 4096;
    WriteEnvText(tokens, kEnvDatabase, login.database, "master");
    WriteMessage(tokens, {5701, "Changed database context to '" + login.database + "'.", 2, 0});
    WriteEnvBytes(tokens, kEnvCollation, Collation(), "");
    WriteEnvText(tokens, kEnvLanguage, "us_english", "");
    WriteMessage(tokens, {5703, "Changed language setting to us_english.", 1, 0});
    WriteLoginAck(tokens);
    WriteEnvText(tokens, kEnvPacketSize, std::to_string(packetSize), std::to_string(packetSize));
    WriteDone(tokens, DoneKind::Done, 0, 0);
    Send(tokens);
    // Only after Send, so the login reply itself still goes out in packets of the old size.
    channel_.SetPacketSize(packetSize);
    return true;
  }

  std::string NewDescriptor() {
    Writer w;
    // The connection number fills the high 32 bits and the session's count the low ones, so
    // connection 2's third transaction is 8589934595; the count rises before use, making the first
    // 1.
    w.U64(++transactions_ + (uint64_t(connection_) << 32));
    return w.Take();
  }

  void Transaction(const std::string& body, size_t bytes) {
    bool beginAgain = false;
    Request r;
    r.kind = ReadTransaction(body, beginAgain);
    r.connection = connection_;
    r.bytes = bytes;
    r.inTransaction = !descriptor_.empty();
    // Recorded before the host may refuse it, so refused requests appear too.
    host_.Record(r);
    Writer tokens;
    if (const std::optional<Message> refusal = host_.Refusal(r)) {
      WriteMessage(tokens, *refusal);
      WriteDone(tokens, DoneKind::Done, kDoneError, 0);
      Send(tokens);
      return;
    }
    if (r.kind == Request::Kind::Begin) {
      const std::string before = descriptor_;
      descriptor_ = NewDescriptor();
      // A begin while one is open replaces it, reporting the old descriptor as the previous value.
      WriteEnvBytes(tokens, kEnvBegin, descriptor_, before);
    } else if (descriptor_.empty()) {
      // Nothing to end (FreeTDS ends "the transaction" whenever autocommit goes back on), as
      // "IF @@TRANCOUNT > 0 ROLLBACK" would.
      if (beginAgain) {
        descriptor_ = NewDescriptor();
        WriteEnvBytes(tokens, kEnvBegin, descriptor_, "");
      }
    } else {
      WriteEnvBytes(tokens, r.kind == Request::Kind::Commit ? kEnvCommit : kEnvRollback, "",
                    descriptor_);
      descriptor_.clear();
      if (beginAgain) {
        descriptor_ = NewDescriptor();
        WriteEnvBytes(tokens, kEnvBegin, descriptor_, "");
      }
    }
    WriteDone(tokens, DoneKind::Done, 0, 0);
    Send(tokens);
  }

  void Attention(size_t bytes) {
    Request r;
    r.kind = Request::Kind::Attention;
    r.connection = connection_;
    r.bytes = bytes;
    r.inTransaction = !descriptor_.empty();
    host_.Record(r);
    Writer tokens;
    WriteDone(tokens, DoneKind::Done, kDoneAttention, 0);
    Send(tokens);
  }

  // Waits for the test to let a stalled statement go on (true), or for the client's attention
  // (false, acknowledged here; a silent link reads none). False as well when the client leaves.
  bool Hold(bool untilRelease, std::chrono::milliseconds delay, bool silent, bool& leave) {
    // Snapshot taken first, so only a release after the hold began ends it; with `untilRelease`
    // the delay is not looked at.
    const uint64_t releases = host_.Releases();
    const auto until = std::chrono::steady_clock::now() + delay;
    for (;;) {
      if (host_.Stopping()) {
        leave = true;
        return false;
      }
      if (untilRelease ? host_.Releases() != releases : std::chrono::steady_clock::now() >= until)
        return true;
      if (silent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      // Polls in 50 ms steps so stopping, a release or the deadline is noticed while the client is
      // quiet.
      if (!channel_.Waiting(50)) continue;
      uint8_t type = 0;
      std::string body;
      size_t bytes = 0;
      // Anything but an attention, or a client gone, ends the session.
      if (!channel_.ReadMessage(type, body, bytes) || type != kAttention) {
        leave = true;
        return false;
      }
      Attention(bytes);
      // After an attention the statement gets no reply of its own; Answer returns true and the
      // session reads on.
      return false;
    }
  }

  // Answers a statement; false when the session ends here.
  bool Answer(const Request& r) {
    const Reply reply = host_.Decide(r);
    if (reply.cut) {
      channel_.Close();
      return false;
    }
    if (reply.stall || reply.delay.count() > 0) {
      bool leave = false;
      if (!Hold(reply.stall, reply.delay, reply.silent, leave)) return !leave;
    }
    const bool rpc = r.kind == Request::Kind::Rpc;
    Writer tokens;
    bool failed = false;
    const std::vector<Outcome> outcomes =
        reply.outcomes.empty() ? std::vector<Outcome>{Outcome{}} : reply.outcomes;
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const Outcome& o = outcomes[i];
      bool error = false;
      for (const Message& m : o.messages) {
        WriteMessage(tokens, m);
        error = error || m.severity > 10;
      }
      // The rollback token follows the messages of the outcome with the error and precedes its
      // rows; later outcomes see no open transaction.
      if (error && reply.rollsBack && !descriptor_.empty()) {
        WriteEnvBytes(tokens, kEnvRollback, "", descriptor_);
        descriptor_.clear();
      }
      if (o.rows) WriteResultSet(tokens, *o.rows);
      uint16_t status = 0;
      if (o.count) status |= kDoneCount;
      if (error) status |= kDoneError;
      // Every DONE but the last of a batch carries the more flag; for an RPC each statement's
      // DONEINPROC does, since the DONEPROC follows.
      if (rpc || i + 1 < outcomes.size()) status |= kDoneMore;
      WriteDone(tokens, rpc ? DoneKind::DoneInProc : DoneKind::Done, status,
                static_cast<uint64_t>(o.count.value_or(0)));
      failed = failed || error;
    }
    if (rpc) {
      // The return status 0 goes out only when no outcome had an error, and the closing DONEPROC
      // carries the error flag otherwise.
      if (!failed) WriteReturnStatus(tokens, 0);
      WriteDone(tokens, DoneKind::DoneProc, failed ? kDoneError : 0, 0);
    }
    Send(tokens);
    return true;
  }

  SessionHost& host_;
  Channel channel_;
  int connection_ = 0;
  std::string descriptor_;  // the open transaction's, empty when none
  uint64_t transactions_ = 0;
};

}  // namespace

void Serve(int fd, SessionHost& host) {
  Session session(fd, host);
  try {
    session.Run();
  } catch (const Malformed& e) {
    // A request the stand-in cannot read ends the connection, as a protocol error would.
    host.Problem(e.what());
  }
}

}  // namespace korvel::testing::tds
