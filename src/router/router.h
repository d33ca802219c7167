#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "httpserver/server.h"
#include "router/api_error.h"
#include "router/event.h"
#include "router/mux.h"

namespace orvell::router {

// A middleware or hook handler: lower priorities run first; handlers with the
// same non-empty id replace each other.
template <class T>
struct Handler {
  std::function<HandlerResult(T&)> func;
  std::string id;
  int priority = 0;
  // Set on a body limit middleware: the limit it will apply to the request
  // of `event` (0 or less: none), asked before the body has been read so
  // that the server can refuse an oversized body without reading it.
  std::function<int64_t(T&)> body_limit{};
};

template <class T>
using Action = std::function<HandlerResult(T&)>;

// Runs `handlers` and then `action` as one chain: each handler decides with
// event.Next() whether the rest runs. The continuation slot moves forward as
// links are entered, so a second Next() continues where the slot was left and
// does nothing after the whole chain has run.
template <class T>
HandlerResult RunChain(T& event, const std::vector<std::function<HandlerResult(T&)>>& funcs) {
  // What every link shares lives on this frame, so a link is two words and
  // fits std::function's own storage: entering a handler allocates nothing.
  struct Chain {
    T* event;
    const std::vector<std::function<HandlerResult(T&)>>* funcs;
  };
  struct Link {
    const Chain* chain;
    size_t index;
    HandlerResult operator()() const {
      // Replacing the slot destroys this link: copy what it holds first.
      const Chain* shared = chain;
      const size_t current = index;
      if (current + 1 < shared->funcs->size()) {
        shared->event->SetNextFunc(Link{shared, current + 1});
      } else {
        shared->event->SetNextFunc(nullptr);
      }
      return (*shared->funcs)[current](*shared->event);
    }
  };
  if (funcs.empty()) {
    event.SetNextFunc(nullptr);
    return {};
  }
  const Chain chain{&event, &funcs};
  event.SetNextFunc(Link{&chain, 0});
  HandlerResult result = event.Next();
  // A handler that ended the chain early left a link to this frame behind.
  event.SetNextFunc(nullptr);
  return result;
}

// Adds `handler` to `list` the way a hook binds: an existing handler with the
// same id is replaced in place, otherwise it is appended; then the list is
// sorted by priority, keeping the binding order among equals.
template <class T>
void BindHandler(std::vector<Handler<T>>& list, Handler<T> handler) {
  bool replaced = false;
  if (!handler.id.empty()) {
    for (auto& existing : list) {
      if (existing.id == handler.id) {
        existing = std::move(handler);
        replaced = true;
        break;
      }
    }
  }
  if (!replaced) list.push_back(std::move(handler));
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.priority < b.priority; });
}

template <class T>
class Route {
 public:
  Route(std::string method, std::string path, Action<T> action)
      : action_(std::move(action)), method_(std::move(method)), path_(std::move(path)) {}

  // Appends middlewares; their ids are no longer excluded for this route.
  Route& Bind(Handler<T> handler) {
    if (!handler.id.empty()) excluded_.erase(handler.id);
    middlewares_.push_back(std::move(handler));
    return *this;
  }
  Route& BindFunc(std::function<HandlerResult(T&)> func) { return Bind(Handler<T>{std::move(func), "", 0}); }
  // Removes the middlewares with these ids and excludes inherited ones.
  Route& Unbind(std::initializer_list<std::string_view> ids) {
    for (auto id : ids) UnbindOne(id);
    return *this;
  }
  void UnbindOne(std::string_view id) {
    if (id.empty()) return;
    std::erase_if(middlewares_, [&](const Handler<T>& h) { return h.id == id; });
    excluded_.insert(std::string(id));
  }

  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }
  const Action<T>& action() const { return action_; }
  const std::vector<Handler<T>>& middlewares() const { return middlewares_; }
  const std::set<std::string, std::less<>>& excluded() const { return excluded_; }

 private:
  std::set<std::string, std::less<>> excluded_;
  Action<T> action_;
  std::string method_;
  std::string path_;
  std::vector<Handler<T>> middlewares_;
};

template <class T>
class RouterGroup {
 public:
  using Child = std::variant<std::unique_ptr<RouterGroup>, std::unique_ptr<Route<T>>>;

  explicit RouterGroup(std::string prefix = {}) : prefix_(std::move(prefix)) {}
  virtual ~RouterGroup() = default;

  // Appends and returns a child group.
  RouterGroup& Group(std::string prefix) {
    auto group = std::make_unique<RouterGroup>(std::move(prefix));
    auto& ref = *group;
    children_.emplace_back(std::move(group));
    return ref;
  }

