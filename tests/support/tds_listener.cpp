/*
 * Implements the scripted server behind TdsListener. The constructor listens on a loopback port
 * and starts an accept thread, which gives each connection its own thread running tds::Serve; that
 * thread calls back into the SessionHost methods here. All script state and recordings sit under
 * one mutex, while stopping_ and releases_ are atomics read without it. Decide records a request,
 * then tries responders, then text rules, then the default, in that order. Record signals arrived_
 * so that WaitFor can wake.
 */
#include "support/tds_listener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/test_support.hpp"

namespace korvel::testing {
namespace tds {

Reply Reply::Done(std::optional<int64_t> count) {
  Reply r;
  r.outcomes.push_back({{}, std::nullopt, count});
  return r;
}

Reply Reply::Rows(ResultSet rows) {
  Reply r;
  // The row count of the DONE equals the rows given; for example, three rows give a count of 3.
  const auto count = static_cast<int64_t>(rows.rows.size());
  r.outcomes.push_back({{}, std::move(rows), count});
  return r;
}

Reply Reply::Value(Column column, Cell value) {
  // One column and one row holding `value`.
  return Rows({{std::move(column)}, {{std::move(value)}}});
}

Reply Reply::Error(int32_t number, std::string text, uint8_t state, uint8_t severity) {
  Reply r;
  // An outcome with only the error: no rows and no count.
  r.outcomes.push_back({{Message{number, std::move(text), state, severity}}, std::nullopt, {}});
  return r;
}

Reply Reply::Stall() {
  Reply r;
  r.stall = true;
  return r;
}

Reply Reply::Silence() {
  // A silent reply is also a stall; `silent` only tells the two apart.
  Reply r;
  r.stall = true;
  r.silent = true;
  return r;
}

Reply Reply::Cut() {
  Reply r;
  r.cut = true;
  return r;
}

std::string Describe(const Request& request, size_t maxValue) {
  // Indexed by the Kind's numeric value, so this order must follow the enum's.
  static const char* const kKinds[] = {"batch", "rpc", "attention", "begin", "commit", "rollback"};
  std::string out = std::string(kKinds[static_cast<int>(request.kind)]) + " #" +
                    std::to_string(request.connection);
  if (!request.procedure.empty()) out += " " + request.procedure;
  out += ": " + request.text + "\n";
  if (!request.declarations.empty()) out += "  declared: " + request.declarations + "\n";
  if (!request.driverDeclarations.empty())
    out += "  driver declared: " + request.driverDeclarations + "\n";
  for (const Param& p : request.params) {
    out += "  " + (p.name.empty() ? std::string("?") : p.name) + " " + p.wireType;
    if (!p.declared.empty()) out += " as " + p.declared;
    if (!p.driverDeclared.empty()) out += " (driver: " + p.driverDeclared + ")";
    out += " = ";
    if (const auto* s = std::get_if<std::string>(&p.value)) {
      // A text longer than `maxValue` shows only its size; for example, 5000 characters with
      // maxValue 100 print "<5000 bytes>".
      out += s->size() > maxValue ? "<" + std::to_string(s->size()) + " bytes>" : "'" + *s + "'";
    } else if (const auto* n = std::get_if<int64_t>(&p.value)) {
      out += std::to_string(*n);
    } else if (const auto* b = std::get_if<bool>(&p.value)) {
      out += *b ? "1" : "0";
    } else if (const auto* bytes = std::get_if<Bytes>(&p.value)) {
      out += "<" + std::to_string(bytes->data.size()) + " raw bytes>";
    } else {
      out += "NULL";
    }
    out += "\n";
  }
  return out;
}

}  // namespace tds

TdsListener::TdsListener(std::string certFile, std::string keyFile, Server server,
                         const std::string& address)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)), server_(server) {
  listenFd_ = ListenOnLoopback(port_, address);
  // The accept thread starts last, once listenFd_ is set.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TdsListener::~TdsListener() {
  // stopping_ is set before the socket closes, so the accept loop and the sessions see it and
  // leave. The acceptor is joined before sessions_ is walked because only the acceptor appends to
  // it.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  acceptor_.join();
  for (std::thread& t : sessions_) t.join();
}

void TdsListener::AcceptLoop() {
  while (!stopping_) {
    pollfd pfd{listenFd_, POLLIN, 0};
    // The 100 ms timeout makes the loop recheck stopping_ regularly; timeouts and poll errors just
    // retry.
    if (::poll(&pfd, 1, 100) <= 0) continue;
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    // Each connection on its own thread: a sync holds its lock on one while it works on another.
    sessions_.emplace_back([this, fd] { tds::Serve(fd, *this); });
  }
}

