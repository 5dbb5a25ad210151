// korvel-fake-service: the service double as a program, for the demo and for trying the CLI by
// hand. It accepts one token, registers devices and offers a newer release.
//
//   korvel-fake-service --token TOKEN [--port-file FILE]
//
// It prints its API root ("http://127.0.0.1:<port>/api") on standard output (and into the port
// file when given), then serves until it is stopped.

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

#include "fake_service/fake_service.hpp"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string token;
  std::string portFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--token") {
      token = argv[i + 1];
    } else if (flag == "--port-file") {
      portFile = argv[i + 1];
    } else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  if (token.empty()) {
    std::cerr << "usage: korvel-fake-service --token TOKEN [--port-file FILE]\n";
    return 2;
  }

  korvel::testing::FakeService service;
  service.AcceptToken(token);
  service.ScriptApi("POST", "/v1/offline/devices/register", {{200, "{}"}});
  service.Script("GET", "/api/korvel-cli/updates",
                 {{200,
                   R"({"version":"1.0.9","update_available":true,"os":"linux","architecture":"amd64",)"
                   R"("download_url":"downloads/korvel-cli-1.0.9-linux-amd64.tar.gz",)"
                   R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})"}});

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::cout << service.BaseURL() << std::endl;
  if (!portFile.empty()) std::ofstream(portFile) << service.BaseURL() << "\n";
  while (stopRequested == 0) pause();
  return 0;
}
