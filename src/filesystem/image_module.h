#pragma once

// The plain-C entry points of the image module, a library of its own that
// holds everything that touches the image library. The server loads it at
// the first thumbnail, so the image library and its many dependencies cost
// neither start-up time nor memory in a process that never makes one.

#include <cstddef>
#include <cstdint>

extern "C" {

struct OrvellThumbRequest {
  const void* bytes;
  size_t size;
  int width;        // 0: unbounded
  int height;       // 0: unbounded
  int crop;         // fill the box and crop instead of fitting inside it
  int interesting;  // where a crop keeps: 0 centre, 1 top (low), 2 bottom (high)
  int64_t pixel_budget;
  const char* suffix;  // the encoder: ".jpg", ".png", ...
};

struct OrvellThumbResult {
  void* data;  // the encoded thumbnail; free with orvell_images_free
  size_t size;
  int too_large;  // the original is over the pixel budget
  char error[512];
};

// Sets the image library up once; 0 on success.
typedef int (*OrvellImagesInit)(void);
// Decodes, checks the budget, resizes and encodes; 0 on success, else the
// error (or too_large) is set.
typedef int (*OrvellImagesThumbnail)(const OrvellThumbRequest* request, OrvellThumbResult* result);
typedef void (*OrvellImagesFree)(void* data);
}
