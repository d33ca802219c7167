/*
 * Stores each object as a plain file below one base directory, with its content headers, metadata
 * and MD5 in a sidecar file next to it. Keys are turned into paths by PathOf, which refuses those
 * that would leave the directory or collide with a sidecar. Writes go to a temporary file and
 * become visible by a rename in Close, while reads stream from an open descriptor. A listing walks
 * the tree afresh for each page and skips what the page token covers. A missing file surfaces as
 * ENOENT, which NormalizeError turns into the shared not-found error.
 */
#include "filesystem/local_driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/text_quote.h"
#include "base/unique_fd.h"
#include "filesystem/errors.h"
#include "filesystem/key_escape.h"
#include "filesystem/md5_hasher.h"
#include "filesystem/sidecar.h"
#include "filesystem/stream.h"
#include "filesystem/temp_file.h"

namespace orvell::filesystem {
namespace {

constexpr int kDefaultPageSize = 1000;

TimePoint ToTimePoint(const struct timespec& time) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(time.tv_sec) +
                                                                   std::chrono::nanoseconds(time.tv_nsec)));
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether the escaped relative path `escaped` names something strictly
// inside the base directory: no empty, "." or ".." element.
bool StaysInside(std::string_view escaped) {
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = escaped.find('/', start);
    std::string_view element = escaped.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // EscapeKey has already joined a ".." to the slash after it, so "a/../b" arrives as
    // "a/..__0x2f__b" and passes, while "a/.." and "a/./b" still fail here.
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<struct stat> StatFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FailErrno(errno);
  // A directory is not an object.
  if (S_ISDIR(info.st_mode)) return FailErrno(ENOENT);
  return info;
}

class LocalReader final : public DriverReader {
 public:
  LocalReader(UniqueFd fd, int64_t remaining, ReaderAttributes attributes)
      : fd_(std::move(fd)), remaining_(remaining), attributes_(std::move(attributes)) {}

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    // A used-up range ends here even when the file goes on; a negative count is not reduced and
    // leaves finding the end to read().
    if (remaining_ == 0) return 0;
    if (remaining_ > 0) size = static_cast<std::size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(size)));
    // A signal that interrupts read() before any byte arrives gives EINTR, which is no failure, so
    // the call is repeated.
    for (;;) {
      ssize_t count = ::read(fd_.get(), buffer, size);
      if (count >= 0) {
        if (remaining_ > 0) remaining_ -= count;
        return static_cast<std::size_t>(count);
      }
      if (errno != EINTR) return FailErrno(errno);
    }
  }

  const ReaderAttributes& Attributes() const override { return attributes_; }

 private:
  UniqueFd fd_;
  int64_t remaining_;  // < 0: to the end
  ReaderAttributes attributes_;
};

// Collects the bytes in a temporary file and hashes them on the way, so Close can put the MD5 in
// the sidecar without reading the file again. done_ is set by Close or Abort, whichever comes
// first; after that Write and Close fail and Abort does nothing.
class LocalWriter final : public DriverWriter {
 public:
  LocalWriter(Context context, TempFile temp, std::string path, Sidecar sidecar)
      : context_(std::move(context)), temp_(std::move(temp)), path_(std::move(path)), sidecar_(std::move(sidecar)) {}

  ~LocalWriter() override { Abort(); }

  Result<void> Write(std::string_view data) override {
    if (done_) return Fail("write on a closed writer");
    md5_.Update(data);
    auto written = WriteAll(temp_.fd.get(), data);
    if (!written) return Fail(written.error());
    return {};
  }

  Result<void> Close() override {
    if (done_) return Fail("close of a closed writer");
    auto closed = Finish();
    // Abort has to run before done_ is set, since it returns at once on a finished writer and
    // would leave the temporary file behind.
    if (!closed) Abort();
    done_ = true;
    return closed;
  }

  void Abort() override {
    if (done_) return;
    done_ = true;
    temp_.fd.reset();
    ::unlink(temp_.path.c_str());
  }

 private:
  Result<void> Finish() {
    // The data reaches the disk before the object becomes visible.
    if (::fsync(temp_.fd.get()) != 0) return FailErrno(errno);
    if (int closed = temp_.fd.Close(); closed != 0) return FailErrno(closed);
    // A cancelled context is honoured up to here; neither sidecar nor object has been touched yet,
    // so the Abort in Close has just the temporary file to remove.
    if (auto err = context_.Err(); !err.empty()) return Fail(std::string(err));
    sidecar_.md5 = md5_.Digest();
    std::string attrs = path_ + std::string(kAttrsExtension);
    // The sidecar goes first, so that the attributes are in place when the rename makes the object
    // appear.
    if (auto written = WriteSidecar(attrs, sidecar_); !written) return written;
    if (::rename(temp_.path.c_str(), path_.c_str()) != 0) {
      // Saved at once, because the unlink below may overwrite errno.
      int code = errno;
      ::unlink(attrs.c_str());
      return FailErrno(code);
    }
    return {};
  }

