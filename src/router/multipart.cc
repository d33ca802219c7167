/*
 * Reads a multipart body as a stream and sorts its named parts into in-memory values and temporary
 * files. ParseMultipart searches a Window, refilled in chunks from the body, for the delimiter:
 * first past the preamble, then around each part's header fields and content. File content goes to
 * files made by TempFiles, which deletes them in its destructor, so that object must outlive any
 * use of the returned paths.
 */
#include "router/multipart.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "router/media_type.h"

namespace orvell::router {
namespace {

constexpr size_t kMaxParts = 1000;
constexpr size_t kMaxPartHeaderBytes = 16 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

// A forward-only window over the body.
class Window {
 public:
  explicit Window(http::BodyBuffer& body) : body_(body) {}

  // Appends more bytes; false at the end of the body.
  Result<bool> Fill() {
    // Drops consumed bytes once they make up half the buffer, so that the cost of moving the
    // remainder is spread over many reads.
    if (pos_ > 0 && pos_ >= data_.size() / 2) {
      data_.erase(0, pos_);
      pos_ = 0;
    }
    size_t old = data_.size();
    data_.resize(old + kReadChunk);
    auto n = body_.Read(data_.data() + old, kReadChunk);
    if (!n) return Fail(n.error());
    data_.resize(old + *n);
    return *n > 0;
  }

  // The view points into `data_`: Fill and Prepend may invalidate it, Consume does not.
  std::string_view view() const { return std::string_view(data_).substr(pos_); }
  // `n` must not exceed view().size(), otherwise the next view() starts past the end and substr
  // throws.
  void Consume(size_t n) { pos_ += n; }
  void Prepend(std::string_view text) { data_.insert(pos_, text); }

