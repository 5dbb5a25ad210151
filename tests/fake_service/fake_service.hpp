#pragma once
// The service double: an HTTP server on 127.0.0.1 and a free port that answers from scripted
// answers and records every request it receives, for tests to assert on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace korvel::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // as received, without the '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The header's value, or "" when absent; `present` tells the two apart.
  std::string Header(const std::string& name, bool* present = nullptr) const;
};

struct ScriptedAnswer {
  ScriptedAnswer() = default;
  ScriptedAnswer(int status_, std::string body_ = "", std::string contentType_ = "application/json")
      : status(status_), body(std::move(body_)), contentType(std::move(contentType_)) {}

  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // A large body (a generated data set) served in place of `body` without being copied.
  std::shared_ptr<const std::string> sharedBody;
};

// How an answer's body travels, for tests of slow and broken downloads.
struct Delivery {
  // At most this many body bytes a second; 0 sends as fast as the client reads.
  size_t bytesPerSecond = 0;
  // The connection is closed after this many body bytes, though the announced length is the
  // whole body: the client sees the answer cut short.
  std::optional<size_t> cutAfterBytes;
  // The body stops after this many bytes and waits there, the connection open, until
  // ResumeDeliveries: a download held in its middle for as long as a test needs.
  std::optional<size_t> pauseAfterBytes;
  // How long the answer takes to begin: a link's round trip.
  std::chrono::milliseconds latency{0};

  static Delivery Paced(size_t bytesPerSecond) {
    return {bytesPerSecond, std::nullopt, std::nullopt, {}};
  }
  static Delivery CutAfter(size_t bytes) { return {0, bytes, std::nullopt, {}}; }
  static Delivery PausedAfter(size_t bytes) { return {0, std::nullopt, bytes, {}}; }
};

// Where paused answers wait; shared with the answers being sent.
struct DeliveryGate {
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;           // answers waiting at their pause point now
  uint64_t releases = 0;  // how often ResumeDeliveries ran
};

class FakeService {
 public:
  // The API root that KORVEL_API_BASE_URL points at: "http://127.0.0.1:<port>/api".
  static constexpr const char* kApiPrefix = "/api";

  // A certificate and key (PEM files) make it serve HTTPS instead of HTTP.
  struct Tls {
    std::string certFile;
    std::string keyFile;
  };

  FakeService();
  explicit FakeService(const Tls& tls);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int Port() const { return port_; }
  std::string Origin() const;   // http://127.0.0.1:<port> (https with TLS)
  std::string BaseURL() const;  // Origin() + "/api"

  // Answers for `method` and the full `path` (API paths include "/api"), given out in order;
  // the last one keeps answering once the others are used up.
  void Script(const std::string& method, const std::string& path,
              std::vector<ScriptedAnswer> answers);
  // The same, for a path under the API root ("/v1/users/me").
  void ScriptApi(const std::string& method, const std::string& apiPath,
                 std::vector<ScriptedAnswer> answers) {
    Script(method, kApiPrefix + apiPath, std::move(answers));
  }

  // An answer computed from each request, for answers that depend on what was sent.
  using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;
  void Respond(const std::string& method, const std::string& path, Responder responder);
  // GET /v1/users/me answers 200 for "Bearer <token>" and 401 for anything else.
  void AcceptToken(const std::string& token);
  // How the answers to `method` and `path` are sent from now on, whatever gives them.
  void SetDelivery(const std::string& method, const std::string& path, Delivery delivery);
  // Waits until an answer is held at its pause point; false when none got there in time.
  bool WaitForPausedDelivery(std::chrono::milliseconds timeout);
  // Lets the answers held now go on; later answers stop at their pause point again.
  void ResumeDeliveries();

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(const std::string& method, const std::string& path) const;

 private:
  std::pair<ScriptedAnswer, Delivery> Answer(const RecordedRequest& request);

  void Start();

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  struct Route {
    std::vector<ScriptedAnswer> answers;
    size_t served = 0;
    Responder responder;
  };
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::map<std::pair<std::string, std::string>, Delivery> deliveries_;
  std::vector<RecordedRequest> requests_;
  // Set while stopping, so that a slowly sent answer gives up instead of holding the stop.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<DeliveryGate> gate_ = std::make_shared<DeliveryGate>();
};

}  // namespace korvel::testing
