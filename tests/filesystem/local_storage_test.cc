// The storage facade over the local driver: uploads with their sidecar,
// reads and ranges, listing with delimiter and paging, prefix deletion,
// copies, writer checks, and keys that try to leave the storage folder.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "filesystem/errors.h"
#include "filesystem/local_driver.h"
#include "filesystem/system.h"
#include "security/crypto.h"
#include "support/temp_dir.h"

namespace orvell::filesystem {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The s suffix keeps the embedded NULs, so the size, MD5 and content checks cover all 29 bytes.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0"s;

// Turns the hex digest into the raw bytes that attributes and writer options hold: each pair of
// digits becomes one byte, so "90" gives 0x90 and 32 digits give 16 bytes.
std::string RawMd5(std::string_view data) {
  std::string hex = security::Md5(data);
  std::string raw;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return raw;
}

// Reads from disk without going through the storage. A file that cannot be opened gives an empty
// string, not a failure.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Puts a file on disk behind the storage's back, so it gets no sidecar. The stream is a temporary
// that closes at the end of the statement, so the content is written out before the caller goes
// on.
void WriteFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Every file name below `dir`, relative, sorted.
std::set<std::string> Tree(const fs::path& dir) {
  std::set<std::string> names;
  // The iterator yields folders as well as files, so expected sets must name both, as with "abcd"
  // beside "abcd/keep".
  for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(entry.path(), dir).string());
  return names;
}

class LocalStorageTest : public ::testing::Test {
 protected:
  // The outside file is a sibling of the storage folder, one ".." away, so that a key that escaped
  // would hit it. The storage folder itself does not exist yet when NewLocal is given its path.
  void SetUp() override {
    WriteFile(outside_file_, "do not touch");
    auto opened = System::NewLocal(storage_dir_.string());
    ASSERT_TRUE(opened) << opened.error().message();
    storage_ = std::move(*opened);
  }

  // A failed ASSERT returns from this helper only; the test that called it runs on with the
  // failure recorded. Upload takes the content first and the key second, the reverse of this
  // helper.
  void Put(std::string_view key, std::string_view content) {
    auto uploaded = storage_->Upload(content, key);
    ASSERT_TRUE(uploaded) << key << ": " << uploaded.error().message();
  }

  // Errors come back as text, so a comparison in a test fails and prints the message instead of
  // dereferencing an empty result.
  std::string Read(std::string_view key) {
    auto reader = storage_->GetReader(key);
    if (!reader) return "<error: " + reader.error().message() + ">";
    std::string content;
    auto read = ReadAll(**reader, content);
    return read ? content : "<error: " + read.error().message() + ">";
  }

  std::vector<std::string> Keys(std::string_view prefix) {
    std::vector<std::string> keys;
    auto listed = storage_->List(prefix);
    if (!listed) return {"<error: " + listed.error().message() + ">"};
    for (const auto& object : *listed) keys.push_back(object.key);
    return keys;
  }

  // Fetches one page and marks common prefixes with " (dir)", so they cannot pass for objects. On
  // an error next is left untouched; the paging loops pass a fresh empty string each time, so an
  // error ends them too.
  std::vector<std::string> PageKeys(const ListOptions& options, std::string* next = nullptr) {
    auto page = storage_->bucket().ListPage(Context(), options);
    if (!page) return {"<error: " + page.error().message() + ">"};
    if (next) *next = page->next_page_token;
    std::vector<std::string> keys;
    for (const auto& object : page->objects) keys.push_back(object.key + (object.is_dir ? " (dir)" : ""));
    return keys;
  }

  ::orvell::testing::TempDir dir_;
  // Members are initialised in the order declared, so dir_ must stay above the two paths built
  // from it. storage_ comes last and is therefore destroyed before the folder.
  fs::path storage_dir_ = dir_ / "data" / "storage";
  fs::path outside_file_ = dir_ / "data" / "outside" / "secret.txt";
  std::unique_ptr<System> storage_;
};