  // Appends a route; an empty method serves any method.
  Route<T>& AddRoute(std::string method, std::string path, Action<T> action) {
    auto route = std::make_unique<Route<T>>(std::move(method), std::move(path), std::move(action));
    auto& ref = *route;
    children_.emplace_back(std::move(route));
    return ref;
  }
  Route<T>& GET(std::string path, Action<T> action) { return AddRoute("GET", std::move(path), std::move(action)); }
  Route<T>& POST(std::string path, Action<T> action) { return AddRoute("POST", std::move(path), std::move(action)); }
  Route<T>& PATCH(std::string path, Action<T> action) { return AddRoute("PATCH", std::move(path), std::move(action)); }
  Route<T>& PUT(std::string path, Action<T> action) { return AddRoute("PUT", std::move(path), std::move(action)); }
  Route<T>& DELETE(std::string path, Action<T> action) { return AddRoute("DELETE", std::move(path), std::move(action)); }
  Route<T>& HEAD(std::string path, Action<T> action) { return AddRoute("HEAD", std::move(path), std::move(action)); }
  Route<T>& OPTIONS(std::string path, Action<T> action) { return AddRoute("OPTIONS", std::move(path), std::move(action)); }
  Route<T>& SEARCH(std::string path, Action<T> action) { return AddRoute("SEARCH", std::move(path), std::move(action)); }
  Route<T>& Any(std::string path, Action<T> action) { return AddRoute("", std::move(path), std::move(action)); }

  // Appends middlewares; their ids are no longer excluded for this group.
  RouterGroup& Bind(Handler<T> handler) {
    if (!handler.id.empty()) excluded_.erase(handler.id);
    middlewares_.push_back(std::move(handler));
    return *this;
  }
  RouterGroup& BindFunc(std::function<HandlerResult(T&)> func) { return Bind(Handler<T>{std::move(func), "", 0}); }

  // Removes the middlewares with these ids here and in every descendant and
  // keeps inherited ones with these ids from running for this group's routes.
  RouterGroup& Unbind(std::initializer_list<std::string_view> ids) {
    for (auto id : ids) UnbindOne(id);
    return *this;
  }
  void UnbindOne(std::string_view id) {
    if (id.empty()) return;
    std::erase_if(middlewares_, [&](const Handler<T>& h) { return h.id == id; });
    for (auto& child : children_) {
      if (auto* group = std::get_if<std::unique_ptr<RouterGroup>>(&child)) {
        (*group)->UnbindOne(id);
      } else {
        std::get<std::unique_ptr<Route<T>>>(child)->UnbindOne(id);
      }
    }
    excluded_.insert(std::string(id));
  }

  // Whether a route answers `method` (empty: any) and `path`, comparing full
  // patterns below this group; a trailing "/{name...}" counts as "/".
  bool HasRoute(std::string_view method, std::string_view path) const {
    std::string target;
    if (!method.empty()) {
      for (char c : method) target += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      target += ' ';
    }
    target += path;
    return HasRouteBelow(prefix_, target);
  }

  const std::string& prefix() const { return prefix_; }
  const std::vector<Child>& children() const { return children_; }
  const std::vector<Handler<T>>& middlewares() const { return middlewares_; }
  const std::set<std::string, std::less<>>& excluded() const { return excluded_; }

 private:
  static std::string NormaliseRest(std::string pattern) {
    if (pattern.ends_with("...}")) {
      size_t open = pattern.rfind("/{");
      if (open != std::string::npos) pattern.resize(open + 1);
    }
    return pattern;
  }

  bool HasRouteBelow(const std::string& prefix, const std::string& target) const {
    for (const auto& child : children_) {
      if (const auto* group = std::get_if<std::unique_ptr<RouterGroup>>(&child)) {
        if ((*group)->HasRouteBelow(prefix + (*group)->prefix_, target)) return true;
        continue;
      }
      const auto& route = *std::get<std::unique_ptr<Route<T>>>(child);
      std::string pattern = route.method().empty() ? prefix + route.path() : route.method() + " " + prefix + route.path();
      if (pattern == target || NormaliseRest(pattern) == NormaliseRest(target)) return true;
    }
    return false;
  }

  std::set<std::string, std::less<>> excluded_;
  std::vector<Child> children_;
  std::string prefix_;
  std::vector<Handler<T>> middlewares_;
};

// Writes `error` as the API error form unless the response was written
// already; a HEAD request gets the status alone.
void WriteApiError(Event& event, const ApiError& error);

