#include "db/odbc/watchdog.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/socket.hpp"

namespace korvel::db::odbc {

// One thread for the whole program, started with the first statement, that sleeps until the
// earliest deadline of the statements running.
class Watchdog {
 public:
  static Watchdog& Get() {
    static Watchdog w;
    return w;
  }

  void Arm(ShutDownAt* c) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    armed_.push_back(c);
    wake_.notify_one();
  }

  // After this returns the sockets are left alone: a shutdown under way ends first.
  void Disarm(ShutDownAt* c) {
    std::lock_guard lock(mutex_);
    armed_.erase(std::remove(armed_.begin(), armed_.end(), c), armed_.end());
  }

  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Watchdog() = default;

  void Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      for (auto it = armed_.begin(); it != armed_.end();) {
        ShutDownAt* c = *it;
        if (c->at_ <= now) {
          // Bytes that moved since the last look keep a slow link's statement going.
          const uint64_t moved = c->Moved();
          if (moved != c->moved_) {
            c->moved_ = moved;
            c->at_ = now + c->quiet_;
            next = std::min(next, c->at_);
            ++it;
            continue;
          }
          c->fired_ = true;
          for (intptr_t socket : c->sockets_) platform::ShutDownSocket(socket);
          it = armed_.erase(it);
        } else {
          next = std::min(next, (*it)->at_);
          ++it;
        }
      }
      if (next == std::chrono::steady_clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<ShutDownAt*> armed_;
  bool stopping_ = false;
  std::thread thread_;
};

ShutDownAt::ShutDownAt(const std::vector<intptr_t>& sockets,
                       std::chrono::steady_clock::time_point at, std::chrono::milliseconds quiet)
    : sockets_(sockets), at_(at), quiet_(quiet), moved_(Moved()) {
  Watchdog::Get().Arm(this);
}

uint64_t ShutDownAt::Moved() const {
  uint64_t total = 0;
  for (intptr_t socket : sockets_) total += platform::SocketBytesMoved(socket).value_or(0);
  return total;
}

ShutDownAt::~ShutDownAt() {
  Watchdog::Get().Disarm(this);
}

}  // namespace korvel::db::odbc