TEST_F(LocalStorageTest, UploadStoresContentTypeSizeAndMd5) {
  struct Case {
    std::string key;
    std::string content;
    std::string type;
  };
  // "page" and "top-level" have no extension, so their types can only come from the content; an
  // empty object counts as plain text.
  const Case cases[] = {
      {"col/rec/pixel.png", kPng, "image/png"},
      {"col/rec/notes.txt", "plain words\n", "text/plain; charset=utf-8"},
      {"col/rec/page", "<html><body>x</body></html>", "text/html; charset=utf-8"},
      {"col/rec/blob.bin", "\x01\x02\x03\x04"s, "application/octet-stream"},
      {"top-level", "", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    Put(c.key, c.content);
    // The fallback is the opposite of the expected answer, here and in the similar checks below,
    // so an error can never pass as the right result.
    EXPECT_EQ(storage_->Exists(c.key).value_or(false), true) << c.key;
    auto attributes = storage_->Attributes(c.key);
    ASSERT_TRUE(attributes) << attributes.error().message();
    EXPECT_EQ(attributes->content_type, c.type) << c.key;
    EXPECT_EQ(attributes->size, static_cast<int64_t>(c.content.size())) << c.key;
    EXPECT_EQ(attributes->md5, RawMd5(c.content)) << c.key;
    // The tag is two hex numbers joined by a dash, and the double quotes are part of the value.
    EXPECT_TRUE(std::regex_match(attributes->etag, std::regex(R"("[0-9a-f]+-[0-9a-f]+")"))) << attributes->etag;
    EXPECT_EQ(Read(c.key), c.content) << c.key;
  }
  // Uploading again replaces the object whole.
  Put("col/rec/notes.txt", "v2");
  // The new content is 2 bytes and the old was 12, so writing over the old file without truncating
  // it would leave "ain words" behind.
  EXPECT_EQ(Read("col/rec/notes.txt"), "v2");
  EXPECT_EQ(storage_->Exists("col/rec/missing").value_or(true), false);
}

TEST_F(LocalStorageTest, UploadFileWritesTheSidecar) {
  File file;
  // No content type is set on the File; the image/png expected in the sidecar has to be worked out
  // during the upload.
  file.reader = std::make_shared<BytesReader>(kPng);
  file.original_name = "My Photo.png";
  file.size = static_cast<int64_t>(kPng.size());
  ASSERT_TRUE(storage_->UploadFile(file, "col/rec/my_photo_abc.png"));

  auto sidecar = boost::json::parse(ReadFile(storage_dir_ / "col/rec/my_photo_abc.png.attrs")).as_object();
  std::set<std::string> keys;
  // Collected in a set so that the order of the JSON members does not matter, while an extra or
  // missing one still fails.
  for (const auto& entry : sidecar) keys.insert(std::string(entry.key()));
  EXPECT_EQ(keys, (std::set<std::string>{"md5", "user.cache_control", "user.content_disposition",
                                         "user.content_encoding", "user.content_language", "user.content_type",
                                         "user.metadata"}));
  EXPECT_EQ(sidecar.at("user.content_type").as_string(), "image/png");
  EXPECT_EQ(sidecar.at("user.cache_control").as_string(), "");
  EXPECT_EQ(boost::json::serialize(sidecar.at("user.metadata")), R"({"original-filename":"My Photo.png"})");
  // The sidecar holds the digest as Base64 of the 16 raw bytes, whereas Attributes returns the raw
  // bytes themselves.
  EXPECT_EQ(std::string(sidecar.at("md5").as_string()), security::Base64Encode(RawMd5(kPng)));
  EXPECT_EQ(Read("col/rec/my_photo_abc.png"), kPng);
  // Listings never show sidecars; no temporary file stays behind.
  EXPECT_EQ(Keys(""), std::vector<std::string>{"col/rec/my_photo_abc.png"});
  EXPECT_EQ(Tree(storage_dir_ / "col/rec"),
            (std::set<std::string>{"my_photo_abc.png", "my_photo_abc.png.attrs"}));

  // The original name is kept to its first 255 bytes.
  file.original_name = std::string(300, 'n');
  // The File, with its reader, is used for a second time here, and only the metadata is checked
  // afterwards.
  ASSERT_TRUE(storage_->UploadFile(file, "col/rec/long.png"));
  EXPECT_EQ(storage_->Attributes("col/rec/long.png")->metadata.at("original-filename"), std::string(255, 'n'));
}

TEST_F(LocalStorageTest, MissingSidecarMeansOctetStream) {
  WriteFile(storage_dir_ / "raw/file.txt", "hello");
  auto attributes = storage_->Attributes("raw/file.txt");
  ASSERT_TRUE(attributes) << attributes.error().message();
  // The content is plain text, yet the type is the generic one: without a sidecar the type is not
  // guessed from the bytes.
  EXPECT_EQ(attributes->content_type, "application/octet-stream");
  EXPECT_TRUE(attributes->metadata.empty());
  EXPECT_EQ(attributes->size, 5);
  EXPECT_EQ(Read("raw/file.txt"), "hello");
}

TEST_F(LocalStorageTest, RangeReads) {
  Put("r/digits", "0123456789");
  struct Case {
    int64_t offset;
    int64_t length;
    std::string expected;
  };
  // A length of -1 reads to the end. A range that runs over the end is cut short, so {8, 10} gives
  // "89", and an offset beyond the 10 bytes gives an empty read and no error.
  const Case cases[] = {
      {0, -1, "0123456789"}, {3, 4, "3456"}, {8, -1, "89"}, {8, 10, "89"}, {12, -1, ""}, {0, 0, ""},
  };
  for (const auto& c : cases) {
    auto reader = storage_->bucket().NewRangeReader(Context(), "r/digits", c.offset, c.length);
    ASSERT_TRUE(reader) << reader.error().message();
    std::string content;
    ASSERT_TRUE(ReadAll(**reader, content));
    EXPECT_EQ(content, c.expected) << c.offset << "+" << c.length;
    // Size reports the whole object, not the length of the range.
    EXPECT_EQ((*reader)->Size(), 10);
  }
  auto negative = storage_->bucket().NewRangeReader(Context(), "r/digits", -1, 2);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "NewRangeReader offset must be non-negative (-1)");
}

