#pragma once

#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "apis/request_event.h"
#include "filter/provider.h"
#include "hook/event.h"
#include "records/record.h"

namespace orvell {

// The hook events of the record and auth APIs. Each carries the request
// event it belongs to and the collection the route works on.
struct RecordsListRequestEvent : Event {
  RequestEvent* request = nullptr;
  CollectionPtr collection;
  std::vector<RecordPtr> records;
  filter::PageInfo result;
};

struct RecordRequestEvent : Event {
  RequestEvent* request = nullptr;
  CollectionPtr collection;
  RecordPtr record;
};

// Tags of the record request hooks: the collection's id, then its name
// (each when not empty).
std::vector<std::string> EventTags(const RecordsListRequestEvent& event);
std::vector<std::string> EventTags(const RecordRequestEvent& event);

struct RecordEnrichEvent : Event {
  App* app = nullptr;
  RecordPtr record;
  const resolver::RequestData* request_info = nullptr;
};

struct RecordAuthRequestEvent : Event {
  RequestEvent* request = nullptr;
  CollectionPtr collection;
  RecordPtr record;
  std::string token;
  boost::json::object meta;
  std::string auth_method;
};

struct RecordAuthWithPasswordRequestEvent : Event {
  RequestEvent* request = nullptr;
  CollectionPtr collection;
  RecordPtr record;  // null when no record has the identity
  std::string identity;
  std::string identity_field;
  std::string password;
};

struct RecordCreateOTPRequestEvent : Event {
  RequestEvent* request = nullptr;
  CollectionPtr collection;
  RecordPtr record;      // null when no record has the address
  std::string password;  // the generated code
};

struct RecordAuthWithOTPRequestEvent : Event {
  RequestEvent* request = nullptr;
  CollectionPtr collection;
  RecordPtr otp;
  RecordPtr record;
};

struct RecordAuthRefreshRequestEvent : Event {
  RequestEvent* request = nullptr;
  CollectionPtr collection;
  RecordPtr record;
};

// Tags of the auth and enrich hooks: the collection's id, then its name
// (each when not empty); enrich events the record's collection name, then
// its id.
std::vector<std::string> EventTags(const RecordEnrichEvent& event);
std::vector<std::string> EventTags(const RecordAuthRequestEvent& event);
std::vector<std::string> EventTags(const RecordAuthWithPasswordRequestEvent& event);
std::vector<std::string> EventTags(const RecordCreateOTPRequestEvent& event);
std::vector<std::string> EventTags(const RecordAuthWithOTPRequestEvent& event);
std::vector<std::string> EventTags(const RecordAuthRefreshRequestEvent& event);

}  // namespace orvell
