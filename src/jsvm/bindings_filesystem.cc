// The natives of $filesystem: File values from a path, bytes or a URL, and
// a local storage facade created for each call.

#include <boost/json/object.hpp>

#include "filesystem/file_name.h"
#include "filesystem/system.h"
#include "jsvm/bindings_utils.h"
#include "jsvm/http_send.h"
#include "jsvm/native_args.h"
#include "jsvm/path_text.h"
#include "jsvm/script_vm.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;
using args::Text;
using args::Thrown;
using Native = ScriptResult<json::value>;

// Largest download fileFromURL keeps and largest object a script reads from
// storage at once.
constexpr size_t kMaxDownload = 32 << 20;
constexpr size_t kMaxObjectRead = 64 << 20;

json::object FileValue(const filesystem::File& file, json::object source) {
  return json::object{{"name", file.name},
                      {"originalName", file.original_name},
                      {"size", file.size},
                      {"__file", std::move(source)}};
}

// The file content named by a script's File value.
bool FileContent(const json::value& value, filesystem::File& file) {
  if (!value.is_object()) return false;
  const auto& o = value.as_object();
  const auto* source = o.if_contains("__file");
  if (!source || !source->is_object()) return false;
  std::string original;
  if (const auto* n = o.if_contains("originalName"); n && n->is_string()) original = n->as_string();
  std::string name;
  if (const auto* n = o.if_contains("name"); n && n->is_string()) name = n->as_string();
  const auto& s = source->as_object();
  Result<filesystem::File> made = Fail("no content");
  if (const auto* path = s.if_contains("path"); path && path->is_string()) {
    made = filesystem::NewFileFromPath(std::string(path->as_string()), original);
  } else if (const auto* bin = s.if_contains("__bin"); bin && bin->is_string()) {
    std::string bytes;
    if (!args::FromBinaryText(bin->as_string(), bytes)) return false;
    made = filesystem::NewFileFromBytes(std::move(bytes), original);
  }
  if (!made) return false;
  file = std::move(*made);
  if (!name.empty()) file.name = name;
  return true;
}

}  // namespace