TEST_F(LocalStorageTest, ReaderSeeks) {
  Put("r/digits", "0123456789");
  auto reader = storage_->GetReader("r/digits");
  ASSERT_TRUE(reader);
  Reader& r = **reader;
  // Four bytes is the most that the read helper below may be asked for.
  char buffer[4];
  auto read = [&](std::size_t n) {
    auto count = r.Read(buffer, n);
    return count ? std::string(buffer, *count) : "<error>";
  };
  EXPECT_EQ(read(2), "01");
  // -9 is not an offset that Seek could return here, so a failed seek cannot look like a match.
  EXPECT_EQ(r.Seek(5, SEEK_SET).value_or(-9), 5);
  EXPECT_EQ(read(2), "56");
  // 10 - 3 = 7, so three bytes remain and the next read, asking for four, returns "789".
  EXPECT_EQ(r.Seek(-3, SEEK_END).value_or(-9), 7);
  EXPECT_EQ(read(4), "789");
  // The last read left the position at 10, so two back is 8.
  EXPECT_EQ(r.Seek(-2, SEEK_CUR).value_or(-9), 8);
  EXPECT_EQ(read(4), "89");
  EXPECT_EQ(r.Seek(100, SEEK_SET).value_or(-9), 10) << "past the end is clamped";
  EXPECT_EQ(read(4), "");
  // A seek before the start reports an error and also moves the position to 0. It was at 10, so
  // the "012" read below proves the move.
  auto before = r.Seek(-1, SEEK_SET);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message(), "Seek resulted in invalid offset -1, using 0");
  EXPECT_EQ(read(3), "012");
}