  Context context_;
  TempFile temp_;
  std::string path_;
  Sidecar sidecar_;
  Md5Hasher md5_;
  bool done_ = false;
};

// One listing walk over the tree below the base directory, in lexical order.
class ListWalk {
 public:
  ListWalk(const std::string& base, const ListOptions& options, ListPage& page)
      : base_(base), options_(options), page_(page) {
    page_size_ = options.page_size > 0 ? options.page_size : kDefaultPageSize;
  }

  // kSkipDir ends the current directory alone, while kStop unwinds the whole recursion: the loop
  // in Visit tests for kStop and goes on to the next name otherwise.
  enum class Step { kContinue, kSkipDir, kStop };

  // Visits `path` (and below it, for a directory).
  Step Visit(const std::string& path) {
    struct stat info {};
    // An entry that vanished since readdir, or a prefix directory that does not exist, adds
    // nothing instead of failing the listing. lstat does not follow links, so a link to a
    // directory is treated as a single entry and not walked.
    if (::lstat(path.c_str(), &info) != 0) return Step::kContinue;
    // The base directory has no key of its own, and cutting base_.size() + 1 characters off its
    // path in VisitEntry would throw.
    if (path != base_) {
      Step step = VisitEntry(path, info);
      if (step != Step::kContinue || !S_ISDIR(info.st_mode)) return step;
    } else if (!S_ISDIR(info.st_mode)) {
      return Step::kContinue;
    }
    // The names are collected and the directory is closed before the recursion, so a deep tree
    // does not hold one open descriptor per level. A directory that cannot be opened counts as
    // empty.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      if (Visit(path + "/" + name) == Step::kStop) return Step::kStop;
    }
    return Step::kContinue;
  }

 private:
  // Decides what one path adds to the page. The page token is tested after the delimiter step
  // because it must be compared with the key to be listed, which may be a common prefix instead of
  // the file's own key.
  Step VisitEntry(const std::string& path, const struct stat& info) {
    if (EndsWith(path, kAttrsExtension)) return Step::kContinue;
    std::string key = UnescapeKey(std::string_view(path).substr(base_.size() + 1));
    const std::string& prefix = options_.prefix;
    if (S_ISDIR(info.st_mode)) {
      // The size test below keeps directories that may still lead to the prefix: with prefix
      // "a/b", "a/" is shorter and is walked, while "a/xyz/" is longer, differs in its first three
      // characters and is skipped.
      key += "/";
      // Nothing below a directory that does not match the prefix can match.
      if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) != 0) return Step::kSkipDir;
      // Everything below collapses into the common prefix already listed.
      if (!last_prefix_.empty() && key.compare(0, last_prefix_.size(), last_prefix_) == 0) return Step::kSkipDir;
      return Step::kContinue;
    }
    if (key.compare(0, prefix.size(), prefix) != 0) return Step::kContinue;

    ListObject object;
    object.key = key;
    object.mod_time = ToTimePoint(info.st_mtim);
    object.size = info.st_size;
    // A sidecar that cannot be read costs the entry its MD5 but does not fail the listing.
    if (auto sidecar = ReadSidecar(path + std::string(kAttrsExtension))) object.md5 = sidecar->md5;
    if (!options_.delimiter.empty()) {
      // With prefix "a/" and delimiter "/", the key "a/b/c.txt" leaves "b/c.txt", the delimiter is
      // found at 1 and the common prefix becomes "a/b/".
      std::string_view rest = std::string_view(key).substr(prefix.size());
      if (std::size_t at = rest.find(options_.delimiter); at != std::string_view::npos) {
        std::string common = prefix + std::string(rest.substr(0, at + options_.delimiter.size()));
        if (common == last_prefix_) return Step::kContinue;
        // The reset drops the file's size, time and MD5, which mean nothing for a common prefix.
        object = ListObject{};
        object.key = common;
        object.is_dir = true;
        last_prefix_ = common;
      }
    }
    if (!options_.page_token.empty() && object.key <= options_.page_token) return Step::kContinue;
    auto& objects = page_.objects;
    // The token is set once a further entry turns up: with a page size of 2 and keys a, b, c,
    // reaching c stores "b" and stops, and the next call skips keys up to "b". With just a and b
    // it stays empty.
    if (static_cast<int>(objects.size()) == page_size_) {
      page_.next_page_token = objects.back().key;
      return Step::kStop;
    }
    objects.push_back(std::move(object));
    // A file listed after a sibling directory's entries can sort before the
    // common prefix just added: keep the page sorted.
    if (objects.size() > 1 && objects.back().key < objects[objects.size() - 2].key) {
      // Directory "a" is visited before "a.txt", but "." (0x2e) sorts before "/" (0x2f), so
      // "a.txt" has to move ahead of "a/".
      std::swap(objects.back(), objects[objects.size() - 2]);
    }
    return Step::kContinue;
  }

  // These references are borrowed from ListPaged, so a walk must not outlive that call.
  const std::string& base_;
  const ListOptions& options_;
  ListPage& page_;
  int page_size_;
  // The common prefix met last, kept even when the page token drops its entry, so that the other
  // files below it are passed over too.
  std::string last_prefix_;
};

}  // namespace

