#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::filesystem {

class System;

// A parsed thumbnail size: "WxH" (fill, crop centred), with "t" or "b" the
// crop keeps the top or the bottom, with "f" the image fits inside; one side
// 0 keeps the aspect ratio.
struct ThumbSize {
  int width = 0;
  int height = 0;
  char mode = 0;  // 0, 't', 'b' or 'f'
};

// Loads the image module and initialises the image library, once per
// process, at the first call; CreateThumb calls it.
Result<void> InitImageLibrary();

// Points the image library away from its optional format modules, through
// the environment variable VIPSHOME (which it would otherwise set itself at
// its initialisation). Call it at start-up, before other threads run, so
// that the environment never changes while they may read it.
void KeepImageModulesOut();

// Fails with the format message or the zero-size message.
Result<ThumbSize> ParseThumbSize(std::string_view size);

// Originals above this many pixels (all frames together) are not decoded:
// a small compressed file can expand to gigabytes.
inline constexpr int64_t kDefaultThumbPixelBudget = 50'000'000;

// The error of an original that is over the pixel budget; a repeat
// request for it cannot succeed.
inline constexpr std::string_view kThumbTooLargeMessage = "the original image exceeds the thumbnail pixel budget";

// Generates the thumbnail of `original_key` at `size` and stores it under
// `thumb_key`. The header is read first and originals over `pixel_budget`
// are refused without decoding. The EXIF orientation is applied. JPEG, GIF
// and PNG originals keep their format, anything else becomes PNG. Nothing is
// stored unless the whole thumbnail was encoded and written.
Result<void> CreateThumb(System& system, std::string_view original_key, std::string_view thumb_key,
                         std::string_view size, int64_t pixel_budget = kDefaultThumbPixelBudget);

}  // namespace orvell::filesystem
