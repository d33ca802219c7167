#include "filesystem/thumbnail.h"

#include <vips/vips.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "filesystem/system.h"

namespace orvell::filesystem {
namespace {

constexpr std::string_view kFormatMessage = "thumb size must be in WxH, WxHt, WxHb or WxHf format";
constexpr std::string_view kZeroMessage = "thumb width and height cannot be zero at the same time";

}  // namespace

// libvips needs one initialisation per process. It would also load its
// optional format modules (JPEG XL, HEIF, ImageMagick, ...), whose start-up
// code crashes under the server's allocator and which no thumbnail needs:
// pointing VIPSHOME at a folder without modules for the duration of the
// initialisation keeps them out. The operation cache is off (every
// thumbnail is made once and stored) and each generation runs on the
// calling thread only: the number of generations is limited by the caller.
Result<void> InitImageLibrary() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    const char* previous = std::getenv("VIPSHOME");
    std::string saved = previous != nullptr ? previous : "";
    ::setenv("VIPSHOME", "/nonexistent/orvell-no-vips-modules", 1);
    ok = vips_init("orvell-backend") == 0;
    if (previous != nullptr) {
      ::setenv("VIPSHOME", saved.c_str(), 1);
    } else {
      ::unsetenv("VIPSHOME");
    }
    if (!ok) return;
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_concurrency_set(1);
  });
  if (!ok) return Fail("failed to initialise the image library");
  return {};
}

namespace {

struct ObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, ObjectUnref>;

struct GFree {
  void operator()(void* data) const { g_free(data); }
};

Error VipsError(std::string_view context) {
  std::string message = vips_error_buffer();
  vips_error_clear();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return Error(fmt::format("{}: {}", context, message));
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

  // The header alone tells the dimensions and the frame count; nothing is
  // decoded before the budget check.
  ImagePtr header(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                             nullptr));
  if (!header) return Fail(VipsError("failed to decode the original image"));
  int64_t pages = vips_image_get_n_pages(header.get());
  if (pages < 1) pages = 1;
  int64_t pixels = static_cast<int64_t>(vips_image_get_width(header.get())) *
                   static_cast<int64_t>(vips_image_get_page_height(header.get())) * pages;
  header.reset();
  if (pixels > pixel_budget) return Fail(std::string(kThumbTooLargeMessage));

  // One side 0: the other side decides, the free side is unbounded.
  int width = parsed->width > 0 ? parsed->width : VIPS_MAX_COORD;
  int height = parsed->height > 0 ? parsed->height : VIPS_MAX_COORD;
  bool crop = parsed->width > 0 && parsed->height > 0 && parsed->mode != 'f';
  VipsInteresting interesting = parsed->mode == 't'   ? VIPS_INTERESTING_LOW
                                : parsed->mode == 'b' ? VIPS_INTERESTING_HIGH
                                                      : VIPS_INTERESTING_CENTRE;
  VipsImage* out = nullptr;
  int failed = crop ? vips_thumbnail_buffer(bytes.data(), bytes.size(), &out, width, "height", height, "crop",
                                            interesting, "size", VIPS_SIZE_BOTH, nullptr)
                    : vips_thumbnail_buffer(bytes.data(), bytes.size(), &out, width, "height", height, "size",
                                            VIPS_SIZE_BOTH, nullptr);
  ImagePtr thumb(out);
  if (failed != 0 || !thumb) return Fail(VipsError("failed to resize the image"));

  auto [suffix, thumb_type] = OutputFormat(content_type);
  void* encoded = nullptr;
  size_t encoded_size = 0;
  if (vips_image_write_to_buffer(thumb.get(), std::string(suffix).c_str(), &encoded, &encoded_size, nullptr) != 0) {
    return Fail(VipsError("failed to encode the thumbnail"));
  }
  std::unique_ptr<void, GFree> encoded_owner(encoded);
  thumb.reset();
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