TEST_F(LocalStorageTest, ListsWithPrefixDelimiterAndPages) {
  for (const char* key : {"a/1", "a/2", "a/b/3", "ab", "b/4", "c"}) Put(key, key);
  EXPECT_EQ(Keys(""), (std::vector<std::string>{"a/1", "a/2", "a/b/3", "ab", "b/4", "c"}));
  // A prefix is plain text and not a folder: "a" also matches "ab", while "a/" does not.
  EXPECT_EQ(Keys("a"), (std::vector<std::string>{"a/1", "a/2", "a/b/3", "ab"}));
  EXPECT_EQ(Keys("a/"), (std::vector<std::string>{"a/1", "a/2", "a/b/3"}));
  EXPECT_EQ(Keys("zzz/"), std::vector<std::string>{});

  ListOptions options;
  options.page_size = 10;
  options.delimiter = "/";
  // With a delimiter, the keys that share the text up to the next "/" after the prefix collapse
  // into one entry, so "a/1", "a/2" and "a/b/3" show as "a/". With prefix "a/" only "a/b/3" still
  // collapses.
  EXPECT_EQ(PageKeys(options), (std::vector<std::string>{"a/ (dir)", "ab", "b/ (dir)", "c"}));
  options.prefix = "a/";
  EXPECT_EQ(PageKeys(options), (std::vector<std::string>{"a/1", "a/2", "a/b/ (dir)"}));

  ListOptions paged;
  paged.page_size = 2;
  paged.page_token = std::string(kFirstPageToken);
  std::vector<std::vector<std::string>> pages;
  // The guard bounds the loop, so a token that never becomes empty fails the comparison below
  // instead of hanging the test.
  for (int guard = 0; guard < 10; ++guard) {
    std::string next;
    pages.push_back(PageKeys(paged, &next));
    if (next.empty()) break;
    paged.page_token = next;
  }
  // Six keys in pages of two fill the third page exactly, and its token must already be empty;
  // otherwise a fourth, empty page would appear here.
  EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{{"a/1", "a/2"}, {"a/b/3", "ab"}, {"b/4", "c"}}));

  paged.page_size = 0;
  EXPECT_EQ(PageKeys(paged), std::vector<std::string>{"<error: pageSize must be > 0 (0)>"});
}

TEST_F(LocalStorageTest, CommonPrefixAfterASmallerSiblingStaysSorted) {
  Put("a/x", "1");
  Put("a.txt", "2");
  ListOptions options;
  options.page_size = 10;
  options.delimiter = "/";
  // Keys sort by byte and "." (0x2e) comes before "/" (0x2f), so "a.txt" precedes "a/". By bare
  // names the folder "a" would come before "a.txt", so the order of names in a directory cannot be
  // used as it stands.
  EXPECT_EQ(PageKeys(options), (std::vector<std::string>{"a.txt", "a/ (dir)"}));
}

TEST_F(LocalStorageTest, PagesOfAThousand) {
  std::vector<std::string> expected;
  for (int i = 0; i < 2500; ++i) {
    char name[32];
    // Zero padding makes byte order equal to numeric order, so expected is already sorted as the
    // listing should be.
    std::snprintf(name, sizeof name, "many/f%04d", i);
    expected.push_back(name);
  }
  // The files are written with a plain ofstream, which does not create folders.
  fs::create_directories(storage_dir_ / "many");
  // Written directly: the listing needs no sidecars, and 2500 uploads would
  // only slow the test.
  for (const auto& key : expected) std::ofstream(storage_dir_ / key) << "x";

  ListOptions options;
  options.page_size = 1000;
  options.prefix = "many/";
  std::vector<std::string> all;
  std::vector<std::size_t> sizes;
  for (int guard = 0; guard < 10; ++guard) {
    std::string next;
    auto keys = PageKeys(options, &next);
    sizes.push_back(keys.size());
    all.insert(all.end(), keys.begin(), keys.end());
    if (next.empty()) break;
    options.page_token = next;
  }
  // 2500 keys make two full pages and a rest of 500. Comparing the joined pages with expected then
  // shows that no key is lost or repeated where one page ends and the next begins.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_EQ(all, expected);
  // List returns everything at once, beyond the size of a single page above.
  EXPECT_EQ(Keys("many/").size(), 2500u);
}

