/*
 * Wraps a storage Driver in a bucket with readers and writers that check arguments, track closing
 * and give errors a common form. The bucket, its readers and its writers share one BucketState
 * with the driver, the closed flag and a mutex. Bucket operations, and the opening of driver
 * readers and writers, hold the mutex shared and check the flag first; Bucket::Close takes it
 * exclusively. A Reader delays the effect of a seek until the next read, and a Writer may delay
 * opening its driver writer until it has enough data to detect the content type.
 */
#include "filesystem/bucket.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/text_quote.h"
#include "filesystem/errors.h"
#include "filesystem/mime_sniff.h"
#include "tools/utf8.h"

namespace orvell::filesystem {
namespace {

constexpr std::string_view kClosedMessage = "bucket or blob is closed";
constexpr int kListAllPageSize = 1000;

bool ValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto [code, length] = utf8::Decode(text, at);
    // A zero length marks a sequence that does not decode; returning here also keeps the loop from
    // standing still.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters because std::tolower is undefined for negative values other than EOF, which
  // bytes above 0x7F would be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string UpperHex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

Error Normalized(const BucketState& state, std::string_view key, const Error& error) {
  return KeyError(key, state.driver->NormalizeError(error));
}

}  // namespace

// --- Reader ------------------------------------------------------------------

Reader::Reader(std::shared_ptr<BucketState> state, Context context, std::string key, int64_t base_offset,
               int64_t length, std::unique_ptr<DriverReader> reader)
    : state_(std::move(state)),
      context_(std::move(context)),
      key_(std::move(key)),
      base_offset_(base_offset),
      reader_(std::move(reader)),
      attributes_(reader_->Attributes()) {
  // A negative length means up to the end of the blob. With size 100 and base offset 90, a
  // requested length of 20 is cut to 10; an offset past the end leaves 0. The initializer list
  // reads attributes_ from reader_, so the class must declare reader_ first.
  int64_t available = std::max<int64_t>(0, attributes_.size - base_offset_);
  length_ = length < 0 ? available : std::min(length, available);
}

Result<std::size_t> Reader::Read(char* buffer, std::size_t size) {
  // Seek only sets reopen_, so several seeks in a row cost one new driver reader. The flag is
  // cleared only after success, so a Read after a failed reopen tries again and does not touch the
  // empty reader_.
  if (reopen_) {
    reader_.reset();
    std::shared_lock lock(state_->mu);
    if (state_->closed) return Fail(std::string(kClosedMessage));
    // Positions count from the start of the range, not of the blob: base offset 100, length 50 and
    // position 30 reopen at 130 for 20 bytes.
    auto reopened = state_->driver->NewRangeReader(context_, key_, base_offset_ + position_, length_ - position_);
    if (!reopened) return Fail(Normalized(*state_, key_, reopened.error()));
    reader_ = std::move(*reopened);
    reopen_ = false;
  }
  if (position_ >= length_) return 0;
  // Keeps a read inside the range even when the caller's buffer is larger.
  size = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(size), length_ - position_));
  auto count = reader_->Read(buffer, size);
  if (!count) return Fail(Normalized(*state_, key_, count.error()));
  // Counts the bytes delivered, not those requested, so a short read leaves the position right for
  // a later reopen.
  position_ += static_cast<int64_t>(*count);
  return count;
}

Result<int64_t> Reader::Seek(int64_t offset, int whence) {
  // SEEK_END is relative to the end of this reader's range. A whence other than SEEK_CUR or
  // SEEK_END counts from its start.
  int64_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? length_ : 0;
  int64_t target = base + offset;
  // A negative target fails but still moves the reader, so the next Read starts at the beginning
  // of the range.
  if (target < 0) {
    if (position_ != 0) reopen_ = true;
    position_ = 0;
    return Fail(fmt::format("Seek resulted in invalid offset {}, using 0", target));
  }
  // Seeking past the end stops at the end: in a range of 50, an offset of 80 returns 50.
  target = std::min(target, length_);
  if (target != position_) reopen_ = true;
  position_ = target;
  return position_;
}

