#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "jsvm/runtime.h"

namespace orvell::jsvm {

// A middleware given to routerAdd or routerUse: a script one (a program with
// its priority and id) or a built-in one by name with its arguments.
struct MiddlewareSpec {
  std::shared_ptr<Program> program;
  int priority = 0;
  std::string id;
  std::string native;
  std::vector<std::string> args;
};

struct RouteSpec {
  std::string method;
  std::string path;
  std::shared_ptr<Program> handler;
  std::string native;  // a built-in handler by name ("static") instead
  std::vector<std::string> args;
  std::vector<MiddlewareSpec> middlewares;
};

// What the hook files registered: hooks are bound at once; routes and
// global middlewares wait for serve.
struct Registrations {
  std::vector<RouteSpec> routes;
  std::vector<MiddlewareSpec> global_middlewares;
};

// The wrapped programs of a hook handler, and of a route handler or
// middleware.
std::string WrapHookHandler(const std::string& source);
std::string WrapRouteHandler(const std::string& source);

// Installs the loader's registration functions (one per supported hook,
// routerAdd, routerUse) on `vm`; what they register goes to `out`.
void InstallLoaderBindings(const std::shared_ptr<Runtime>& runtime, ScriptVm& vm, Registrations& out);

}  // namespace orvell::jsvm
