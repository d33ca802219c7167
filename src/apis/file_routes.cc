/*
 * Issues file tokens and streams files that belong to records. A download resolves the collection,
 * applies its rate limit, finds the record and the file field holding the name, and checks the
 * view rule if that field is protected. It then picks the stored object or a thumbnail of it,
 * creating the thumbnail on first use, and lets hook handlers change the choice before streaming.
 * Download handlers share one set of services, so requests for thumbnails go through the same job
 * runner.
 */
#include "apis/file_routes.h"

#include <chrono>

#include <boost/json.hpp>

#include "apis/auth_middlewares.h"
#include "apis/file_events.h"
#include "apis/middlewares/client_ip.h"
#include "apis/middlewares/ids.h"
#include "apis/middlewares/rate_limit.h"
#include "apis/record_response.h"
#include "apis/request_hook.h"
#include "apis/thumb_jobs.h"
#include "collections/fields/file_field.h"
#include "collections/fields/file_value.h"
#include "core/app.h"
#include "filesystem/serve_headers.h"
#include "filesystem/system.h"
#include "filesystem/thumbnail.h"
#include "records/record_rules.h"
#include "records/record_tokens.h"
#include "router/file_serving.h"
#include "router/form_values.h"
#include "views/view_file_record.h"

namespace orvell {

std::vector<std::string> EventTags(const FileDownloadRequestEvent& event) {
  std::vector<std::string> tags;
  // An event without a collection has no tags.
  if (!event.collection) return tags;
  tags.push_back(event.collection->id());
  tags.push_back(event.collection->name);
  return tags;
}

std::vector<std::string> EventTags(const FileTokenRequestEvent& event) {
  std::vector<std::string> tags;
  if (!event.record) return tags;
  tags.push_back(event.record->collection()->id());
  tags.push_back(event.record->collection()->name);
  return tags;
}

namespace {

using router::HandlerResult;

// Accepted for every file field, even when the field's own list of sizes does not contain it.
constexpr std::string_view kDefaultThumbSize = "100x100";
constexpr std::string_view kNotFound = "The requested resource wasn't found.";
constexpr std::string_view kDownloadRoute = "/api/files/{collection}/{recordId}/{filename}";
// A protected file was allowed by a short-lived token: no shared cache may keep it.
constexpr std::string_view kProtectedCacheControl = "private, no-store";

// Created once at binding and kept alive by the download route's handler. The resolver tools are
// held by reference and must outlive the routes, while the thumbnail jobs are owned here.
struct FilesServices {
  resolver::ResolverTools& tools;
  std::shared_ptr<middlewares::RateLimiters> limiters;
  std::unique_ptr<ThumbJobs> thumbs;
};

bool IsThumbable(std::string_view type) {
  return type == "image/png" || type == "image/jpg" || type == "image/jpeg" || type == "image/gif" ||
         type == "image/webp";
}

// The match is exact: "yes", "tRUE" and the empty string all count as false.
bool ParsesTrue(std::string_view value) {
  return value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "true" || value == "True";
}

// The file field of `record` whose value holds `filename`.
const collections::FileField* FindFileField(const Record& record, std::string_view filename) {
  // Compares against the record's stored values, so a name that the record does not hold is never
  // looked up in storage. The first matching field wins. The returned pointer belongs to the
  // record's collection and must not outlive it.
  for (const auto& field : record.collection()->fields) {
    const auto* file = dynamic_cast<const collections::FileField*>(field.get());
    if (file == nullptr) continue;
    for (const auto& entry : collections::file_value::FromValue(record.GetRaw(file->name()))) {
      if (entry.name == filename) return file;
    }
  }
  return nullptr;
}

// Whether the `token` query parameter names a file token whose record may
// view `record` under the collection's view rule.
bool CanViewProtected(FilesServices& services, RequestEvent& event, const Record& record) {
  App& app = *event.app;
  // Only the general request information is taken from here. The requester comes from the token
  // alone; event.auth is not consulted.
  auto base = event.RequestData();
  if (!base) return false;
  RecordPtr requester;
  std::string_view token = router::FirstValue(event.Query(), "token");
  if (!token.empty()) {
    // A missing or invalid token is not a refusal by itself. The check goes on without a
    // requester, and a view rule that admits guests still passes.
    auto found = FindAuthRecordByToken(app, token, {kTokenTypeFile});
    if (found) requester = *found;
  }
  if (requester && requester->IsSuperuser()) {
    auto settings = app.Settings().Snapshot();
    if (!settings->superuser_ips.empty() &&
        !middlewares::IPInList(middlewares::RealIP(event), settings->superuser_ips)) {
      // A superuser's token used from an address outside the configured list is treated as a
      // guest, not rejected outright. An empty list places no limit on the address.
      requester = nullptr;
    }
  }
  // Copied before the context is changed, so the event's own request data keeps its context while
  // the rule sees "protectedFile".
  router::RequestInfo info = (*base)->info;
  info.context = "protectedFile";
  resolver::RequestData request = MakeRequestData(std::move(info), requester);
  auto allowed = CanAccessRecord(app, services.tools, record, &request, record.collection()->view_rule);
  // An error while the rule is evaluated denies access, just as a false result does.
  return allowed && *allowed;
}

// Streams the object `key` of `storage` under `name` with the serving
// headers, ranges and conditional requests.
HandlerResult ServeObject(RequestEvent& event, filesystem::System& storage, const std::string& key,
                          const std::string& name, bool is_protected) {
  // The reader also supplies the type, size and modification time, so the headers describe the
  // very object that is streamed.
  auto reader = storage.GetReader(key);
  if (!reader) return std::unexpected(event.NotFoundError(kNotFound, nullptr));
  filesystem::Reader& stream = **reader;
  auto& headers = event.response().header();
  bool download = ParsesTrue(router::FirstValue(event.Query(), "download"));
  for (auto& [header, value] : filesystem::ServeHeaders(key, stream.Attributes().content_type, name, download)) {
    if (is_protected && header == "Cache-Control") value = std::string(kProtectedCacheControl);
    // Headers already on the response, for instance from a hook handler, take precedence,
    // including over the protected Cache-Control.
    if (!headers.Has(header)) headers.Set(header, value);
  }
  auto modified = std::chrono::system_clock::to_time_t(stream.Attributes().mod_time);
  // No real offset equals -1, so the first read always seeks.
  int64_t position = -1;
  return router::ServeContent(event, name, modified, static_cast<uint64_t>(stream.Size()),
                              [&stream, &position](uint64_t offset, char* buffer, size_t size) -> Result<size_t> {
                                // Seeks only when the wanted offset is not where the last read
                                // ended. If a read at 0 returns 4096 bytes, a following read at
                                // 4096 continues directly, while a range starting at 10000 seeks
                                // first.
                                if (position != static_cast<int64_t>(offset)) {
                                  auto moved = stream.Seek(static_cast<int64_t>(offset), SEEK_SET);
                                  if (!moved) return Fail(moved.error());
                                  position = *moved;
                                }
                                auto count = stream.Read(buffer, size);
                                if (!count) return Fail(count.error());
                                // Advances by the bytes actually read, which may be fewer than
                                // requested; using the requested size would make the next
                                // comparison wrong.
                                position += static_cast<int64_t>(*count);
                                return *count;
                              });
}

// Creates the token before the hook, so handlers can inspect or replace it.
HandlerResult IssueToken(RequestEvent& event) {
  if (!event.auth) return std::unexpected(event.UnauthorizedError("Missing auth context."));
  auto token = NewFileToken(*event.auth);
  if (!token) return std::unexpected(event.InternalServerError("Failed to generate file token", nullptr));
  FileTokenRequestEvent issued;
  issued.request = &event;
  issued.record = event.auth;
  issued.token = std::move(*token);
  return TriggerRequestHook<FileTokenRequestEvent>(
      event.app->Hooks().FileTokenRequestHook(), issued, [](FileTokenRequestEvent& e) -> HandlerResult {
        // Copies the request pointer and the token as they stand after the hook handlers, so the
        // deferred response does not depend on the hook event.
        return ExecAfterSuccessTx(true, *e.request->app, [request = e.request, token = e.token]() {
          return request->JSON(200, boost::json::object{{"token", token}});
        });
      });
}

HandlerResult Download(FilesServices& services, RequestEvent& event) {
  App& app = *event.app;
  auto collection = app.FindCachedCollectionByNameOrId(event.PathValue("collection"));
  if (!collection) return std::unexpected(event.NotFoundError("Missing or invalid collection context.", nullptr));
  // Checked here and not in a middleware because the limit depends on the collection, which is
  // known only after the lookup. It precedes the record query, so a limited client does not cost
  // one.
  if (services.limiters) {
    auto limited = middlewares::CheckCollectionRateLimit(event, *services.limiters, **collection, kDownloadRoute,
                                                         {"file"});
    if (!limited) return std::unexpected(limited.error());
  }
  std::string record_id(event.PathValue("recordId"));
  std::string filename(event.PathValue("filename"));
  if (record_id.empty() || filename.empty()) return std::unexpected(event.NotFoundError(kNotFound, nullptr));
  auto records = RunRecordByIdQuery(app, *collection, record_id);
  // A failed query, an unknown record, an unknown file name and a refused protected file all give
  // the same 404, so the answer does not reveal which of them applied.
  if (!records || records->empty()) return std::unexpected(event.NotFoundError(kNotFound, nullptr));
  RecordPtr record = records->front();
  const collections::FileField* field = FindFileField(*record, filename);
  if (field == nullptr) return std::unexpected(event.NotFoundError(kNotFound, nullptr));
  if (field->is_protected && !CanViewProtected(services, event, *record)) {
    return std::unexpected(event.NotFoundError(kNotFound, nullptr));
  }

  std::string base = record->BaseFilesPath();
  // A view record has no files of its own. The object is stored under the record that the view
  // took it from, so the base path is replaced by that record's path.
  if ((*collection)->IsView()) {
    auto source = FindRecordByViewFile(app, CollectionRef(*collection), field->name(), filename);
    if (!source) return std::unexpected(event.NotFoundError(kNotFound, nullptr));
    base = (*source)->BaseFilesPath();
  }

  auto storage = app.NewFilesystem();
  if (!storage) return std::unexpected(event.InternalServerError("Filesystem initialization failure.", nullptr));
  // Closes the storage on every way out of this function. Being declared after the storage, it is
  // destroyed first, while the system still exists.
  struct Closer {
    filesystem::System& system;
    ~Closer() { (void)system.Close(); }
  } closer{**storage};
  filesystem::System& fs = **storage;

  FileDownloadRequestEvent download;
  download.request = &event;
  download.collection = *collection;
  download.record = record;
  download.file_field = field;
  download.served_path = base + "/" + filename;
  download.served_name = filename;
  // Kept unchanged so that the code below can tell whether a thumbnail has replaced the original.
  const std::string original_path = download.served_path;

  std::string thumb(router::FirstValue(event.Query(), "thumb"));
  // Limiting sizes to the default and the field's own list stops clients from filling the storage
  // with thumbnails of arbitrary sizes.
  bool allowed_size = !thumb.empty() && (thumb == kDefaultThumbSize ||
                                         std::find(field->thumbs.begin(), field->thumbs.end(), thumb) !=
                                             field->thumbs.end());
  if (allowed_size) {
    // A missing original ends the request here with a 404, before any thumbnail work or hook.
    auto attributes = fs.Attributes(original_path);
    if (!attributes) return std::unexpected(event.NotFoundError(kNotFound, nullptr));
    if (IsThumbable(attributes->content_type)) {
      std::string thumb_name = thumb + "_" + filename;
      // For "photo.png" at "100x100" the thumbnail is stored as
      // base/thumbs_photo.png/100x100_photo.png, and its served name is 100x100_photo.png.
      std::string thumb_path = base + "/thumbs_" + filename + "/" + thumb_name;
      auto exists = fs.Exists(thumb_path);
      // Starts as success, so a thumbnail that already exists skips the creation and is served
      // directly.
      Result<void> made;
      // If the existence check itself fails, the thumbnail is treated as absent and made again.
      if (!exists || !*exists) {
        made = services.thumbs->Run(
            event.context, thumb_path,
            [&] { return filesystem::CreateThumb(fs, original_path, thumb_path, thumb); },
            filesystem::kThumbTooLargeMessage);
      }
      if (made) {
        download.served_name = thumb_name;
        download.served_path = thumb_path;
      } else {
        // A thumbnail that cannot be made does not fail the download: the original is served and
        // the reason is recorded for hook handlers.
        app.Logger().Warn("Fallback to original - failed to create thumb " + thumb_name,
                          {{"error", made.error().message()}, {"original", original_path}, {"thumb", thumb_path}});
        download.thumb_error = made.error();
      }
    }
  }
  // Reached without an error and still on the original path, the request named a size that is not
  // allowed or a file that is not a supported image. For example, "50x50" on a field that does not
  // list it serves the original with this error recorded.
  if (!thumb.empty() && !download.thumb_error && download.served_path == original_path) {
    download.thumb_error =
        Error("the thumb size \"" + thumb + "\" or the original file format are not supported");
  }

  // Files may be shown in frames.
  event.response().header().Remove("X-Frame-Options");

  // Read before the hook, so a handler that replaces the event's field does not change the caching
  // of a protected file.
  bool is_protected = field->is_protected;
  // Path and name are read from the event after the handlers have run, so a handler can redirect
  // the download to another stored object or rename it.
  return TriggerRequestHook<FileDownloadRequestEvent>(
      app.Hooks().FileDownloadRequestHook(), download, [&fs, is_protected](FileDownloadRequestEvent& e) {
        RequestEvent& request = *e.request;
        return ExecAfterSuccessTx(true, *request.app, [&request, &fs, path = e.served_path, name = e.served_name,
                                                       is_protected]() -> HandlerResult {
          // A missing object answers 404 inside; an unsatisfiable range keeps its 416.
          return ServeObject(request, fs, path, name, is_protected);
        });
      });
}

}  // namespace

void BindFileRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools,
                    std::shared_ptr<middlewares::RateLimiters> limiters) {
  // The thumbnail job settings are read from the environment once, here, and not per request.
  auto services =
      std::make_shared<FilesServices>(FilesServices{tools, std::move(limiters), ThumbJobs::FromEnvironment()});
  auto& files = api.Group("/files");
  files.POST("/token", [](RequestEvent& e) { return IssueToken(e); }).Bind(RequireAuth());
  // The general rate limit is removed from this route because Download applies the collection's
  // own; keeping both would count a download twice.
  files.GET("/{collection}/{recordId}/{filename}", [services](RequestEvent& e) { return Download(*services, e); })
      .Unbind({middlewares::kRateLimitId});
}

}  // namespace orvell