// --- Writer ------------------------------------------------------------------

Writer::Writer(std::shared_ptr<BucketState> state, Context context, std::string key, WriterOptions options,
               std::string content_type, bool detect_type)
    : state_(std::move(state)),
      context_(std::move(context)),
      key_(std::move(key)),
      options_(std::move(options)),
      content_type_(std::move(content_type)),
      detect_type_(detect_type) {
  // The hasher exists only when the caller gave a checksum to compare; md5_ being null turns
  // hashing off.
  if (!options_.content_md5.empty()) md5_ = std::make_unique<Md5Hasher>();
}

Writer::~Writer() {
  // A writer dropped without Close is aborted instead of being completed with partial content.
  if (writer_ && !closed_) writer_->Abort();
}

// Checks for closing again because the bucket may have been closed since NewWriter. On failure
// writer_ stays null.
Result<void> Writer::OpenDriverWriter(std::string_view content_type) {
  std::shared_lock lock(state_->mu);
  if (state_->closed) return Fail(std::string(kClosedMessage));
  auto opened = state_->driver->NewTypedWriter(context_, key_, content_type, options_);
  if (!opened) return Fail(Normalized(*state_, key_, opened.error()));
  writer_ = std::move(*opened);
  return {};
}

Result<void> Writer::Write(std::string_view data) {
  if (closed_) return Fail(std::string(kClosedMessage));
  // Hashes data as it arrives, before any buffering. The later flush of pending_ bypasses this
  // line, so buffered bytes are not counted twice.
  if (md5_) md5_->Update(data);
  if (!writer_ && !detect_type_) {
    if (auto opened = OpenDriverWriter(content_type_); !opened) return opened;
  }
  if (writer_) {
    auto written = writer_->Write(data);
    if (!written) return Fail(Normalized(*state_, key_, written.error()));
    return {};
  }
  pending_.append(data);
  // Too little to detect the type yet; Close deals with content that never reaches this length.
  if (pending_.size() < kSniffLength) return {};
  if (auto opened = OpenDriverWriter(SniffContentType(pending_)); !opened) return opened;
  // The driver gets a view of a temporary string that lives only until this call returns. With
  // writer_ now set, later writes skip the buffer.
  auto written = writer_->Write(std::exchange(pending_, {}));
  if (!written) return Fail(Normalized(*state_, key_, written.error()));
  return {};
}

Result<void> Writer::Close() {
  if (closed_) return Fail(std::string(kClosedMessage));
  // Reached when the content stayed short or nothing was written. The driver writer is opened even
  // for empty content, so an empty blob goes through the same Close.
  if (!writer_) {
    auto opened = OpenDriverWriter(detect_type_ ? SniffContentType(pending_) : content_type_);
    if (!opened) {
      closed_ = true;
      return opened;
    }
    if (!pending_.empty()) {
      if (auto written = writer_->Write(std::exchange(pending_, {})); !written) {
        closed_ = true;
        writer_->Abort();
        return Fail(Normalized(*state_, key_, written.error()));
      }
    }
  }
  // Set before the checksum test and the driver's Close, so whatever their result, a second Close
  // fails and the destructor does not abort again.
  closed_ = true;
  if (md5_) {
    std::string actual = md5_->Digest();
    // Compares the digest bytes directly; hex is only for the message. A mismatch aborts the
    // driver writer, and its Close is not called.
    if (actual != options_.content_md5) {
      writer_->Abort();
      return Fail(fmt::format("the WriterOptions.ContentMD5 you specified ({}) did not match what was written ({})",
                              UpperHex(options_.content_md5), UpperHex(actual)));
    }
  }
  auto closed = writer_->Close();
  if (!closed) return Fail(Normalized(*state_, key_, closed.error()));
  return {};
}