Result<std::unique_ptr<LocalDriver>> LocalDriver::Open(std::string_view dir, bool create_dir) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(dir), ec);
  if (ec) {
    return Fail(fmt::format("failed to convert {} into an absolute path: {}", dir, Error::FromErrno(ec.value()).message()));
  }
  // A trailing slash can survive this step and is dropped below, because paths are built as dir_ +
  // "/" + name and ListWalk cuts exactly one character after the base to get the key.
  absolute = absolute.lexically_normal();
  std::string path = absolute.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT || !create_dir) return Fail(Error::FromErrno(errno).Wrap("stat " + path));
    std::filesystem::create_directories(path, ec);
    if (ec) return Fail("tried to create directory but failed: " + Error::FromErrno(ec.value()).message());
    // The first stat failed and filled in nothing, so the directory test below needs this second
    // one.
    if (::stat(path.c_str(), &info) != 0) return FailErrno(errno);
  }
  if (!S_ISDIR(info.st_mode)) return Fail(path + " is not a directory");
  return std::unique_ptr<LocalDriver>(new LocalDriver(std::move(path)));
}

// Maps a key to its file path, or fails. The element check runs on the escaped form, since that is
// what the file system will see.
Result<std::string> LocalDriver::PathOf(std::string_view key) const {
  if (key.find('\0') != std::string_view::npos) return Fail("invalid key " + Quote(key) + ": zero byte");
  if (key.empty()) return Fail("invalid key \"\": empty");
  if (key.front() == '/') return Fail("invalid key " + Quote(key) + ": absolute path");
  std::string escaped = EscapeKey(key);
  if (!StaysInside(escaped)) return Fail("invalid key " + Quote(key) + ": \".\" or \"..\" path element");
  std::string path = dir_ + "/" + escaped;
  // Such a key would share its file with the sidecar of another object, and ListWalk would hide
  // it.
  if (EndsWith(path, kAttrsExtension)) {
    return Fail(fmt::format("file extension {} is reserved", Quote(kAttrsExtension)));
  }
  return path;
}

Error LocalDriver::NormalizeError(const Error& error) const {
  if (error.os_code() == ENOENT) return NotFoundError(error);
  return error;
}

Result<ListPage> LocalDriver::ListPaged(const Context&, const ListOptions& options) {
  std::string root = dir_;
  // The walk can start at the deepest directory the prefix names: "a/b/c" starts at dir_/a/b and
  // leaves matching "c" to ListWalk. A prefix without a slash starts at the base.
  if (std::size_t slash = options.prefix.rfind('/'); slash != std::string::npos) {
    std::string escaped = EscapeKey(std::string_view(options.prefix).substr(0, slash));
    if (options.prefix.find('\0') != std::string::npos || escaped.empty() || escaped.front() == '/' ||
        !StaysInside(escaped)) {
      return Fail("invalid prefix " + Quote(options.prefix));
    }
    root += "/" + escaped;
  }
  ListPage page;
  ListWalk walk(dir_, options, page);
  // The returned step needs no check, as kStop just means that the page is full and its token is
  // set.
  walk.Visit(root);
  return page;
}

Result<filesystem::Attributes> LocalDriver::Attributes(const Context&, std::string_view key) {
  auto path = PathOf(key);
  if (!path) return Fail(path.error());
  auto info = StatFile(*path);
  if (!info) return Fail(info.error());
  auto sidecar = ReadSidecar(*path + std::string(kAttrsExtension));
  if (!sidecar) return Fail(sidecar.error());

  filesystem::Attributes attributes;
  attributes.cache_control = sidecar->cache_control;
  attributes.content_disposition = sidecar->content_disposition;
  attributes.content_encoding = sidecar->content_encoding;
  attributes.content_language = sidecar->content_language;
  attributes.content_type = sidecar->content_type;
  attributes.metadata = sidecar->metadata;
  attributes.md5 = sidecar->md5;
  attributes.mod_time = ToTimePoint(info->st_mtim);
  // POSIX stat offers no creation time, so the modification time stands in for it.
  attributes.create_time = attributes.mod_time;
  attributes.size = info->st_size;
  // The etag joins the modification time in nanoseconds and the size, both in hex: 1 s and 10
  // bytes give "3b9aca00-a". A change of either changes the tag.
  int64_t mod_nanos =
      int64_t(info->st_mtim.tv_sec) * 1000000000 + int64_t(info->st_mtim.tv_nsec);
  attributes.etag = fmt::format("\"{:x}-{:x}\"", mod_nanos, attributes.size);
  return attributes;
}

