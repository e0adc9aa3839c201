// An object that tells its listeners it changed. Listeners may be added or removed while it
// notifies: a listener removed during a notification is not called afterwards, one added during it
// is called from the next notification on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessaron {

class ChangeNotifier {
 public:
  using ListenerId = std::uint64_t;
  using Listener = std::function<void()>;

  ChangeNotifier() = default;
  virtual ~ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  ListenerId addListener(Listener listener);
  void removeListener(ListenerId id);
  bool hasListeners() const;
  void notifyListeners();

 private:
  struct Entry {
    ListenerId id;
    std::shared_ptr<Listener> listener;
    bool removed = false;
  };
  std::vector<std::shared_ptr<Entry>> entries_;
  ListenerId nextId_ = 1;
};

// Removes its listener when destroyed.
class ListenerSubscription {
 public:
  ListenerSubscription() = default;
  ListenerSubscription(ChangeNotifier& notifier, ChangeNotifier::Listener listener)
      : notifier_(&notifier), id_(notifier.addListener(std::move(listener))) {}
  ~ListenerSubscription() { cancel(); }
  ListenerSubscription(const ListenerSubscription&) = delete;
  ListenerSubscription& operator=(const ListenerSubscription&) = delete;
  ListenerSubscription(ListenerSubscription&& o) noexcept : notifier_(o.notifier_), id_(o.id_) {
    o.notifier_ = nullptr;
  }
  ListenerSubscription& operator=(ListenerSubscription&& o) noexcept {
    if (this != &o) {
      cancel();
      notifier_ = o.notifier_;
      id_ = o.id_;
      o.notifier_ = nullptr;
    }
    return *this;
  }
  void cancel() {
    if (notifier_) notifier_->removeListener(id_);
    notifier_ = nullptr;
  }

 private:
  ChangeNotifier* notifier_ = nullptr;
  ChangeNotifier::ListenerId id_ = 0;
};

}  // namespace tessaron
