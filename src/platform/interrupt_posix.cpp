#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/interrupt.hpp"

namespace korvel::platform {
namespace {

// Ctrl-C, kill's default and a closed terminal. SIGQUIT keeps its core dump.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int wakeWrite = -1;
std::atomic<int> received{0};
pthread_t mainThread;
std::function<void(const std::string&)> reporter;

std::string HowText(int sig) {
  switch (sig) {
    case SIGINT:
      return "Ctrl-C";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "the terminal closed";
    default:
      return "signal " + std::to_string(sig);
  }
}

extern "C" void OnSignal(int sig) {
  int none = 0;
  if (!received.compare_exchange_strong(none, sig)) _exit(128 + sig);  // the second one
  const char byte = static_cast<char>(sig);
  while (::write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
  }
  // The main thread stays where it was, so the work goes no further than the report says.
  if (pthread_equal(pthread_self(), mainThread)) {
    for (;;) ::pause();
  }
}

void Report(int wakeRead) {
  char byte = 0;
  while (::read(wakeRead, &byte, 1) != 1) {
    if (errno != EINTR) return;
  }
  const int sig = received.load();
  reporter(HowText(sig));
  // Ends as the signal would have: its default action, now for the whole process.
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  _exit(128 + sig);
}

}  // namespace

void OnInterrupt(std::function<void(const std::string& how)> report) {
  if (wakeWrite >= 0) return;
  int fds[2];
  if (::pipe(fds) != 0) return;  // without it the signals keep their default: the program ends
  wakeWrite = fds[1];
  reporter = std::move(report);
  mainThread = pthread_self();

  // The reporting thread takes none of the signals itself.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread(Report, fds[0]).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;  // a second one reaches the handler, which ends the program
  for (const int sig : kSignals) {
    struct sigaction old {};
    // A signal the program was started with ignored (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace korvel::platform
