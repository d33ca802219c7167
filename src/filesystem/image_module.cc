// The image module: thumbnails on libvips behind the plain-C entry points of
// image_module.h. Built as a library of its own and loaded at the first
// thumbnail.

#include "filesystem/image_module.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct ObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, ObjectUnref>;

int SetError(OrvellThumbResult* result, const char* context) {
  std::string message = vips_error_buffer();
  vips_error_clear();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  std::snprintf(result->error, sizeof(result->error), "%s: %s", context, message.c_str());
  return 1;
}

}  // namespace

extern "C" {

// The operation cache is off (every thumbnail is made once and stored) and
// each generation runs on the calling thread only: the number of
// generations is limited by the caller. The caller has pointed VIPSHOME at
// a folder without format modules (see InitImageLibrary).
__attribute__((visibility("default"))) int orvell_images_init(void) {
  if (vips_init("orvell-backend") != 0) return 1;
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_concurrency_set(1);
  return 0;
}

__attribute__((visibility("default"))) int orvell_images_thumbnail(const OrvellThumbRequest* request,
                                                                   OrvellThumbResult* result) {
  *result = OrvellThumbResult{};
  // The header alone tells the dimensions and the frame count; nothing is
  // decoded before the budget check.
  ImagePtr header(
      vips_image_new_from_buffer(request->bytes, request->size, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) return SetError(result, "failed to decode the original image");
  int64_t pages = std::max(1, vips_image_get_n_pages(header.get()));
  int64_t pixels = static_cast<int64_t>(vips_image_get_width(header.get())) *
                   static_cast<int64_t>(vips_image_get_page_height(header.get())) * pages;
  header.reset();
  if (pixels > request->pixel_budget) {
    result->too_large = 1;
    return 1;
  }

  int width = request->width > 0 ? request->width : VIPS_MAX_COORD;
  int height = request->height > 0 ? request->height : VIPS_MAX_COORD;
  VipsInteresting interesting = request->interesting == 1   ? VIPS_INTERESTING_LOW
                                : request->interesting == 2 ? VIPS_INTERESTING_HIGH
                                                            : VIPS_INTERESTING_CENTRE;
  VipsImage* out = nullptr;
  int failed = request->crop ? vips_thumbnail_buffer(const_cast<void*>(request->bytes), request->size, &out, width,
                                                     "height", height, "crop", interesting, "size", VIPS_SIZE_BOTH,
                                                     nullptr)
                             : vips_thumbnail_buffer(const_cast<void*>(request->bytes), request->size, &out, width,
                                                     "height", height, "size", VIPS_SIZE_BOTH, nullptr);
  ImagePtr thumb(out);
  if (failed != 0 || !thumb) return SetError(result, "failed to resize the image");
  if (vips_image_write_to_buffer(thumb.get(), request->suffix, &result->data, &result->size, nullptr) != 0) {
    return SetError(result, "failed to encode the thumbnail");
  }
  return 0;
}

__attribute__((visibility("default"))) void orvell_images_free(void* data) { g_free(data); }
}