// A response writer that keeps nothing, for events made only to look at a
// request (the body limit of a request whose body has not arrived yet).
class DiscardingWriter final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Result<void> Write(std::string_view) override {
    if (status_ == 0) status_ = 200;
    return {};
  }
  Result<void> Flush() override { return {}; }
  bool Written() const override { return status_ != 0; }
  int Status() const override { return status_; }
  std::shared_ptr<http::ResponseWriter> KeepOpen() override { return nullptr; }
  void Close() override {}
  bool Done() const override { return true; }
  void OnClose(std::function<void()> callback) override {
    if (callback) callback();
  }

 private:
  http::Headers headers_;
  int status_ = 0;
};

// The router: a tree of groups and routes and a factory that creates the
// request's event (`T` derives from Event). BuildMux() turns a snapshot of
// the tree into the server's request handler.
template <class T>
class Router : public RouterGroup<T> {
 public:
  struct Created {
    std::unique_ptr<T> event;
    std::function<void()> cleanup;  // optional, runs after the request
  };
  using Factory = std::function<Created(http::Request&, http::ResponseWriter&)>;

  explicit Router(Factory factory) : factory_(std::move(factory)) {}

  // Every handler error is also reported here (for logs).
  void SetErrorLog(std::function<void(const ApiError&)> log) { error_log_ = std::move(log); }

  // The request handler and the body limit of a request's route, for the
  // server's early refusal of oversized bodies.
  struct Service {
    http::Handler handler;
    std::function<int64_t(http::Request& head)> body_limit;
  };

  Result<http::Handler> BuildMux() {
    auto service = Build();
    if (!service) return Fail(service.error());
    return std::move(service->handler);
  }

  Result<Service> Build() {
    if (!this->HasRoute("", "/")) {
      this->Any("/", [](T& event) -> HandlerResult { return std::unexpected(event.NotFoundError()); });
    }
    auto compiled = std::make_shared<Compiled>();
    compiled->factory = factory_;
    compiled->error_log = error_log_;
    std::vector<const RouterGroup<T>*> ancestors;
    if (auto r = Collect(*this, this->prefix(), ancestors, *compiled); !r) return Fail(r.error());
    Service service;
    service.handler = [compiled](http::Request& request, http::ResponseWriter& writer) {
      compiled->Serve(request, writer);
    };
    service.body_limit = [compiled](http::Request& head) { return compiled->BodyLimit(head); };
    return service;
  }

 private:
  struct CompiledRoute {
    std::vector<std::function<HandlerResult(T&)>> chain;  // middlewares in order, then the action
    std::function<int64_t(T&)> body_limit;                // of the route's body limit middleware, if any
  };

  struct Compiled {
    Factory factory;
    std::function<void(const ApiError&)> error_log;
    Mux mux;
    std::vector<CompiledRoute> routes;

    // The limit of the route's body limit middleware for `head`; 0 when
    // the route has none or the request reaches no route.
    int64_t BodyLimit(http::Request& head) {
      std::string_view target = head.target;
      if (size_t scheme = target.find("://"); scheme != std::string_view::npos && !target.empty() &&
                                              target.front() != '/') {
        size_t path_start = target.find('/', scheme + 3);
        target = path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
      }
      if (target.empty() || target.front() != '/') return 0;
      std::string raw_path(target.substr(0, target.find('?')));
      auto match = mux.Find(head.method, raw_path);
      if (match.outcome != Mux::Match::Outcome::kFound || !routes[match.id].body_limit) return 0;
      DiscardingWriter writer;
      auto created = factory(head, writer);
      if (!created.event) return 0;
      if (target.data() != head.target.data()) created.event->SetTarget(std::move(raw_path), {});
      created.event->SetPathValues(std::move(match.values));
      int64_t limit = routes[match.id].body_limit(*created.event);
      created.event.reset();
      if (created.cleanup) created.cleanup();
      return limit;
    }

    void Serve(http::Request& request, http::ResponseWriter& writer) {
      std::string_view target = request.target;
      if (target == "*") {
        writer.WriteHeader(request.method == "OPTIONS" ? 200 : 400);
        return;
      }
      // An absolute-form target ("http://host/path") is served by its path.
      if (size_t scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
        size_t path_start = target.find('/', scheme + 3);
        target = path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
      }
      if (target.empty() || target.front() != '/') {
        WriteRawError(writer, request, 400, "Invalid request target.");
        return;
      }
      size_t question = target.find('?');
      std::string raw_path(target.substr(0, question));
      std::string raw_query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));

