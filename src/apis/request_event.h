#pragma once

#include "router/event.h"

namespace orvell {

class App;

// The event of one API request: the router's request helpers plus the
// application that serves it.
class RequestEvent : public router::Event {
 public:
  RequestEvent(http::Request& request, http::ResponseWriter& response, App& app)
      : router::Event(request, response), app(&app) {}

  App* app;
};

}  // namespace orvell