TEST_F(LocalStorageTest, KeysWithDoubleOrTrailingSlashesRoundTrip) {
  Put("d//e", "double");
  Put("f/", "trailing");
  // A file system treats "d//e" as "d/e" and cannot hold a file whose name ends in a slash. The
  // second or trailing slash is therefore escaped in the name on disk, and listing turns it back
  // into the original key.
  EXPECT_TRUE(fs::exists(storage_dir_ / "d" / "__0x2f__e"));
  EXPECT_TRUE(fs::exists(storage_dir_ / "f__0x2f__"));
  EXPECT_EQ(Keys(""), (std::vector<std::string>{"d//e", "f/"}));
  EXPECT_EQ(Read("d//e"), "double");
  EXPECT_EQ(Read("f/"), "trailing");
}

TEST_F(LocalStorageTest, DeletePrefixRemovesObjectsThenEmptyFolders) {
  // "abc/p/q/only" leaves a folder that holds nothing but another folder, so clearing has to work
  // from the deepest one up. "abcd/keep" shares the letters "abc" but not the prefix "abc/", and
  // must survive.
  for (const char* key : {"abc/1", "abc/x/2", "abc/x/y/3", "abc/thumbs_1/100x100_1", "abc/p/q/only", "abcd/keep"}) {
    Put(key, "x");
  }
  // DeletePrefix returns a list of errors, so an empty list means success. A prefix that matches
  // nothing is a success as well, as checked further down.
  EXPECT_TRUE(storage_->DeletePrefix("abc/").empty());
  EXPECT_FALSE(fs::exists(storage_dir_ / "abc"));
  EXPECT_EQ(Keys(""), std::vector<std::string>{"abcd/keep"});
  EXPECT_EQ(Tree(storage_dir_), (std::set<std::string>{"abcd", "abcd/keep", "abcd/keep.attrs"}));

  EXPECT_TRUE(storage_->DeletePrefix("nothing/here/").empty());
  auto empty = storage_->DeletePrefix("");
  // An empty prefix would match every key, so it is refused with a single error.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].message(), "prefix mustn't be empty");
  EXPECT_EQ(storage_->IsEmptyDir("abcd").value_or(true), false);
  // The folder was removed above, and a folder that does not exist counts as empty.
  EXPECT_EQ(storage_->IsEmptyDir("abc").value_or(false), true);
}

TEST_F(LocalStorageTest, CopyKeepsTypeAndMetadata) {
  File file;
  file.reader = std::make_shared<BytesReader>(kPng);
  file.original_name = "pixel.png";
  ASSERT_TRUE(storage_->UploadFile(file, "c/r1/a.png"));
  ASSERT_TRUE(storage_->Copy("c/r1/a.png", "c/r2/b.png"));
  auto copied = storage_->Attributes("c/r2/b.png");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->content_type, "image/png");
  // Type and original name are kept in the sidecar, so a copy of the content file alone would lose
  // them.
  EXPECT_EQ(copied->metadata, (Metadata{{"original-filename", "pixel.png"}}));
  EXPECT_EQ(Read("c/r2/b.png"), kPng);

  auto missing = storage_->Copy("c/none", "c/r3/x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error())) << missing.error().message();
}

TEST_F(LocalStorageTest, DeleteAndNotFound) {
  Put("c/r/f.txt", "x");
  ASSERT_TRUE(storage_->Delete("c/r/f.txt"));
  // The sidecar has to go with the object; otherwise its folder would never become empty.
  EXPECT_FALSE(fs::exists(storage_dir_ / "c/r/f.txt.attrs"));
  EXPECT_EQ(storage_->Exists("c/r/f.txt").value_or(true), false);

  auto deleted_again = storage_->Delete("c/r/f.txt");
  auto attributes = storage_->Attributes("nope");
  ASSERT_FALSE(deleted_again);
  ASSERT_FALSE(attributes);
  // Both calls must give an error that IsNotFound recognises and whose message names the key.
  for (const Error& error : {deleted_again.error(), attributes.error()}) {
    EXPECT_TRUE(IsNotFound(error)) << error.message();
    EXPECT_TRUE(error.message().starts_with("[key: ")) << error.message();
    EXPECT_NE(error.message().find("] resource not found"), std::string::npos) << error.message();
  }
  // A folder is not an object.
  Put("dir/inner", "x");
  // "dir" does exist on disk as the parent of "inner", so a bare check that the path exists would
  // answer wrongly.
  EXPECT_EQ(storage_->Exists("dir").value_or(true), false);
  EXPECT_FALSE(storage_->GetReader("dir"));
}

