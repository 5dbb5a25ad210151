#pragma once
// A stand-in for the SQL Server Browser: on UDP port 1434 it answers a client's request for one
// named instance's endpoints (SSRP's CLNT_UCAST_INST: 0x04, then the name) with an SVR_RESP
// naming the TCP port of a TDS stand-in, as the Browser of a host with that instance does, and
// stays silent for any other name, as the Browser does for an instance it does not have.
//
// Port 1434 is fixed by the protocol (drivers have no setting for it) and privileged, so it
// listens on a loopback address of its own (127.x.y.z), which parallel runs never share; where
// the port cannot be bound (no root, no CAP_NET_BIND_SERVICE) `Address` is empty and `Failure`
// says why.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::testing {

class SsrpStandIn {
 public:
  explicit SsrpStandIn(std::string instance);
  ~SsrpStandIn();
  SsrpStandIn(const SsrpStandIn&) = delete;
  SsrpStandIn& operator=(const SsrpStandIn&) = delete;

  const std::string& Address() const { return address_; }
  const std::string& Failure() const { return failure_; }
  // The TCP port the answer names (the TDS stand-in's, listening on Address()).
  void AnswerWithPort(int port) { port_ = port; }
  // The instance names asked for, in order.
  std::vector<std::string> Requests() const;

 private:
  void Serve();

  std::string instance_;
  std::string address_;
  std::string failure_;
  int fd_ = -1;
  std::atomic<int> port_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace korvel::testing
