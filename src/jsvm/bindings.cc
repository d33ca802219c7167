// The natives of a hook interpreter: events, records, the application, the
// request helpers, console, sleep and require.

#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "apis/request_event.h"
#include "core/app.h"
#include "jsvm/bindings_utils.h"
#include "jsvm/bindings_app.h"
#include "jsvm/runtime.h"
#include "jsvm/native_args.h"
#include "records/record_query.h"
#include "router/api_error.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

using args::Text;
using args::Thrown;

}  // namespace

// Registers natives on the engine of one interpreter. Each reads positional arguments from a JSON
// array and returns a JSON value or an error for the script. The lambdas keep raw pointers to the
// vm and the runtime and a reference to the module registry, so all three must outlive the calls
// made through the engine. The event, record, app and request natives take a token as their first
// argument, which is resolved again on each call and not remembered.
void InstallBindings(Runtime& runtime, ModuleRegistry& modules, ScriptVm& vm) {
  ScriptVm* self = &vm;
  Runtime* rt = &runtime;
  auto& engine = vm.engine();
  InstallAppBindings(runtime, vm);

  // The record `args[1]` of the run `args[0]`.
  auto record_of = [self](const json::array& args) -> ScriptResult<Record*> {
    // The token is resolved before the index is read, because an index has a meaning only within
    // the records of its own run.
    auto run = self->RunFor(args::At(args, 0));
    if (!run) return std::unexpected(run.error());
    int64_t index = args::Integer(args, 1);
    // The null test comes last because it reads the slot, which needs an index already known to be
    // in range. With two records, 0 and 1 pass if their slots are filled, while -1 and 2 give
    // "unknown record".
    if (index < 0 || static_cast<size_t>(index) >= (*run)->records.size() || !(*run)->records[index]) {
      return std::unexpected(Thrown("unknown record"));
    }
    return (*run)->records[index];
  };
  // The application of token `args[0]`: 0 is the base application.
  auto app_of = [self, rt](const json::array& args) -> ScriptResult<App*> {
    // The type is tested first, so a token that is not a number is not read as one and goes on to
    // RunFor.
    if (args::At(args, 0).is_number() && static_cast<uint64_t>(args::IntegerOf(args::At(args, 0))) == 0) return &rt->app();
    auto run = self->RunFor(args::At(args, 0));
    if (!run) return std::unexpected(run.error());
    return (*run)->app;
  };
  auto request_of = [self](const json::array& args) -> ScriptResult<RunContext*> {
    auto run = self->RunFor(args::At(args, 0));
    if (!run) return std::unexpected(run.error());
    // A run can exist without a request: the cron runs below set only the application. Natives
    // built on this helper can therefore use the request pointer without a test of their own.
    if (!(*run)->request) return std::unexpected(Thrown("the event has no request"));
    return *run;
  };

  engine.SetNative("event.next", [self](const json::array& args) -> ScriptResult<json::value> {
    auto run = self->RunFor(args::At(args, 0));
    if (!run) return std::unexpected(run.error());
    // A run without a continuation makes this a no-op that returns null, not an error.
    if (!(*run)->next) return nullptr;
    // The continuation runs to its end inside this call, so the script goes on only afterwards,
    // and a failure in it becomes an error at the script's own call.
    if (auto done = (*run)->next(); !done) return std::unexpected(self->Throw(done.error()));
    return nullptr;
  });

  // The arguments are token, record index and field name; record.set takes the new value as a
  // fourth.
  engine.SetNative("record.get", [record_of](const json::array& args) -> ScriptResult<json::value> {
    auto record = record_of(args);
    if (!record) return std::unexpected(record.error());
    return FieldValueToJson((*record)->Get(Text(args, 2)));
  });
  engine.SetNative("record.set", [record_of](const json::array& args) -> ScriptResult<json::value> {
    auto record = record_of(args);
    if (!record) return std::unexpected(record.error());
    (*record)->Set(Text(args, 2), args::At(args, 3));
    return nullptr;
  });
  engine.SetNative("record.collection", [record_of](const json::array& args) -> ScriptResult<json::value> {
    auto record = record_of(args);
    if (!record) return std::unexpected(record.error());
    return (*record)->GetCollection().ToJson();
  });
  engine.SetNative("record.export", [record_of](const json::array& args) -> ScriptResult<json::value> {
    auto record = record_of(args);
    if (!record) return std::unexpected(record.error());
    boost::system::error_code ec;
    // ToJson yields text here, so it is parsed back into a value for the engine. This overload
    // reports malformed text through ec instead of throwing, and the script then gets null.
    json::value exported = json::parse((*record)->ToJson(), ec);
    return ec ? json::value(nullptr) : exported;
  });

  engine.SetNative("app.findRecordById", [self, app_of](const json::array& args) -> ScriptResult<json::value> {
    auto app = app_of(args);
    if (!app) return std::unexpected(app.error());
    // The record found must be registered with a run, and token 0 names none, so the run in
    // progress is used whatever the token was. Without one the native fails before any lookup.
    RunContext* run = self->current();
    if (!run) return std::unexpected(Thrown("records can be read only while a script runs"));
    auto collection = (*app)->FindCollectionByNameOrId(Text(args, 1));
    if (!collection) return std::unexpected(self->Throw(collection.error()));
    auto found = FindRecordById(**app, *collection, Text(args, 2));
    if (!found) return std::unexpected(self->Throw(found.error()));
    // The run takes shared ownership first, because AddRecord gets only a raw pointer and the
    // local result is gone when this lambda returns.
    run->owned.push_back(*found);
    return run->AddRecord(found->get());
  });
  engine.SetNative("app.findCollectionByNameOrId", [self, app_of](const json::array& args) -> ScriptResult<json::value> {
    auto app = app_of(args);
    if (!app) return std::unexpected(app.error());
    auto collection = (*app)->FindCollectionByNameOrId(Text(args, 1));
    if (!collection) return std::unexpected(self->Throw(collection.error()));
    // The script gets the collection as plain JSON, not as a handle that later calls could
    // resolve.
    return (*collection)->ToJson();
  });
  engine.SetNative("app.isDev", [app_of](const json::array& args) -> ScriptResult<json::value> {
    auto app = app_of(args);
    if (!app) return std::unexpected(app.error());
    return (*app)->IsDev();
  });
  engine.SetNative("app.dataDir", [app_of](const json::array& args) -> ScriptResult<json::value> {
    auto app = app_of(args);
    if (!app) return std::unexpected(app.error());
    return json::value((*app)->DataDir());
  });

  // Common ending of the natives that write a response: success gives the script null, and a
  // router error goes through AsError before it is thrown.
  auto respond = [self](RunContext* run, router::HandlerResult written) -> ScriptResult<json::value> {
    (void)run;
    if (!written) return std::unexpected(self->Throw(router::AsError(written.error())));
    return nullptr;
  };
  engine.SetNative("request.json", [request_of, respond](const json::array& args) -> ScriptResult<json::value> {
    auto run = request_of(args);
    if (!run) return std::unexpected(run.error());
    // The status comes second and the body third: [token, 200, {"ok":true}] answers 200 with that
    // object.
    return respond(*run, (*run)->request->JSON(static_cast<int>(args::Integer(args, 1)), args::At(args, 2)));
  });
  engine.SetNative("request.string", [request_of, respond](const json::array& args) -> ScriptResult<json::value> {
    auto run = request_of(args);
    if (!run) return std::unexpected(run.error());
    return respond(*run, (*run)->request->String(static_cast<int>(args::Integer(args, 1)), Text(args, 2)));
  });
  engine.SetNative("request.noContent", [request_of, respond](const json::array& args) -> ScriptResult<json::value> {
    auto run = request_of(args);
    if (!run) return std::unexpected(run.error());
    return respond(*run, (*run)->request->NoContent(static_cast<int>(args::Integer(args, 1))));
  });
  engine.SetNative("request.hasSuperuserAuth", [request_of](const json::array& args) -> ScriptResult<json::value> {
    auto run = request_of(args);
    if (!run) return std::unexpected(run.error());
    return (*run)->request->HasSuperuserAuth();
  });
  engine.SetNative("request.pathValue", [request_of](const json::array& args) -> ScriptResult<json::value> {
    auto run = request_of(args);
    if (!run) return std::unexpected(run.error());
    // The explicit std::string gives the JSON value its own copy of the text, independent of the
    // request.
    return json::value(std::string((*run)->request->PathValue(Text(args, 1))));
  });
  engine.SetNative("request.header", [request_of](const json::array& args) -> ScriptResult<json::value> {
    auto run = request_of(args);
    if (!run) return std::unexpected(run.error());
    return json::value(std::string((*run)->request->request().headers.Get(Text(args, 1))));
  });
  // The files sent under a key of a multipart body, as headers that
  // $filesystem.fileFromMultipart turns into File values; none is an empty list.
  engine.SetNative("request.uploadedFiles", [self, request_of](const json::array& args) -> ScriptResult<json::value> {
    auto run = request_of(args);
    if (!run) return std::unexpected(run.error());
    // Failing to get the form is an error for the script, unlike a form that merely has no file
    // under the key.
    auto form = (*run)->request->MultipartFormData();
    if (!form) return std::unexpected(self->Throw(router::AsError(form.error())));
    json::array headers;
    std::string key = Text(args, 1);
    for (const auto& file : (*form)->files) {
      // Keys must match exactly; several files under one key keep their order in the form.
      if (file.field != key) continue;
      // Only metadata and the file's path cross into the interpreter, so a large upload is not
      // copied into script memory.
      headers.push_back(json::object{{"field", file.field},
                                     {"filename", file.filename},
                                     {"contentType", file.content_type},
                                     {"size", file.size},
                                     {"__upload", file.path.string()}});
    }
    return headers;
  });
  engine.SetNative("request.info", [self, request_of](const json::array& args) -> ScriptResult<json::value> {
    auto run = request_of(args);
    if (!run) return std::unexpected(run.error());
    auto data = (*run)->request->RequestData();
    if (!data) return std::unexpected(self->Throw(router::AsError(data.error())));
    json::value auth = nullptr;
    // Without an authenticated record, auth stays null in the result. Otherwise the requester is
    // registered with the run in the same way as a record found by id.
    if (RecordPtr requester = (*run)->request->auth) {
      (*run)->owned.push_back(requester);
      auth = (*run)->AddRecord(requester.get());
    }
    return (*data)->info.ToJson(auth);
  });

  engine.SetNative("console", [](const json::array& args) -> ScriptResult<json::value> {
    std::string level = Text(args, 0);
    std::FILE* out = (level == "error" || level == "warn") ? stderr : stdout;
    // The line end is joined to the text so that both go out in one fwrite. Stdio locks the stream
    // per call, so threads logging at once do not split each other's lines.
    std::string line = Text(args, 1) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    return nullptr;
  });
  engine.SetNative("sleep", [](const json::array& args) -> ScriptResult<json::value> {
    int64_t ms = args::Integer(args, 0);
    // This blocks the thread that runs the script, so its interpreter can do nothing else
    // meanwhile. Zero and negative values return at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return nullptr;
  });
  // Cron jobs run with the base application as $app (restored afterwards),
  // never with whatever application a pooled interpreter saw last.
  engine.SetNative("cronAdd", [self, rt](const json::array& args) -> ScriptResult<json::value> {
    std::string id = Text(args, 0);
    // The handler's source is embedded in strict code, so `this` stays undefined inside an
    // ordinary function instead of becoming the global object. A handler `() => f()` becomes `"use
    // strict";{(() => f()).apply(undefined)}`.
    std::string wrapped = "\"use strict\";{(" + Text(args, 2) + ").apply(undefined)}";
    auto prefix = "[cronAdd] failed to register cron job " + id + ": ";
    // Checking at registration reports a syntax error to the script that calls cronAdd, not first
    // when the job fires.
    if (auto checked = self->engine().CheckSyntax(wrapped, rt->script_name()); !checked) {
      return std::unexpected(Thrown(prefix + checked.error().message));
    }
    // The job outlives this native call, so the callback shares ownership of the program; copies
    // of the callback use the same one.
    auto program = std::make_shared<Program>(Program{wrapped});
    auto added = rt->app().Cron().Add(id, Text(args, 1), [rt, program, id] {
      RunContext run;
      run.app = &rt->app();
      // No script is waiting for the result of a cron run, so a failure is logged with the job's
      // id and goes no further.
      if (auto done = rt->Run(*program, run, json::object{}); !done) {
        rt->app().Logger().Error("[cronAdd] failed to execute cron job", {{"jobId", id}, {"error", done.error()}});
      }
    });
    if (!added) return std::unexpected(Thrown(prefix + added.error().message()));
    return nullptr;
  });
  engine.SetNative("cronRemove", [rt](const json::array& args) -> ScriptResult<json::value> {
    rt->app().Cron().Remove(Text(args, 0));
    return nullptr;
  });
  engine.SetNative("require.load", [self, &modules](const json::array& args) -> ScriptResult<json::value> {
    auto loaded = modules.Load(Text(args, 0), Text(args, 1));
    if (!loaded) return std::unexpected(self->Throw(loaded.error()));
    // The module's directory is returned beside its path and source: for "/hooks/lib/a.js" it is
    // "/hooks/lib".
    std::string dir = std::filesystem::path(loaded->first).parent_path().string();
    return json::object{{"path", loaded->first}, {"dir", dir}, {"source", loaded->second}};
  });
  InstallUtilityBindings(runtime, vm);
}

}  // namespace orvell::jsvm