TEST_F(LocalStorageTest, WriterChecks) {
  auto& bucket = storage_->bucket();
  {
    WriterOptions options;
    // An MD5 digest is 16 bytes long; this one differs from the digest of "abc".
    options.content_md5 = std::string(16, '\0');
    auto writer = bucket.NewWriter(Context(), "w/md5", options);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->Write("abc"));
    // The digest is known only once all content is written, so Write succeeds and the mismatch
    // shows at Close, which then stores nothing.
    auto closed = (*writer)->Close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(),
              "the WriterOptions.ContentMD5 you specified (00000000000000000000000000000000) did not match what "
              "was written (900150983CD24FB0D6963F7D28E17F72)");
    EXPECT_EQ(storage_->Exists("w/md5").value_or(true), false);
  }
  {
    WriterOptions options;
    options.content_md5 = RawMd5("abc");
    options.content_type = "Text/Plain; Charset=UTF-8";
    auto writer = bucket.NewWriter(Context(), "w/ok", options);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->Write("abc"));
    EXPECT_EQ(storage_->Exists("w/ok").value_or(true), false) << "invisible until closed";
    ASSERT_TRUE((*writer)->Close());
    // The type and the parameter name are put in lower case, while the parameter's value keeps its
    // own: "Charset=UTF-8" becomes "charset=UTF-8".
    EXPECT_EQ(storage_->Attributes("w/ok")->content_type, "text/plain; charset=UTF-8");
  }
  {
    // A writer dropped without Close stores nothing and leaves no temp file.
    auto writer = bucket.NewWriter(Context(), "w/dropped", WriterOptions());
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->Write(std::string(2000, 'z')));
  }
  EXPECT_EQ(storage_->Exists("w/dropped").value_or(true), false);
  // Only the writer that closed well has left files. The failed digest and the dropped writer
  // would show here as extra names if they left temporary files.
  EXPECT_EQ(Tree(storage_dir_ / "w"), (std::set<std::string>{"ok", "ok.attrs"}));

  struct Case {
    Metadata metadata;
    std::string content_type;
    std::string error;
  };
  // These are refused by NewWriter itself, before any content is written. Metadata keys are
  // compared without regard to case, so "Name" and "name" clash.
  const Case cases[] = {
      {{{"", "x"}}, "", "WriterOptions.Metadata keys may not be empty strings"},
      {{{"Name", "1"}, {"name", "2"}}, "", "WriterOptions.Metadata has a duplicate case-insensitive metadata key: \"name\""},
      {{{"k\xff", "1"}}, "", "WriterOptions.Metadata keys must be valid UTF-8 strings: "},
      {{{"k", "\xff"}}, "", "WriterOptions.Metadata values must be valid UTF-8 strings: "},
      {{}, "not a type", "mime: expected slash after first token"},
  };
  for (const auto& c : cases) {
    WriterOptions options;
    options.metadata = c.metadata;
    options.content_type = c.content_type;
    auto writer = bucket.NewWriter(Context(), "w/bad", options);
    ASSERT_FALSE(writer) << c.error;
    // Only the start is compared, because the UTF-8 messages go on after the colon.
    EXPECT_TRUE(writer.error().message().starts_with(c.error)) << writer.error().message();
  }
  auto bad_key = bucket.NewWriter(Context(), "bad\xff", WriterOptions());
  ASSERT_FALSE(bad_key);
  EXPECT_TRUE(bad_key.error().message().starts_with("NewWriter key must be a valid UTF-8 string: "));
}

