#include "filesystem/thumbnail.h"

#include <dlfcn.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "filesystem/image_module.h"
#include "filesystem/system.h"

namespace orvell::filesystem {
namespace {

constexpr std::string_view kFormatMessage = "thumb size must be in WxH, WxHt, WxHb or WxHf format";
constexpr std::string_view kZeroMessage = "thumb width and height cannot be zero at the same time";

}  // namespace

// Where the image library looks for optional format modules (JPEG XL, HEIF,
// ImageMagick, ...): a folder without any. Their start-up code crashes under
// the server's allocator, and no thumbnail needs them.
constexpr const char* kNoModulesHome = "/nonexistent/orvell-no-vips-modules";

void KeepImageModulesOut() {
  const char* home = std::getenv("VIPSHOME");
  if (home == nullptr || std::strcmp(home, kNoModulesHome) != 0) ::setenv("VIPSHOME", kNoModulesHome, 1);
}

namespace {

// The image module's entry points, once loaded.
struct ImageModule {
  OrvellImagesThumbnail thumbnail = nullptr;
  OrvellImagesFree free = nullptr;
  std::string error;
};

// The module sits beside the library or program holding this code.
std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&KeepImageModulesOut), &info) == 0 || info.dli_fname == nullptr) {
    return ORVELL_IMAGE_MODULE_NAME;
  }
  return (std::filesystem::path(info.dli_fname).parent_path() / ORVELL_IMAGE_MODULE_NAME).string();
}

ImageModule LoadImageModule() {
  ImageModule module;
  std::string path = ModulePath();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    module.error = "failed to load the image module " + path + ": " + (reason ? reason : "unknown error");
    return module;
  }
  // Kept loaded for the life of the process: the image library cannot be
  // shut down and started again.
  auto init = reinterpret_cast<OrvellImagesInit>(dlsym(handle, "orvell_images_init"));
  module.thumbnail = reinterpret_cast<OrvellImagesThumbnail>(dlsym(handle, "orvell_images_thumbnail"));
  module.free = reinterpret_cast<OrvellImagesFree>(dlsym(handle, "orvell_images_free"));
  if (init == nullptr || module.thumbnail == nullptr || module.free == nullptr) {
    module = ImageModule{.error = "the image module " + path + " lacks its entry points"};
    return module;
  }
  KeepImageModulesOut();
  if (init() != 0) module = ImageModule{.error = "failed to initialise the image library"};
  return module;
}

// Loaded once per process, at the first use: the image library itself is
// process-wide state.
const ImageModule& Images() {
  static const ImageModule module = LoadImageModule();
  return module;
}

bool ParseInt(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The saver suffix and stored content type of the thumbnail of an original
// of `content_type`.
std::pair<std::string_view, std::string_view> OutputFormat(std::string_view content_type) {
  if (content_type == "image/jpeg") return {".jpg", "image/jpeg"};
  if (content_type == "image/gif") return {".gif", "image/gif"};
  if (content_type == "image/tiff") return {".tif", "image/tiff"};
  if (content_type == "image/png") return {".png", "image/png"};
  return {".png", "image/png"};
}

}  // namespace

Result<void> InitImageLibrary() {
  if (!Images().error.empty()) return Fail(Images().error);
  return {};
}

Result<ThumbSize> ParseThumbSize(std::string_view size) {
  ThumbSize parsed;
  std::size_t x = size.find('x');
  if (x == std::string_view::npos || x == 0) return Fail(std::string(kFormatMessage));
  std::string_view height = size.substr(x + 1);
  if (!height.empty() && (height.back() == 't' || height.back() == 'b' || height.back() == 'f')) {
    parsed.mode = height.back();
    height.remove_suffix(1);
  }
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(size.substr(0, x)) || !digits(height) || !ParseInt(size.substr(0, x), parsed.width) ||
      !ParseInt(height, parsed.height)) {
    return Fail(std::string(kFormatMessage));
  }
  if (parsed.width == 0 && parsed.height == 0) return Fail(std::string(kZeroMessage));
  return parsed;
}

Result<void> CreateThumb(System& system, std::string_view original_key, std::string_view thumb_key,
                         std::string_view size, int64_t pixel_budget) {
  auto parsed = ParseThumbSize(size);
  if (!parsed) return Fail(parsed.error());
  if (auto init = InitImageLibrary(); !init) return init;

  std::string content_type;
  std::string bytes;
  {
    auto reader = system.GetReader(original_key);
    if (!reader) return Fail(reader.error());
    content_type = (*reader)->Attributes().content_type;
    if (auto read = ReadAll(**reader, bytes); !read) return Fail(read.error());
  }

  auto [suffix, thumb_type] = OutputFormat(content_type);
  const std::string suffix_text(suffix);
  OrvellThumbRequest request{.bytes = bytes.data(),
                             .size = bytes.size(),
                             .width = parsed->width,
                             .height = parsed->height,
                             .crop = parsed->width > 0 && parsed->height > 0 && parsed->mode != 'f' ? 1 : 0,
                             .interesting = parsed->mode == 't' ? 1 : parsed->mode == 'b' ? 2 : 0,
                             .pixel_budget = pixel_budget,
                             .suffix = suffix_text.c_str()};
  OrvellThumbResult result{};
  if (Images().thumbnail(&request, &result) != 0) {
    if (result.too_large) return Fail(std::string(kThumbTooLargeMessage));
    return Fail(std::string(result.error));
  }
  std::unique_ptr<void, OrvellImagesFree> encoded_owner(result.data, Images().free);
  const void* encoded = result.data;
  const size_t encoded_size = result.size;
  bytes.clear();
  bytes.shrink_to_fit();

  WriterOptions options;
  options.content_type = std::string(thumb_type);
  auto writer = system.bucket().NewWriter(system.context(), thumb_key, options);
  if (!writer) return Fail(writer.error());
  // A failed write leaves the writer unclosed, which drops it: only a
  // complete thumbnail is ever published.
  if (auto written = (*writer)->Write(std::string_view(static_cast<const char*>(encoded), encoded_size)); !written) {
    return written;
  }
  return (*writer)->Close();
}

}  // namespace orvell::filesystem