void InstallFilesystemBindings(Runtime&, ScriptVm& vm) {
  ScriptVm* self = &vm;
  auto& engine = vm.engine();

  engine.SetNative("filesystem.fromPath", [self](const json::array& a) -> Native {
    std::string path = Text(a, 0);
    auto file = filesystem::NewFileFromPath(path);
    if (!file) return std::unexpected(self->Throw(file.error()));
    return FileValue(*file, json::object{{"path", path}});
  });
  // An uploaded file of the current request, from what findUploadedFiles
  // gave: its temporary copy lives as long as the request.
  engine.SetNative("filesystem.fromMultipart", [self](const json::array& a) -> Native {
    const json::value& header = args::At(a, 0);
    const auto* path = header.is_object() ? header.as_object().if_contains("__upload") : nullptr;
    if (path == nullptr || !path->is_string()) {
      return std::unexpected(Thrown("fileFromMultipart: the argument must be an uploaded file of the request"));
    }
    std::string filename;
    if (const auto* given = header.as_object().if_contains("filename"); given && given->is_string()) {
      filename = given->as_string();
    }
    auto file = filesystem::NewFileFromPath(std::string(path->as_string()), filename);
    if (!file) return std::unexpected(self->Throw(file.error()));
    return FileValue(*file, json::object{{"path", path->as_string()}});
  });
  engine.SetNative("filesystem.fromBytes", [self](const json::array& a) -> Native {
    std::string bytes;
    if (!args::BytesOf(args::At(a, 0), bytes)) return std::unexpected(Thrown("fileFromBytes: the data must be bytes"));
    auto file = filesystem::NewFileFromBytes(bytes, Text(a, 1));
    if (!file) return std::unexpected(self->Throw(file.error()));
    return FileValue(*file, json::object{{"__bin", args::ToBinaryText(bytes)}});
  });
  engine.SetNative("filesystem.fromURL", [self](const json::array& a) -> Native {
    HttpRequest request;
    request.url = Text(a, 0);
    int64_t timeout = args::Integer(a, 1, 120);
    request.timeout_seconds = timeout > 0 ? static_cast<long>(std::min<int64_t>(timeout, 86400)) : 120;
    auto response = SendHttp(request, kMaxDownload);
    if (!response) return std::unexpected(self->Throw(response.error().Wrap("fileFromURL")));
    if (response->status < 200 || response->status > 399) {
      return std::unexpected(Thrown("fileFromURL: failed to download url " + request.url + " (" +
                                    std::to_string(response->status) + ")"));
    }
    std::string path = request.url.substr(0, request.url.find_first_of("?#"));
    auto scheme = path.find("://");
    if (scheme != std::string::npos) {
      auto slash = path.find('/', scheme + 3);
      path = slash == std::string::npos ? "" : path.substr(slash);
    }
    std::string name = path_text::Base(path);
    if (name == "/" || name == ".") name = "";
    auto file = filesystem::NewFileFromBytes(response->body, name);
    if (!file) return std::unexpected(self->Throw(file.error()));
    return FileValue(*file, json::object{{"__bin", args::ToBinaryText(response->body)}});
  });

  // A local storage facade over the directory args[0], one per call.
  auto with_local = [self](const json::array& a, auto&& use) -> Native {
    auto system = filesystem::System::NewLocal(Text(a, 0));
    if (!system) return std::unexpected(self->Throw(system.error()));
    Native result = use(**system);
    (void)(*system)->Close();
    return result;
  };
  engine.SetNative("storage.exists", [self, with_local](const json::array& a) -> Native {
    return with_local(a, [&](filesystem::System& s) -> Native {
      auto found = s.Exists(Text(a, 1));
      if (!found) return std::unexpected(self->Throw(found.error()));
      return json::value(*found);
    });
  });
  engine.SetNative("storage.upload", [self, with_local](const json::array& a) -> Native {
    return with_local(a, [&](filesystem::System& s) -> Native {
      std::string bytes;
      if (!args::BytesOf(args::At(a, 2), bytes)) return std::unexpected(Thrown("upload: the content must be bytes"));
      if (auto done = s.Upload(bytes, Text(a, 1)); !done) return std::unexpected(self->Throw(done.error()));
      return nullptr;
    });
  });
  engine.SetNative("storage.uploadFile", [self, with_local](const json::array& a) -> Native {
    return with_local(a, [&](filesystem::System& s) -> Native {
      filesystem::File file;
      if (!FileContent(args::At(a, 2), file)) return std::unexpected(Thrown("uploadFile: the value is no File"));
      if (auto done = s.UploadFile(file, Text(a, 1)); !done) return std::unexpected(self->Throw(done.error()));
      return nullptr;
    });
  });
  engine.SetNative("storage.read", [self, with_local](const json::array& a) -> Native {
    return with_local(a, [&](filesystem::System& s) -> Native {
      auto reader = s.GetReader(Text(a, 1));
      if (!reader) return std::unexpected(self->Throw(reader.error()));
      if (static_cast<size_t>((*reader)->Size()) > kMaxObjectRead) {
        return std::unexpected(Thrown("read: the object is larger than " + std::to_string(kMaxObjectRead) + " bytes"));
      }
      std::string bytes;
      if (auto done = filesystem::ReadAll(**reader, bytes); !done) return std::unexpected(self->Throw(done.error()));
      return args::BytesValue(bytes);
    });
  });
  engine.SetNative("storage.delete", [self, with_local](const json::array& a) -> Native {
    return with_local(a, [&](filesystem::System& s) -> Native {
      if (auto done = s.Delete(Text(a, 1)); !done) return std::unexpected(self->Throw(done.error()));
      return nullptr;
    });
  });
  engine.SetNative("storage.list", [self, with_local](const json::array& a) -> Native {
    return with_local(a, [&](filesystem::System& s) -> Native {
      auto listed = s.List(Text(a, 1));
      if (!listed) return std::unexpected(self->Throw(listed.error()));
      json::array out;
      for (const auto& item : *listed) {
        out.push_back(json::object{{"key", item.key}, {"size", item.size}, {"isDir", item.is_dir}});
      }
      return out;
    });
  });
}

}  // namespace orvell::jsvm