// --- Bucket ------------------------------------------------------------------

Bucket::Bucket(std::unique_ptr<Driver> driver) : state_(std::make_shared<BucketState>()) {
  state_->driver = std::move(driver);
}

// The result is dropped because a destructor cannot report it; after an explicit Close it is
// merely the closed error.
Bucket::~Bucket() { (void)Close(); }

Result<filesystem::Attributes> Bucket::Attributes(const Context& context, std::string_view key) {
  if (!ValidUtf8(key)) return Fail("Attributes key must be a valid UTF-8 string: " + Quote(key));
  std::shared_lock lock(state_->mu);
  if (state_->closed) return Fail(std::string(kClosedMessage));
  auto attributes = state_->driver->Attributes(context, key);
  if (!attributes) return Fail(Normalized(*state_, key, attributes.error()));
  return attributes;
}

// Takes no lock itself: Attributes does, and one thread must not lock the mutex twice. Only a
// not-found error means false; other errors are passed on.
Result<bool> Bucket::Exists(const Context& context, std::string_view key) {
  auto attributes = Attributes(context, key);
  if (attributes) return true;
  if (IsNotFound(attributes.error())) return false;
  return Fail(attributes.error());
}

Result<std::unique_ptr<Reader>> Bucket::NewReader(const Context& context, std::string_view key) {
  return NewRangeReader(context, key, 0, -1);
}

Result<std::unique_ptr<Reader>> Bucket::NewRangeReader(const Context& context, std::string_view key, int64_t offset,
                                                       int64_t length) {
  if (!ValidUtf8(key)) return Fail("NewRangeReader key must be a valid UTF-8 string: " + Quote(key));
  if (offset < 0) return Fail(fmt::format("NewRangeReader offset must be non-negative ({})", offset));
  std::shared_lock lock(state_->mu);
  if (state_->closed) return Fail(std::string(kClosedMessage));
  auto reader = state_->driver->NewRangeReader(context, key, offset, length);
  if (!reader) return Fail(Normalized(*state_, key, reader.error()));
  // The reader shares state_, so the driver stays alive even if the Bucket object is destroyed
  // first.
  return std::make_unique<Reader>(state_, context, std::string(key), offset, length, std::move(*reader));
}

Result<std::unique_ptr<Writer>> Bucket::NewWriter(const Context& context, std::string_view key,
                                                  const WriterOptions& options) {
  if (!ValidUtf8(key)) return Fail("NewWriter key must be a valid UTF-8 string: " + Quote(key));
  WriterOptions checked = options;
  // The metadata is rebuilt below under lower-case names, while the other options are kept as
  // given.
  checked.metadata.clear();
  std::set<std::string> seen;
  for (const auto& [name, value] : options.metadata) {
    if (name.empty()) return Fail("WriterOptions.Metadata keys may not be empty strings");
    if (!ValidUtf8(name)) return Fail("WriterOptions.Metadata keys must be valid UTF-8 strings: " + Quote(name));
    if (!ValidUtf8(value)) return Fail("WriterOptions.Metadata values must be valid UTF-8 strings: " + Quote(value));
    std::string lower = Lower(name);
    // Names differing only in case, such as "Owner" and "owner", would share one entry, so they
    // are refused.
    if (!seen.insert(lower).second) {
      return Fail("WriterOptions.Metadata has a duplicate case-insensitive metadata key: " + Quote(lower));
    }
    checked.metadata[lower] = value;
  }
  std::string content_type;
  bool detect = false;
  if (!options.content_type.empty()) {
    auto formatted = FormatMediaType(options.content_type);
    if (!formatted) return Fail(formatted.error());
    content_type = std::move(*formatted);
  } else {
    // Detection runs only when no type was given and it was not disabled. With both absent, the
    // driver receives an empty content type.
    detect = !options.disable_content_type_detection;
  }
  {
    // Reports a closed bucket early. The lock ends with this block, since the driver is first
    // called when the Writer opens its own writer.
    std::shared_lock lock(state_->mu);
    if (state_->closed) return Fail(std::string(kClosedMessage));
  }
  return std::make_unique<Writer>(state_, context, std::string(key), std::move(checked), std::move(content_type),
                                  detect);
}

