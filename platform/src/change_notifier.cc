/*
 * Calls listeners in the order they were added; one added during a notification waits for the
 * next.
 */
#include "tessaron/platform/change_notifier.h"

#include <algorithm>

namespace tessaron {

ChangeNotifier::ListenerId ChangeNotifier::addListener(Listener listener) {
  auto id = nextId_++;
  entries_.push_back(std::make_shared<Entry>(Entry{id, std::make_shared<Listener>(std::move(listener))}));
  return id;
}

void ChangeNotifier::removeListener(ListenerId id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e->id == id; });
  if (it == entries_.end()) return;
  (*it)->removed = true;
  entries_.erase(it);
}

bool ChangeNotifier::hasListeners() const { return !entries_.empty(); }

void ChangeNotifier::notifyListeners() {
  // A snapshot, so listeners can add or remove listeners while we walk it.
  auto snapshot = entries_;
  for (const auto& entry : snapshot) {
    // Entries are shared with the list, so if the first listener removes the second, the flag set
    // there shows here and the second is skipped.
    if (entry->removed) continue;
    auto listener = entry->listener;
    (*listener)();
  }
}

}  // namespace tessaron