 private:
  http::BodyBuffer& body_;
  std::string data_;
  size_t pos_ = 0;
};

// Ensures at least `n` bytes are visible; false when the body ends first.
Result<bool> Need(Window& window, size_t n) {
  while (window.view().size() < n) {
    auto more = window.Fill();
    if (!more) return Fail(more.error());
    if (!*more) return false;
  }
  return true;
}

Result<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take just a part of the data, so the loop goes on with the remainder; an
    // interrupted call is repeated.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Cuts at either slash kind, since a client may send a full path: "C:\dir\a.txt" gives "a.txt".
std::string BaseName(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  return std::string(name);
}

}  // namespace

TempFiles::~TempFiles() {
  for (const auto& path : paths_) {
    // The error_code overload keeps the destructor from throwing when a file cannot be removed.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

Result<std::pair<UniqueFd, std::filesystem::path>> TempFiles::Create(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = (dir / (std::string(prefix) + "XXXXXX")).string();
  // mkostemp replaces the X's in place, so `pattern` holds the real file name afterwards.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return FailErrno(errno);
  // Recorded at once, so the file is removed even if parsing fails later.
  paths_.emplace_back(pattern);
  return std::make_pair(UniqueFd(fd), std::filesystem::path(pattern));
}

Result<MultipartForm> ParseMultipart(http::BodyBuffer& body, std::string_view boundary, size_t max_value_bytes,
                                     TempFiles& temp_files) {
  // The MIME grammar limits a boundary to 1 to 70 characters.
  if (boundary.empty() || boundary.size() > 70) return Fail("multipart: invalid boundary");
  // The line break belongs to the delimiter, so it does not end up in the part's content.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  body.Rewind();
  Window window(body);
  // A body may begin with the boundary itself: look at it as if a line break came first.
  window.Prepend("\r\n");

  // Skip the preamble up to the first delimiter.
  for (;;) {
    size_t at = window.view().find(delimiter);
    if (at != std::string_view::npos) {
      window.Consume(at + delimiter.size());
      break;
    }
    // A delimiter may be split between two reads, so its longest possible beginning is kept. For
    // boundary "abc" the delimiter has 7 bytes and 6 are kept.
    size_t keep = delimiter.size() - 1;
    if (window.view().size() > keep) window.Consume(window.view().size() - keep);
    auto more = window.Fill();
    if (!more) return Fail(more.error().Wrap("multipart"));
    if (!*more) return Fail("multipart: NextPart: EOF");
  }

  MultipartForm form;
  size_t value_bytes = 0;
  for (size_t parts = 0;; ++parts) {
    auto have = Need(window, 2);
    if (!have) return Fail(have.error().Wrap("multipart"));
    if (!*have) return Fail("multipart: NextPart: EOF");
    if (window.view().substr(0, 2) == "--") break;  // closing delimiter
    // `parts` starts at 0 and the closing delimiter is checked first, so exactly 1000 parts pass
    // and one more fails.
    if (parts >= kMaxParts) return Fail("multipart: message too large");
    // Transport padding, then the line break that ends the delimiter line.
    for (;;) {
      auto got = Need(window, 2);
      if (!got) return Fail(got.error().Wrap("multipart"));
      if (!*got) return Fail("multipart: NextPart: EOF");
      char c = window.view()[0];
      if (c == ' ' || c == '\t') {
        window.Consume(1);
        continue;
      }
      if (window.view().substr(0, 2) != "\r\n") return Fail("multipart: NextPart: malformed boundary line");
      window.Consume(2);
      break;
    }

    // Part header fields up to the empty line.
    http::Headers headers;
    size_t header_bytes = 0;
    for (;;) {
      size_t end;
      while ((end = window.view().find("\r\n")) == std::string_view::npos) {
        // Bounds the buffer while a header line has no end in sight; the sum over complete lines
        // is checked below.
        if (window.view().size() > kMaxPartHeaderBytes) return Fail("multipart: message too large");
        auto more = window.Fill();
        if (!more) return Fail(more.error().Wrap("multipart"));
        if (!*more) return Fail("multipart: NextPart: EOF");
      }
      std::string_view line = window.view().substr(0, end);
      // Counts the line break too: "A: b" adds 6.
      header_bytes += end + 2;
      if (header_bytes > kMaxPartHeaderBytes) return Fail("multipart: message too large");
      if (line.empty()) {
        window.Consume(2);
        break;
      }
      size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return Fail("multipart: NextPart: malformed MIME header line");
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      headers.Add(line.substr(0, colon), value);
      window.Consume(end + 2);
    }

    std::string name;
    std::string filename;
    bool has_filename = false;
    MediaType disposition;
    if (ParseMediaType(headers.Get("Content-Disposition"), disposition) && disposition.type == "form-data") {
      name = std::string(disposition.Param("name"));
      // The presence of the parameter makes the part a file, even with filename="". If it is
      // repeated, the last one wins.
      for (const auto& [key, value] : disposition.params) {
        if (key == "filename") {
          has_filename = true;
          filename = BaseName(value);
        }
      }
    }

    // The part's content, up to the next delimiter.
    UniqueFd file_fd;
    std::filesystem::path file_path;
    // A part without a form-data name is still read to its end to reach the next delimiter, but
    // its content is dropped.
    bool keep = !name.empty();
    bool is_file = keep && has_filename;
    if (is_file) {
      auto created = temp_files.Create("kl_upload_");
      if (!created) return Fail(created.error().Wrap("multipart: create temporary file"));
      file_fd = std::move(created->first);
      file_path = std::move(created->second);
    }
    std::string value;
    uint64_t size = 0;
    auto sink = [&](std::string_view data) -> Result<void> {
      size += data.size();
      if (!keep || data.empty()) return {};
      if (is_file) return WriteAll(file_fd.get(), data);
      // The total runs over all plain values of the form, not per part, and is checked before the
      // data is stored.
      value_bytes += data.size();
      if (value_bytes > max_value_bytes) return Fail("message too large");
      value.append(data);
      return {};
    };
    for (;;) {
      std::string_view view = window.view();
      size_t at = view.find(delimiter);
      if (at != std::string_view::npos) {
        if (auto r = sink(view.substr(0, at)); !r) return Fail(r.error().Wrap("multipart"));
        // Leaves the window just behind the delimiter, where the next round expects "--" or the
        // line's end.
        window.Consume(at + delimiter.size());
        break;
      }
      // Passes on what cannot belong to a split delimiter: with a 7-byte delimiter and 100 bytes
      // in view, 94 go out and 6 wait. With 5 in view, nothing goes out.
      size_t safe = view.size() > delimiter.size() - 1 ? view.size() - (delimiter.size() - 1) : 0;
      if (auto r = sink(view.substr(0, safe)); !r) return Fail(r.error().Wrap("multipart"));
      window.Consume(safe);
      // Fill may move the buffer, so the loop takes a new view afterwards.
      auto more = window.Fill();
      if (!more) return Fail(more.error().Wrap("multipart"));
      if (!*more) return Fail("multipart: NextPart: unexpected EOF");
    }

    if (!keep) continue;
    if (is_file) {
      UploadedFile file;
      file.field = std::move(name);
      file.filename = std::move(filename);
      // Must come before `headers` is moved away on the next line.
      file.content_type = headers.Has("Content-Type") ? std::string(headers.Get("Content-Type")) : "application/octet-stream";
      file.headers = std::move(headers);
      file.path = std::move(file_path);
      file.size = size;
      form.files.push_back(std::move(file));
    } else {
      form.values.emplace_back(std::move(name), std::move(value));
    }
  }
  // Lets a later reader start from the beginning again. The error returns above leave the body
  // where reading stopped.
  body.Rewind();
  return form;
}

}  // namespace orvell::router