Result<std::unique_ptr<DriverReader>> LocalDriver::NewRangeReader(const Context&, std::string_view key,
                                                                  int64_t offset, int64_t length) {
  auto path = PathOf(key);
  if (!path) return Fail(path.error());
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return FailErrno(errno);
  // Asking the descriptor instead of the path ties size and type to the file that was opened, even
  // if a writer renames a new one over it meanwhile. The directory test is needed because a
  // read-only open of a directory succeeds.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return FailErrno(errno);
  if (S_ISDIR(info.st_mode)) return FailErrno(ENOENT);
  auto sidecar = ReadSidecar(*path + std::string(kAttrsExtension));
  if (!sidecar) return Fail(sidecar.error());
  // Seeking past the end is no error for a regular file; the first Read then returns 0.
  if (offset > 0 && ::lseek(fd.get(), offset, SEEK_SET) < 0) return FailErrno(errno);

  ReaderAttributes attributes;
  attributes.content_type = sidecar->content_type;
  attributes.mod_time = ToTimePoint(info.st_mtim);
  attributes.size = info.st_size;
  return std::make_unique<LocalReader>(std::move(fd), length, std::move(attributes));
}

Result<std::unique_ptr<DriverWriter>> LocalDriver::NewTypedWriter(const Context& context, std::string_view key,
                                                                  std::string_view content_type,
                                                                  const WriterOptions& options) {
  auto path = PathOf(key);
  if (!path) return Fail(path.error());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ec);
  if (ec) return Fail(Error::FromErrno(ec.value()));
  // The temporary file sits next to its target because rename cannot move a file to another file
  // system.
  auto temp = CreateTempBeside(*path);
  if (!temp) return Fail(temp.error());

  Sidecar sidecar;
  sidecar.cache_control = options.cache_control;
  sidecar.content_disposition = options.content_disposition;
  sidecar.content_encoding = options.content_encoding;
  sidecar.content_language = options.content_language;
  sidecar.content_type = std::string(content_type);
  sidecar.metadata = options.metadata;
  return std::make_unique<LocalWriter>(context, std::move(*temp), std::move(*path), std::move(sidecar));
}

// Copies through a normal reader and writer, so the target appears under the same rules as any
// write and its MD5 is computed anew. Copying a key onto itself works, since the reader keeps the
// old file open until the rename replaces it.
Result<void> LocalDriver::Copy(const Context& context, std::string_view dst_key, std::string_view src_key) {
  auto src_path = PathOf(src_key);
  if (!src_path) return Fail(src_path.error());
  auto sidecar = ReadSidecar(*src_path + std::string(kAttrsExtension));
  if (!sidecar) return Fail(sidecar.error());
  auto reader = NewRangeReader(context, src_key, 0, -1);
  if (!reader) return Fail(reader.error());

  WriterOptions options;
  options.cache_control = sidecar->cache_control;
  options.content_disposition = sidecar->content_disposition;
  options.content_encoding = sidecar->content_encoding;
  options.content_language = sidecar->content_language;
  options.metadata = sidecar->metadata;
  auto writer = NewTypedWriter(context, dst_key, sidecar->content_type, options);
  if (!writer) return Fail(writer.error());
  char buffer[64 * 1024];
  for (;;) {
    auto count = (*reader)->Read(buffer, sizeof buffer);
    // Returning early destroys the unclosed writer, whose destructor removes the temporary file.
    if (!count) return Fail(count.error());
    if (*count == 0) break;
    if (auto written = (*writer)->Write(std::string_view(buffer, *count)); !written) return written;
  }
  return (*writer)->Close();
}

// Since a final slash would be escaped, an emptied folder is deleted by its key without one: "a",
// not "a/".
Result<void> LocalDriver::Delete(const Context&, std::string_view key) {
  auto path = PathOf(key);
  if (!path) return Fail(path.error());
  // remove() takes empty directories too, which is how DeletePrefix clears
  // the folders it emptied.
  if (::remove(path->c_str()) != 0) return FailErrno(errno);
  // The object goes first, so a failed remove leaves the sidecar in place. A missing sidecar is
  // accepted, as folders have none.
  std::string attrs = *path + std::string(kAttrsExtension);
  if (::unlink(attrs.c_str()) != 0 && errno != ENOENT) return FailErrno(errno);
  return {};
}

}  // namespace orvell::filesystem
