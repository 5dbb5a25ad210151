#include "fake_service/fake_service.hpp"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace korvel::testing {
namespace {

// Sends `body` in pieces as the client reads it, paced and cut as `delivery` says. Returning
// false makes the server drop the connection.
// Holds an answer at its pause point until ResumeDeliveries runs or the service stops; false
// when it stops.
bool HoldAtPause(DeliveryGate& gate, const std::atomic<bool>& stopping) {
  std::unique_lock lock(gate.mutex);
  const uint64_t releases = gate.releases;
  ++gate.held;
  gate.changed.notify_all();
  while (gate.releases == releases && !stopping)
    gate.changed.wait_for(lock, std::chrono::milliseconds(20));
  --gate.held;
  return !stopping;
}

httplib::ContentProvider SendBody(std::shared_ptr<const std::string> body, Delivery delivery,
                                  std::shared_ptr<std::atomic<bool>> stopping,
                                  std::shared_ptr<DeliveryGate> gate) {
  using Clock = std::chrono::steady_clock;
  auto started = std::make_shared<std::optional<Clock::time_point>>();
  auto paused = std::make_shared<bool>(false);
  return [body, delivery, stopping, started, gate, paused](size_t offset, size_t length,
                                                           httplib::DataSink& sink) {
    constexpr size_t kPiece = 256 * 1024;
    if (*stopping) return false;
    size_t n = std::min(length, kPiece);
    if (delivery.cutAfterBytes) {
      if (offset >= *delivery.cutAfterBytes) return false;
      n = std::min(n, *delivery.cutAfterBytes - offset);
    }
    if (delivery.pauseAfterBytes && !*paused) {
      if (offset >= *delivery.pauseAfterBytes) {
        *paused = true;
        if (!HoldAtPause(*gate, *stopping)) return false;
      } else {
        n = std::min(n, *delivery.pauseAfterBytes - offset);
      }
    }
    if (delivery.bytesPerSecond > 0) {
      // Small pieces, each sent no earlier than the rate allows.
      n = std::min(n, std::max<size_t>(1, delivery.bytesPerSecond / 20));
      if (!*started) *started = Clock::now();
      const auto due =
          **started +
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
              static_cast<double>(offset + n) / static_cast<double>(delivery.bytesPerSecond)));
      for (auto now = Clock::now(); now < due; now = Clock::now()) {
        if (*stopping) return false;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(due - now, std::chrono::milliseconds(20)));
      }
    }
    return sink.write(body->data() + offset, n);
  };
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name, bool* present) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      if (present != nullptr) *present = true;
      return value;
    }
  }
  if (present != nullptr) *present = false;
  return "";
}

FakeService::FakeService() : server_(std::make_unique<httplib::Server>()) {
  Start();
}

FakeService::FakeService(const Tls& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str())),
      scheme_("https") {
  if (!server_->is_valid())
    throw std::runtime_error("fake service: could not load TLS certificate");
  Start();
}

void FakeService::Start() {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    if (const size_t q = req.target.find('?'); q != std::string::npos) {
      recorded.query = req.target.substr(q + 1);
    }
    for (const auto& [key, value] : req.headers) {
      // httplib adds these itself; they were not sent by the client.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
          key == "LOCAL_PORT") {
        continue;
      }
      recorded.headers.emplace_back(key, value);
    }
    recorded.body = req.body;
    auto [answer, delivery] = Answer(recorded);
    if (delivery.latency.count() > 0) std::this_thread::sleep_for(delivery.latency);
    res.status = answer.status;
    for (const auto& [key, value] : answer.headers) res.set_header(key, value);
    const bool paced =
        delivery.bytesPerSecond > 0 || delivery.cutAfterBytes || delivery.pauseAfterBytes;
    if (!answer.sharedBody && !paced) {
      res.set_content(answer.body, answer.contentType);
      return;
    }
    auto body = answer.sharedBody ? answer.sharedBody
                                  : std::make_shared<const std::string>(std::move(answer.body));
    const size_t size = body->size();
    res.set_content_provider(size, answer.contentType,
                             SendBody(std::move(body), delivery, stopping_, gate_));
  };
  const std::string any = ".*";
  server_->Get(any, handle);
  server_->Post(any, handle);
  server_->Put(any, handle);
  server_->Delete(any, handle);
  server_->Patch(any, handle);
  // The socket listens once bound, so clients may connect before the accept loop runs.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake service: could not bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeService::~FakeService() {
  *stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeService::Origin() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}
std::string FakeService::BaseURL() const {
  return Origin() + kApiPrefix;
}

void FakeService::Script(const std::string& method, const std::string& path,
                         std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = Route{std::move(answers), 0, nullptr};
}

void FakeService::Respond(const std::string& method, const std::string& path, Responder responder) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = Route{{}, 0, std::move(responder)};
}

void FakeService::AcceptToken(const std::string& token) {
  Respond("GET", std::string(kApiPrefix) + "/v1/users/me", [token](const RecordedRequest& r) {
    if (r.Header("Authorization") == "Bearer " + token) {
      return ScriptedAnswer(200, R"({"id":"u-1","name":"Demo User"})");
    }
    return ScriptedAnswer(401, R"({"error":"invalid token"})");
  });
}

void FakeService::SetDelivery(const std::string& method, const std::string& path,
                              Delivery delivery) {
  std::lock_guard lock(mutex_);
  deliveries_[{method, path}] = delivery;
}

bool FakeService::WaitForPausedDelivery(std::chrono::milliseconds timeout) {
  std::unique_lock lock(gate_->mutex);
  return gate_->changed.wait_for(lock, timeout, [this] { return gate_->held > 0; });
}

void FakeService::ResumeDeliveries() {
  std::lock_guard lock(gate_->mutex);
  ++gate_->releases;
  gate_->changed.notify_all();
}

std::pair<ScriptedAnswer, Delivery> FakeService::Answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  const auto key = std::make_pair(request.method, request.path);
  const auto delivery = deliveries_.find(key);
  const Delivery how = delivery != deliveries_.end() ? delivery->second : Delivery{};
  const auto it = routes_.find(key);
  if (it != routes_.end() && it->second.responder) return {it->second.responder(request), how};
  if (it == routes_.end() || it->second.answers.empty()) {
    return {ScriptedAnswer(404, "no scripted answer for " + request.method + " " + request.path,
                           "text/plain"),
            how};
  }
  Route& route = it->second;
  const size_t index = std::min(route.served++, route.answers.size() - 1);
  return {route.answers[index], how};
}

std::vector<RecordedRequest> FakeService::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeService::RequestsTo(const std::string& method,
                                                     const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : Requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace korvel::testing
