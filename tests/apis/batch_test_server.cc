// The API server with two request hooks for the black-box tests of the
// batch API, where no script hooks exist to make a sub-request slow or to
// show what it received:
// - a create whose "title" is "slow" waits 2.5 seconds before it goes on
//   (and saves);
// - a create that came with uploaded files under "document" gets the title
//   "file:" + file name + ":" + content of each of them, joined by ",".
//
// Usage: batch_test_server DATA_DIR

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "apis/record_events.h"
#include "apis/serve.h"
#include "core/base_app.h"
#include "hook/app_hooks.h"
#include "records/install.h"

namespace {

using orvell::RecordRequestEvent;
using orvell::Result;

Result<void> SlowCreates(RecordRequestEvent& e) {
  if (e.record->GetString("title") == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  return e.Next();
}

Result<void> TitleFromDocuments(RecordRequestEvent& e) {
  auto files = e.request->FindUploadedFiles("document");
  if (files) {
    std::string title;
    for (const auto& file : *files) {
      std::ifstream in(file.path, std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      if (!title.empty()) title += ",";
      title += "file:" + file.filename + ":" + content.str();
    }
    e.record->Set("title", boost::json::string(title));
  }
  return e.Next();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  orvell::BaseAppConfig app_config;
  app_config.data_dir = argv[1];
  orvell::BaseApp app(app_config);
  orvell::InstallRecordSystem(app);
  if (auto booted = app.Bootstrap(); !booted) {
    std::fprintf(stderr, "bootstrap: %s\n", booted.error().message().c_str());
    return 1;
  }
  app.Hooks().RecordCreateRequestHook().BindFunc(SlowCreates);
  app.Hooks().RecordCreateRequestHook().BindFunc(TitleFromDocuments);
  orvell::ServeConfig config;
  config.http_addr = "127.0.0.1:0";
  auto served = orvell::Serve(app, config);
  if (!served) {
    std::fprintf(stderr, "serve: %s\n", served.error().message().c_str());
    return 1;
  }
  return 0;
}
