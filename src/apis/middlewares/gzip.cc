/*
 * Compresses response bodies with zlib for clients that accept gzip. The middleware swaps the
 * event's response for a GzipWriter, runs the rest of the chain, restores the original and calls
 * Finish. The writer holds back the status and the first bytes until the minimum length is reached
 * or the handler flushes, and only then commits to compression. Init must succeed before anything
 * is written, and Finish must run to send held data or the end of the gzip stream.
 */
#include "apis/middlewares/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "apis/middlewares/ids.h"
#include "apis/middlewares/sniff.h"

namespace orvell::middlewares {
namespace {

bool AcceptsGzip(std::string_view accept_encoding) {
  return accept_encoding.find("gzip") != std::string_view::npos;
}

// A response writer that records the status, holds the body back until
// `min_length` bytes have arrived and from then on compresses it into the
// wrapped writer. Finish() completes the response. Unlike the server's
// writers it belongs to the handler's thread alone.
class GzipWriter : public http::ResponseWriter {
 public:
  GzipWriter(http::ResponseWriter& inner, size_t min_length) : inner_(inner), min_length_(min_length) {}
  ~GzipWriter() override {
    // deflateEnd may only run on a stream that deflateInit2 has set up, so a failed Init must
    // leave the flag false.
    if (initialized_) deflateEnd(&stream_);
  }

  Result<void> Init(int level, int strategy) {
    stream_ = z_stream{};
    // 15 is the largest window size, and adding 16 makes zlib write a gzip header and trailer
    // instead of its own format.
    if (deflateInit2(&stream_, level, Z_DEFLATED, 15 + 16, 8, strategy) != Z_OK) {
      return Fail("gzip: cannot create a compressor");
    }
    initialized_ = true;
    return {};
  }

  http::Headers& header() override { return inner_.header(); }

  // Only records the status; it reaches the inner writer in StartCompressing or Finish, once the
  // encoding is settled. The first final status wins, and informational ones other than 101 are
  // dropped. Content-Length goes because compression changes the size.
  void WriteHeader(int status) override {
    if (status_ != 0) return;
    if (status >= 100 && status < 200 && status != 101) return;
    status_ = status;
    inner_.header().Remove("Content-Length");
  }

  Result<void> Write(std::string_view data) override {
    if (!wrote_body_) {
      wrote_body_ = true;
      // The type has to be sniffed from the first plain chunk, since the inner writer may see only
      // compressed bytes.
      if (!inner_.header().Has("Content-Type")) inner_.header().Set("Content-Type", SniffContentType(data));
    }
    if (status_ == 0) status_ = 200;
    if (compressing_) return Deflate(data, Z_NO_FLUSH);
    pending_.append(data);
    // With a minimum of 1024, a first write of 600 bytes is held; a second one makes 1200, and all
    // of them are compressed together. A minimum of 0 starts compression at the first write.
    if (pending_.size() >= min_length_) return StartCompressing();
    return {};
  }

  // A flush cannot wait for the minimum length, so it starts compression with whatever is pending,
  // even nothing. Z_SYNC_FLUSH then pushes out all input so far, letting the client decode it
  // before the stream ends.
  Result<void> Flush() override {
    if (!compressing_) {
      if (status_ == 0) status_ = 200;
      if (auto started = StartCompressing(); !started) return started;
    }
    if (auto flushed = Deflate({}, Z_SYNC_FLUSH); !flushed) return flushed;
    return inner_.Flush();
  }

  bool Written() const override { return status_ != 0 || wrote_body_; }
  int Status() const override { return status_; }
  std::shared_ptr<ResponseWriter> KeepOpen() override { return inner_.KeepOpen(); }
  void Close() override { inner_.Close(); }
  bool Done() const override { return inner_.Done(); }
  void OnClose(std::function<void()> callback) override { inner_.OnClose(std::move(callback)); }

