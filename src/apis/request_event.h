#pragma once

#include <expected>
#include <memory>
#include <mutex>

#include "records/record.h"
#include "resolver/request_data.h"
#include "router/event.h"
#include "router/request_info.h"
#include "tools/context.h"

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
  // Ends the request's database work early: a batch sub-request's ends
  // with its batch (timeout, client gone). Never ends for a plain request.
  Context context;

  bool HasSuperuserAuth() const { return auth && auth->IsSuperuser(); }

  // The request values rules and scripts read, with the requester. The body
  // is bound once; the data is built once and shared by the later calls,
  // and built anew when the requester or the info context has changed.
  std::expected<std::shared_ptr<const resolver::RequestData>, router::ApiError> RequestData();

 private:
  std::mutex data_mu_;
  std::shared_ptr<const resolver::RequestData> data_;
  RecordPtr data_auth_;  // the requester `data_` was built for
};

}  // namespace orvell