TdsListener::Seen TdsListener::Observed() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void TdsListener::NoteEncryption(const std::function<void(Seen&)>& change) {
  std::lock_guard lock(mutex_);
  change(seen_);
}

void TdsListener::Answer(std::string statement, tds::Reply reply, int times) {
  std::lock_guard lock(mutex_);
  // Rules go to the front, so the newest rule for a text is found first; a `times` of 0 or less is
  // stored as -1, meaning unlimited.
  texts_.insert(texts_.begin(), {std::move(statement), std::move(reply), times > 0 ? times : -1});
}

void TdsListener::Respond(tds::Responder responder) {
  std::lock_guard lock(mutex_);
  responders_.insert(responders_.begin(), std::move(responder));
}

void TdsListener::SetDefault(tds::Reply reply) {
  std::lock_guard lock(mutex_);
  default_ = std::move(reply);
}

void TdsListener::RefuseLogins(tds::Message message) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(message);
}

void TdsListener::RefuseTransactions(tds::Request::Kind kind, tds::Message message, int times) {
  std::lock_guard lock(mutex_);
  transactionRefusals_.push_back({kind, std::move(message), times});
}

std::optional<tds::Message> TdsListener::Refusal(const tds::Request& request) {
  std::lock_guard lock(mutex_);
  // The first refusal of the same kind with uses left wins and spends one; a `times` of 0 never
  // fires.
  for (TransactionRefusal& r : transactionRefusals_) {
    if (r.kind != request.kind || r.left == 0) continue;
    --r.left;
    return r.message;
  }
  return std::nullopt;
}

void TdsListener::ReleaseStalls() {
  // No lock is needed: releases_ is atomic, and sessions compare it through Releases().
  ++releases_;
}

int TdsListener::LoggedIn(const tds::Login& login, std::optional<tds::Message>& refusal) {
  std::lock_guard lock(mutex_);
  logins_.push_back(login);
  refusal = refusal_;
  // Connection numbers count logins from 1, refused ones included; each login gets its own copy of
  // the refusal.
  return static_cast<int>(logins_.size());
}

void TdsListener::Record(const tds::Request& request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    received_ += request.bytes;
  }
  // Waiters are notified after the lock is released so that they do not wake only to block on it.
  arrived_.notify_all();
}

tds::Reply TdsListener::Decide(const tds::Request& request) {
  // The request is recorded before any responder runs, so a responder that asks for Requests()
  // sees it too.
  Record(request);
  std::vector<tds::Responder> responders;
  {
    std::lock_guard lock(mutex_);
    // Responders are copied and called without the lock, because Requests() takes the same
    // non-recursive mutex.
    responders = responders_;
  }
  // Responders run unlocked: they may ask what arrived before.
  for (const tds::Responder& respond : responders) {
    if (auto reply = respond(request)) return std::move(*reply);
  }
  std::lock_guard lock(mutex_);
  for (TextRule& rule : texts_) {
    if (rule.left == 0 || rule.statement != request.text) continue;
    // A rule at -1 is never decremented, so it keeps answering; a rule at 0 is skipped.
    if (rule.left > 0) --rule.left;
    return rule.reply;
  }
  return default_;
}

void TdsListener::CountSent(size_t bytes) {
  std::lock_guard lock(mutex_);
  sent_ += bytes;
}

void TdsListener::Problem(const std::string& what) {
  std::lock_guard lock(mutex_);
  problems_.push_back(what);
}

std::vector<tds::Request> TdsListener::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<tds::Request> TdsListener::Statements() const {
  std::lock_guard lock(mutex_);
  std::vector<tds::Request> out;
  for (const tds::Request& r : requests_) {
    if (r.IsStatement()) out.push_back(r);
  }
  return out;
}

std::vector<tds::Login> TdsListener::Logins() const {
  std::lock_guard lock(mutex_);
  return logins_;
}

std::vector<std::string> TdsListener::Problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

size_t TdsListener::BytesReceived() const {
  std::lock_guard lock(mutex_);
  return received_;
}

size_t TdsListener::BytesSent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool TdsListener::WaitFor(const std::function<bool(const tds::Request&)>& match,
                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate scans every recorded request, so a match that arrived before the call returns
  // true at once.
  return arrived_.wait_for(lock, timeout,
                           [&] { return std::any_of(requests_.begin(), requests_.end(), match); });
}

void TdsListener::ClearRequests() {
  // Only requests and byte counts are reset; logins, problems and the script remain.
  std::lock_guard lock(mutex_);
  requests_.clear();
  received_ = 0;
  sent_ = 0;
}

}  // namespace korvel::testing