  // Completes the response: the rest of the compressed stream, or the
  // status and the short body uncompressed.
  Result<void> Finish() {
    if (compressing_) return Deflate({}, Z_FINISH);
    // With no body and no status, nothing is sent at all, which leaves the original response open
    // for an error to be written later.
    if (!wrote_body_) {
      if (inner_.header().Get("Content-Encoding") == "gzip") inner_.header().Remove("Content-Encoding");
      if (status_ != 0) inner_.WriteHeader(status_);
      return {};
    }
    inner_.WriteHeader(status_);
    return inner_.Write(pending_);
  }

 private:
  // Callers set status_ first. The headers must be changed before WriteHeader, which passes the
  // status on to the inner writer.
  Result<void> StartCompressing() {
    compressing_ = true;
    inner_.header().Set("Content-Encoding", "gzip");
    inner_.header().Remove("Content-Length");
    inner_.WriteHeader(status_);
    std::string pending = std::move(pending_);
    pending_.clear();
    return Deflate(pending, Z_NO_FLUSH);
  }

  Result<void> Deflate(std::string_view data, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    char out[16 * 1024];
    // A full output buffer may mean that more is waiting inside zlib, so the loop calls again with
    // the same flush mode. If nothing was left, zlib reports Z_BUF_ERROR, which is harmless here:
    // no output is produced and the loop ends.
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(out);
      stream_.avail_out = sizeof out;
      int code = deflate(&stream_, flush);
      if (code == Z_STREAM_ERROR) return Fail("gzip: compression failed");
      size_t produced = sizeof out - stream_.avail_out;
      if (produced > 0) {
        if (auto written = inner_.Write(std::string_view(out, produced)); !written) return written;
      }
      // Done when the input is used up and the output buffer was not filled.
      if (stream_.avail_in == 0 && stream_.avail_out != 0) break;
      if (code == Z_STREAM_END) break;
    }
    return {};
  }

  http::ResponseWriter& inner_;
  size_t min_length_;
  z_stream stream_{};
  bool initialized_ = false;
  int status_ = 0;
  bool wrote_body_ = false;
  bool compressing_ = false;
  std::string pending_;
};

}  // namespace

Result<Middleware> GzipWithConfig(GzipConfig config) {
  if (config.level < -2 || config.level > 9) return Fail("invalid gzip level");
  // Levels -2, -1 and 0 all use zlib's default level, so 0 does not mean "no compression" as it
  // does in zlib; -2 differs only in its strategy.
  int level = config.level <= 0 ? Z_DEFAULT_COMPRESSION : config.level;
  int strategy = config.level == -2 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
  size_t min_length = config.min_length < 0 ? 0 : static_cast<size_t>(config.min_length);
  return Middleware{[level, strategy, min_length](RequestEvent& event) -> router::HandlerResult {
                      // Added even when the client does not accept gzip, so caches keep both
                      // variants apart.
                      event.response().header().Add("Vary", "Accept-Encoding");
                      if (!AcceptsGzip(event.request().headers.Get("Accept-Encoding"))) return event.Next();
                      http::ResponseWriter& original = event.response();
                      GzipWriter writer(original, min_length);
                      if (!writer.Init(level, strategy)) {
                        return std::unexpected(router::NewApiError(500, "Something went wrong while processing your request."));
                      }
                      event.SetResponse(writer);
                      router::HandlerResult result;
                      try {
                        result = event.Next();
                      } catch (...) {
                        // The writer lives on this stack frame, so the event must stop referring
                        // to it before the exception leaves. Finish is skipped, and a body still
                        // held back is dropped.
                        event.SetResponse(original);
                        throw;
                      }
                      event.SetResponse(original);
                      auto finished = writer.Finish();
                      // The handler's error takes precedence over a failure to finish the stream.
                      if (!result) return result;
                      if (!finished) return std::unexpected(router::ApiError(finished.error()));
                      return {};
                    },
                    kGzipId, kGzipPriority};
}

// Dereferencing without a check relies on the default level 0 passing the range check; only Init,
// run per request, can fail later.
Middleware Gzip() { return *GzipWithConfig(GzipConfig{}); }

}  // namespace orvell::middlewares
