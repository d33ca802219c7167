#pragma once

#include <expected>

#include "records/record.h"
#include "resolver/request_data.h"
#include "router/event.h"
#include "router/request_info.h"

namespace orvell {

class App;

// The event of one API request: the router's request helpers plus the
// application that serves it and the authenticated record.
class RequestEvent : public router::Event {
 public:
  RequestEvent(http::Request& request, http::ResponseWriter& response, App& app)
      : router::Event(request, response), app(&app) {}

  App* app;
  // The record whose auth token came with the request; null for guests.
  RecordPtr auth;

  bool HasSuperuserAuth() const { return auth && auth->IsSuperuser(); }

  // The request values rules and scripts read, with the requester; the body
  // is bound once, later calls only refresh the context.
  std::expected<resolver::RequestData, router::ApiError> RequestData();

 private:
  router::RequestInfoCache info_cache_;
};

}  // namespace orvell
