/*
 * Keeps a stack of pages built from locations, with the current page last. go replaces the stack,
 * push adds to it and pop removes its top; listeners hear of it once the stack has changed.
 * Removed pages pass through retire, which ends their mounted state at once but destroys them in a
 * later turn of the main loop, so code running inside a page can navigate away from it.
 */
#include "tessaron/platform/router.h"

#include <utility>

#include "tessaron/platform/main_loop.h"

namespace tessaron {

Router::Router(std::vector<Route> routes, std::string initialLocation, RouteBuilder errorBuilder)
    : routes_(std::move(routes)),
      initialLocation_(std::move(initialLocation)),
      errorBuilder_(std::move(errorBuilder)),
      retired_(std::make_shared<std::vector<std::unique_ptr<RoutePage>>>()) {}

Router::~Router() {
  // Pages may refer to objects that die right after the router; they must not outlive it.
  for (auto& page : stack_) page->mounted_.end();
  while (!stack_.empty()) stack_.pop_back();
  retired_->clear();
}

// "/item?id=3#top" gives "/item", and "?id=3" gives "/".
std::string Router::pathOf(const std::string& location) {
  auto end = location.find_first_of("?#");
  std::string path = end == std::string::npos ? location : location.substr(0, end);
  return path.empty() ? "/" : path;
}

// Paths are compared whole, without patterns; of two equal routes the first wins.
const Route* Router::match(const std::string& path) const {
  for (const auto& route : routes_) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

std::unique_ptr<RoutePage> Router::build(const std::string& location, std::any extra) const {
  RouteState state{location, pathOf(location), std::move(extra)};
  const Route* route = match(state.path);
  std::unique_ptr<RoutePage> page = route ? route->builder(state) : errorBuilder_(state);
  // Set only after the builder returns, so the builder must use the state passed to it, and it
  // must return a page.
  page->state_ = std::move(state);
  return page;
}

void Router::start() {
  // go and push set started_ too, so a late start does not undo an earlier navigation.
  if (started_ || disposed_) return;
  started_ = true;
  go(initialLocation_);
}

void Router::go(const std::string& location, std::any extra) {
  if (disposed_) return;
  started_ = true;
  // Built before the old pages go, so a builder that fails leaves the stack as it was.
  auto page = build(location, std::move(extra));
  auto old = std::move(stack_);
  stack_.clear();
  stack_.push_back(std::move(page));
  for (auto& oldPage : old) retire(std::move(oldPage));
  notifyListeners();
}

void Router::push(const std::string& location, std::any extra) {
  if (disposed_) return;
  started_ = true;
  stack_.push_back(build(location, std::move(extra)));
  notifyListeners();
}

bool Router::canPop() const { return stack_.size() > 1; }

void Router::pop() {
  if (disposed_ || !canPop()) return;
  auto page = std::move(stack_.back());
  stack_.pop_back();
  // Stays valid after retire because retired_ holds the page until a later turn. popped then runs
  // with the stack already shortened.
  RoutePage* left = page.get();
  retire(std::move(page));
  left->popped();
  notifyListeners();
}

void Router::dispose() {
  if (disposed_) return;
  // Set before listeners are told, so one that calls go or push in response changes nothing.
  disposed_ = true;
  auto old = std::move(stack_);
  stack_.clear();
  for (auto& page : old) retire(std::move(page));
  notifyListeners();
}

RoutePage* Router::currentPage() const { return stack_.empty() ? nullptr : stack_.back().get(); }

std::string Router::location() const { return stack_.empty() ? std::string() : stack_.back()->state_.location; }

void Router::retire(std::unique_ptr<RoutePage> page) {
  page->mounted_.end();
  retired_->push_back(std::move(page));
  if (releaseQueued_) return;
  releaseQueued_ = true;
  std::weak_ptr<std::vector<std::unique_ptr<RoutePage>>> weak = retired_;
  // retired_ dies with the router, so this may be touched only once the lock has succeeded.
  runOnMainLoop([this, weak] {
    auto retired = weak.lock();
    if (!retired) return;
    releaseQueued_ = false;
    // Moved out first, so a page destructor that retires another page adds to the emptied list and
    // queues a new release.
    auto pages = std::move(*retired);
    retired->clear();
  });
}

}  // namespace tessaron
