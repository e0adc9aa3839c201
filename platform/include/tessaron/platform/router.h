// A location-based router: a table of locations and the pages they build, a stack of shown pages,
// navigation that replaces the stack (go) or adds to it (push), one extra object per navigation, and
// an error page for locations that are not in the table.
//
// The router knows nothing about widgets: a page is whatever the builder returns, and a view that
// listens to the router shows the page on top. Pages that leave the stack stop being mounted at once
// (so code waiting inside them can tell), but are destroyed on a later turn of the main loop, because
// the navigation is often requested from inside the page that goes away.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaron/platform/change_notifier.h"
#include "tessaron/platform/liveness.h"

namespace tessaron {

// What a builder is given: the location asked for, its path (the location without query and
// fragment; locations match on it exactly) and the navigation's extra object (empty when none).
struct RouteState {
  std::string location;
  std::string path;
  std::any extra;
};

class RoutePage {
 public:
  RoutePage() = default;
  virtual ~RoutePage() = default;
  RoutePage(const RoutePage&) = delete;
  RoutePage& operator=(const RoutePage&) = delete;

  // False once the page has left the router's stack (replaced, popped or the router disposed).
  LivenessToken mounted() const { return mounted_.token(); }
  bool isMounted() const { return mounted_.isAlive(); }
  const RouteState& routeState() const { return state_; }

 protected:
  // Called once the page has been removed by pop() (back navigation), not when a go() replaces it.
  virtual void popped() {}

 private:
  friend class Router;
  Liveness mounted_;
  RouteState state_;
};

using RouteBuilder = std::function<std::unique_ptr<RoutePage>(const RouteState&)>;

struct Route {
  std::string path;
  RouteBuilder builder;
};

class Router : public ChangeNotifier {
 public:
  // errorBuilder builds the page for a location that no route matches.
  Router(std::vector<Route> routes, std::string initialLocation, RouteBuilder errorBuilder);
  ~Router() override;

  // Shows the initial location; the first call only.
  void start();

  // Replaces the whole stack with the page of the location.
  void go(const std::string& location, std::any extra = {});
  // Places the page of the location on top of the current one.
  void push(const std::string& location, std::any extra = {});
  bool canPop() const;
  // Removes the top page; the last page stays.
  void pop();

  // Drops every page; later navigations are ignored.
  void dispose();
  bool isDisposed() const { return disposed_; }

  const std::vector<Route>& routes() const { return routes_; }
  const std::string& initialLocation() const { return initialLocation_; }
  // The top page, or nullptr before start and after dispose.
  RoutePage* currentPage() const;
  // The location of the top page (empty before start).
  std::string location() const;
  std::size_t depth() const { return stack_.size(); }
  const RoutePage* pageAt(std::size_t index) const { return stack_.at(index).get(); }
  // The route of a path, or nullptr.
  const Route* match(const std::string& path) const;

  static std::string pathOf(const std::string& location);

 private:
  std::unique_ptr<RoutePage> build(const std::string& location, std::any extra) const;
  void retire(std::unique_ptr<RoutePage> page);

  std::vector<Route> routes_;
  std::string initialLocation_;
  RouteBuilder errorBuilder_;
  std::vector<std::unique_ptr<RoutePage>> stack_;
  std::shared_ptr<std::vector<std::unique_ptr<RoutePage>>> retired_;
  bool started_ = false;
  bool disposed_ = false;
  bool releaseQueued_ = false;
};

}  // namespace tessaron