TEST_F(LocalStorageTest, ClosedBucketRefusesEverything) {
  Put("k", "v");
  // Opened before the bucket closes, to show what becomes of a reader that outlives it.
  auto reader = storage_->GetReader("k");
  ASSERT_TRUE(storage_->Close());
  EXPECT_EQ(storage_->Exists("k").error().message(), "bucket or blob is closed");
  EXPECT_EQ(storage_->Upload("x", "k2").error().message(), "bucket or blob is closed");
  EXPECT_EQ(storage_->Close().error().message(), "bucket or blob is closed");
  ASSERT_TRUE(reader);
  // Seek still succeeds on the closed bucket; the error appears only when Read has to fetch data
  // from the new position.
  ASSERT_TRUE((*reader)->Seek(1, SEEK_SET));
  char c;
  EXPECT_FALSE((*reader)->Read(&c, 1)) << "a reopening read after close fails";
}

TEST_F(LocalStorageTest, KeysCannotLeaveTheStorageFolder) {
  Put("a/inner", "x");
  // The s suffix keeps the NUL inside two of the keys; without it "..\0" would be the same test as
  // "..". Keys ending in ".attrs" are refused because that ending belongs to the sidecars.
  const std::string attacks[] = {
      "..", "./..", "./../x", ".", "a/..", "a/.", "a/./inner", "/etc/passwd", "/", "", "a\0/../x"s, "..\0"s, "x.attrs", "a/inner.attrs",
  };
  for (const auto& key : attacks) {
    EXPECT_FALSE(storage_->Upload("pwned", key)) << key;
    // This tests whether the result holds a value, not the answer in it, so a plain "no" would
    // fail here.
    EXPECT_FALSE(storage_->Exists(key)) << key << ": an error, not a plain \"no\"";
    EXPECT_FALSE(storage_->GetReader(key)) << key;
    EXPECT_FALSE(storage_->Delete(key)) << key;
    EXPECT_FALSE(storage_->Copy("a/inner", key)) << key;
    // Copy is tried with the key on either side, since both source and destination turn into
    // paths.
    EXPECT_FALSE(storage_->Copy(key, "a/copy")) << key;
  }
  for (std::string_view prefix : {"../", "./", "a/../", "/"}) {
    // The returned list must hold an error; an empty one would mean that the prefix was accepted.
    EXPECT_FALSE(storage_->DeletePrefix(prefix).empty()) << prefix;
    EXPECT_FALSE(storage_->List(prefix)) << prefix;
  }
  // Escaped forms of ".." stay inside as ordinary names.
  Put("../outside/secret.txt", "inside");
  Put("a/../../outside/secret.txt", "inside too");
  EXPECT_EQ(ReadFile(outside_file_), "do not touch");
  EXPECT_EQ(Tree(dir_ / "data" / "outside"), std::set<std::string>{"secret.txt"});
  EXPECT_EQ(Read("../outside/secret.txt"), "inside");
  // The list also shows that none of the refused calls stored anything, not even "a/copy".
  EXPECT_EQ(Keys(""), (std::vector<std::string>{"../outside/secret.txt", "a/../../outside/secret.txt", "a/inner"}));
  EXPECT_TRUE(fs::is_directory(storage_dir_));
  EXPECT_EQ(Read("a/inner"), "x");

  // The same names as prefixes reach only the objects stored under them.
  EXPECT_TRUE(storage_->DeletePrefix("../outside/").empty());
  EXPECT_EQ(ReadFile(outside_file_), "do not touch");
  // Only the key that begins with "../outside/" is gone; the other one contains that text but does
  // not start with it.
  EXPECT_EQ(Keys(""), (std::vector<std::string>{"a/../../outside/secret.txt", "a/inner"}));
}

TEST(LocalDriverOpenTest, RefusesAFile) {
  ::orvell::testing::TempDir dir;
  WriteFile(dir / "plain", "x");
  // The second argument asks for missing folders to be created, parents included, as "made/deep"
  // shows below. With false a missing folder is an error, and an existing plain file is refused
  // even with true.
  auto opened = LocalDriver::Open((dir / "plain").string(), true);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), (dir / "plain").string() + " is not a directory");
  EXPECT_FALSE(LocalDriver::Open((dir / "missing").string(), false));
  EXPECT_TRUE(LocalDriver::Open((dir / "made" / "deep").string(), true));
  EXPECT_TRUE(fs::is_directory(dir / "made" / "deep"));
}

}  // namespace
}  // namespace orvell::filesystem