      auto match = mux.Find(request.method, raw_path);
      if (match.outcome == Mux::Match::Outcome::kRedirect) {
        std::string location = match.location;
        if (!raw_query.empty()) location += "?" + raw_query;
        writer.header().Set("Location", location);
        writer.WriteHeader(301);
        return;
      }
      if (match.outcome == Mux::Match::Outcome::kInvalidPath) {
        WriteRawError(writer, request, 400, "Invalid URL escape in the request path.");
        return;
      }
      if (match.outcome == Mux::Match::Outcome::kNotFound) {
        WriteRawError(writer, request, 404, "The requested resource wasn't found.");
        return;
      }
      auto created = factory(request, writer);
      if (!created.event) {
        WriteRawError(writer, request, 500, "Something went wrong while processing your request.");
        return;
      }
      T& event = *created.event;
      // The event parsed the target already; an absolute-form one is re-set by its path.
      if (target.data() != request.target.data()) event.SetTarget(std::move(raw_path), std::move(raw_query));
      event.SetPathValues(std::move(match.values));
      HandlerResult result = RunChain(event, routes[match.id].chain);
      if (!result) {
        if (error_log) error_log(result.error());
        WriteApiError(event, result.error());
      }
      created.event.reset();
      if (created.cleanup) created.cleanup();
    }
  };

  static void WriteRawError(http::ResponseWriter& writer, const http::Request& request, int status,
                            std::string_view message) {
    writer.header().Set("Content-Type", "application/json");
    writer.WriteHeader(status);
    if (request.method != "HEAD") (void)writer.Write(http::ErrorBody(status, message));
  }

  static bool Excluded(const std::set<std::string, std::less<>>& set, const std::string& id) {
    return !id.empty() && set.contains(id);
  }

  Result<void> Collect(const RouterGroup<T>& group, const std::string& prefix,
                       std::vector<const RouterGroup<T>*>& ancestors, Compiled& compiled) {
    ancestors.push_back(&group);
    for (const auto& child : group.children()) {
      if (const auto* sub = std::get_if<std::unique_ptr<RouterGroup<T>>>(&child)) {
        if (auto r = Collect(**sub, prefix + (*sub)->prefix(), ancestors, compiled); !r) return r;
        continue;
      }
      const auto& route = *std::get<std::unique_ptr<Route<T>>>(child);
      const RouterGroup<T>& own = group;
      std::vector<Handler<T>> handlers;
      // Ancestors' middlewares outermost first (the route's own group last),
      // skipping ids excluded by the group that holds them, by the route's
      // own group or by the route.
      for (const auto* ancestor : ancestors) {
        for (const auto& handler : ancestor->middlewares()) {
          if (Excluded(ancestor->excluded(), handler.id) || Excluded(own.excluded(), handler.id) ||
              Excluded(route.excluded(), handler.id)) {
            continue;
          }
          BindHandler(handlers, handler);
        }
      }
      for (const auto& handler : route.middlewares()) {
        if (Excluded(route.excluded(), handler.id)) continue;
        BindHandler(handlers, handler);
      }
      CompiledRoute compiled_route;
      for (auto& handler : handlers) {
        if (handler.body_limit) compiled_route.body_limit = handler.body_limit;
        compiled_route.chain.push_back(std::move(handler.func));
      }
      compiled_route.chain.push_back(route.action());
      std::string pattern = route.method().empty() ? prefix + route.path() : route.method() + " " + prefix + route.path();
      if (auto r = compiled.mux.Add(pattern, compiled.routes.size()); !r) return Fail(r.error().Wrap("build router"));
      compiled.routes.push_back(std::move(compiled_route));
    }
    ancestors.pop_back();
    return {};
  }

  Factory factory_;
  std::function<void(const ApiError&)> error_log_;
};

// The "www." redirect: requests whose Host begins with "www." and is one of
// `www_hosts` go with 307 to the same scheme, the host without "www." and
// the request URI as received.
template <class T>
Handler<T> WwwRedirect(std::vector<std::string> www_hosts) {
  return Handler<T>{[www_hosts = std::move(www_hosts)](T& event) -> HandlerResult {
                      std::string_view host = event.request().host();
                      if (host.starts_with("www.") &&
                          std::find(www_hosts.begin(), www_hosts.end(), host) != www_hosts.end()) {
                        std::string scheme = event.IsTLS() ? "https://" : "http://";
                        return event.Redirect(307, scheme + std::string(host.substr(4)) + event.request().target);
                      }
                      return event.Next();
                    },
                    "klWWWRedirect", -99999};
}

}  // namespace orvell::router