Result<void> Bucket::Copy(const Context& context, std::string_view dst_key, std::string_view src_key) {
  if (!ValidUtf8(dst_key)) return Fail("Copy dstKey must be a valid UTF-8 string: " + Quote(dst_key));
  if (!ValidUtf8(src_key)) return Fail("Copy srcKey must be a valid UTF-8 string: " + Quote(src_key));
  std::shared_lock lock(state_->mu);
  if (state_->closed) return Fail(std::string(kClosedMessage));
  auto copied = state_->driver->Copy(context, dst_key, src_key);
  // A failed copy is reported under the source key, whichever side caused it.
  if (!copied) return Fail(Normalized(*state_, src_key, copied.error()));
  return {};
}

Result<void> Bucket::Delete(const Context& context, std::string_view key) {
  if (!ValidUtf8(key)) return Fail("Delete key must be a valid UTF-8 string: " + Quote(key));
  std::shared_lock lock(state_->mu);
  if (state_->closed) return Fail(std::string(kClosedMessage));
  auto deleted = state_->driver->Delete(context, key);
  if (!deleted) return Fail(Normalized(*state_, key, deleted.error()));
  return {};
}

Result<filesystem::ListPage> Bucket::ListPage(const Context& context, const ListOptions& options) {
  if (options.page_size <= 0) return Fail(fmt::format("pageSize must be > 0 ({})", options.page_size));
  std::shared_lock lock(state_->mu);
  if (state_->closed) return Fail(std::string(kClosedMessage));
  filesystem::ListPage result;
  ListOptions request = options;
  // The first-page marker is for callers; the driver receives an empty token instead.
  if (request.page_token == kFirstPageToken) request.page_token.clear();
  for (;;) {
    // A driver may return short pages, so only the remainder is requested: with a page size of 10
    // and 4 objects so far, the next request asks for 6.
    request.page_size = options.page_size - static_cast<int>(result.objects.size());
    auto page = state_->driver->ListPaged(context, request);
    if (!page) return Fail(state_->driver->NormalizeError(page.error()));
    for (auto& object : page->objects) result.objects.push_back(std::move(object));
    result.next_page_token = page->next_page_token;
    request.page_token = page->next_page_token;
    // Stops when the page is full or the driver has no further token. A returned page can
    // therefore be short only at the end of the listing.
    if (static_cast<int>(result.objects.size()) >= options.page_size || request.page_token.empty()) break;
  }
  return result;
}

Result<std::vector<ListObject>> Bucket::ListAll(const Context& context, const ListOptions& options) {
  std::vector<ListObject> all;
  ListOptions request = options;
  // The caller's page size and token are overridden, so the listing starts at the beginning; the
  // other options still apply.
  request.page_size = kListAllPageSize;
  request.page_token.clear();
  for (;;) {
    // ListPage takes the lock per page, so the bucket can be closed between two pages. The objects
    // gathered so far are then discarded and the error is returned.
    auto page = ListPage(context, request);
    if (!page) return Fail(page.error());
    for (auto& object : page->objects) all.push_back(std::move(object));
    if (page->next_page_token.empty()) return all;
    request.page_token = page->next_page_token;
  }
}

Result<void> Bucket::Close() {
  // The exclusive lock waits for driver calls made under the shared lock to finish and holds off
  // new ones.
  std::unique_lock lock(state_->mu);
  if (state_->closed) return Fail(std::string(kClosedMessage));
  // Set before the driver closes, so even a failed close is final and is not tried again.
  state_->closed = true;
  return state_->driver->Close();
}

}  // namespace orvell::filesystem
