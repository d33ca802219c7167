/*
 * Captures a display, encodes it as PNG or JPEG, and writes it to a file or returns it as Base64.
 * RunCapture reads the options, then CaptureWithin runs the blocking platform calls on a detached
 * thread and collects the result through a promise. Encoding and output happen afterwards on the
 * calling thread, outside the time limit.
 */
#include "desktop/capture_command.h"

#include <cmath>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "desktop/file_replace.h"
#include "desktop/image_encoding.h"

namespace orvell::desktop {
namespace {

constexpr std::string_view kCaptureFailed = "screen capture failed — grant Screen Recording to Yarrin Orvell";
constexpr double kDefaultJpegFactor = 0.6;

Result<Image> CaptureChosenDisplay(DisplayCapture& capture, std::int64_t requested) {
  Result<int> count = capture.DisplayCount();
  if (!count) return Fail(count.error());
  if (*count <= 0) return Fail("no displays");
  int index = requested >= 0 && requested < *count ? static_cast<int>(requested) : 0;
  return capture.Capture(index);
}

// Ignores ASCII case, so "JPEG" matches. An absent or different format, "jpg" included, selects
// PNG.
bool IsJpeg(std::optional<std::string_view> format) {
  if (!format) return false;
  std::string lower(*format);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "jpeg";
}

}  // namespace

Result<Image> CaptureWithin(std::shared_ptr<DisplayCapture> capture, std::int64_t requested,
                            std::chrono::milliseconds time_limit) {
  if (!capture) return Fail("no display capture");
  // The worker shares ownership of everything it touches, so when the wait
  // gives up it can be left behind safely; the process exits soon after.
  auto promise = std::make_shared<std::promise<Result<Image>>>();
  std::future<Result<Image>> future = promise->get_future();
  try {
    std::thread([capture, requested, promise] {
      // Both the display count and the capture run here, so the time limit covers a hang in
      // either.
      promise->set_value(CaptureChosenDisplay(*capture, requested));
    }).detach();
  } catch (const std::system_error& error) {
    // std::thread throws when the system can't start a thread; this becomes an ordinary error
    // result.
    return Fail(fmt::format("start capture: {}", error.what()));
  }
  if (future.wait_for(time_limit) != std::future_status::ready) return Fail("capture timed out");
  return future.get();
}

Outcome RunCapture(Args args, Platform& platform, const CaptureSettings& settings) {
  std::int64_t display = 0;
  if (auto text = OptionValue(args, "--display")) display = ParseInteger(*text).value_or(0);
  bool jpeg = IsJpeg(OptionValue(args, "--format"));
  double factor = kDefaultJpegFactor;
  if (auto text = OptionValue(args, "--quality")) {
    // "--quality 80" becomes 0.8. Unparsable, infinite or NaN input keeps the default factor;
    // finite values outside 0 to 100 are left for EncodeJpeg to clamp.
    if (auto quality = ParseDecimal(*text); quality && std::isfinite(*quality)) factor = *quality / 100;
  }
  std::optional<std::string_view> out = OptionValue(args, "--out");

  // OpenDisplayCapture runs on this thread before the wait begins, so its time isn't limited.
  Result<Image> image = CaptureWithin(platform.OpenDisplayCapture(), display, settings.time_limit);
  // The specific cause, a timeout included, is replaced by this one message.
  if (!image) return Failure(kCaptureFailed, kExitFailure);

  Result<std::vector<std::uint8_t>> encoded = jpeg ? EncodeJpeg(*image, factor) : EncodePng(*image);
  if (!encoded || encoded->empty()) return Failure("failed to encode captured image", kExitFailure);

  boost::json::object json;
  json["w"] = image->width;
  json["h"] = image->height;
  if (out) {
    std::string path(*out);
    if (Result<void> written = ReplaceFile(path, *encoded); !written) {
      return Failure(fmt::format("failed to write {}: {}", path, written.error().message()), kExitFailure);
    }
    json["path"] = path;
  } else {
    json["data"] = EncodeBase64(*encoded);
  }
  return Success(std::move(json));
}

}  // namespace orvell::desktop
