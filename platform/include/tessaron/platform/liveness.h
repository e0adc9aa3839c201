// Lets code that waits find out whether its owner still exists when it resumes.
//   auto alive = liveness_.token();
//   co_await something;
//   if (!alive) co_return;   // the view was disposed meanwhile
#pragma once

#include <memory>

namespace tessaron {

class LivenessToken {
 public:
  LivenessToken() = default;
  explicit LivenessToken(std::weak_ptr<bool> flag) : flag_(std::move(flag)) {}
  bool isAlive() const {
    auto flag = flag_.lock();
    return flag && *flag;
  }
  explicit operator bool() const { return isAlive(); }

 private:
  std::weak_ptr<bool> flag_;
};

// Owned by a view or service; dies with it or when it is ended explicitly.
class Liveness {
 public:
  Liveness() : flag_(std::make_shared<bool>(true)) {}
  ~Liveness() { end(); }
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;
  LivenessToken token() const { return LivenessToken(flag_); }
  void end() { *flag_ = false; }
  bool isAlive() const { return *flag_; }

 private:
  std::shared_ptr<bool> flag_;
};

}  // namespace tessaron
