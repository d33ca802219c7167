// Record files over HTTP against the real backend: uploads through record
// requests, names, limits, protected files, thumbnails, ranges, clean-up of
// replaced files and an image whose pixels would not fit in memory.

#include <curl/curl.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "curl_client.h"
#include "files_test_images.h"

namespace orvell::testing {
namespace {

namespace json = boost::json;

// The tests lean on details of this schema. The view rule of docs admits only signed-in callers,
// which decides who may read the protected field. The partial unique index lets untitled records
// coexist but makes a repeated title fail, which gives one test a save that breaks late. The
// 10-byte limit on tiny is low enough for a 19-byte text to exceed it.
constexpr const char* kSetup = R"({
  "collections": [
    {"name": "docs", "type": "base", "listRule": "", "viewRule": "@request.auth.id != ''",
     "createRule": "", "updateRule": "", "deleteRule": "",
     "indexes": ["CREATE UNIQUE INDEX idx_docs_title ON docs (title) WHERE title != ''"],
     "fields": [
       {"name": "title", "type": "text"},
       {"name": "files", "type": "file", "maxSelect": 5, "maxSize": 4000000,
        "thumbs": ["50x0", "0x50", "100x100t", "100x100b", "100x100f", "70x30"]},
       {"name": "secret", "type": "file", "maxSelect": 1, "protected": true},
       {"name": "pdf", "type": "file", "maxSelect": 1, "mimeTypes": ["application/pdf"]},
       {"name": "tiny", "type": "file", "maxSelect": 1, "maxSize": 10}]}
  ],
  "records": {
    "_superusers": [{"email": "root@example.com", "password": "root-password"}],
    "users": [{"email": "ann@example.com", "password": "ann-password"}]
  }
})";

// Several parts with the same field name send several files to one field, in the order of the
// vector.
struct Part {
  std::string field;
  std::string filename;  // empty: a plain value
  std::string content;
};

// Sends the parts as one blocking multipart request. The status is filled in only when the
// transfer itself succeeds, so after a connection error or timeout it keeps the value Reply starts
// with and the caller's status check fails the test.
Reply Multipart(int port, const std::string& method, const std::string& path, const std::vector<Part>& parts,
                const std::string& token = "") {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  for (const auto& part : parts) {
    curl_mimepart* added = curl_mime_addpart(mime);
    curl_mime_name(added, part.field.c_str());
    if (!part.filename.empty()) curl_mime_filename(added, part.filename.c_str());
    // The size is passed explicitly because image content holds zero bytes, at which a length
    // taken from a C string would stop.
    curl_mime_data(added, part.content.c_str(), part.content.size());
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_slist* list = nullptr;
  std::string auth = "Authorization: " + token;
  // Without a token the list stays null, which curl takes as no extra headers, so the request goes
  // out anonymous.
  if (!token.empty()) list = curl_slist_append(list, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // CURLOPT_MIMEPOST implies POST; this replaces the method word so that the same helper can send
  // PATCH.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The handle only points to the header list and the mime structure, so both have to live until
  // the transfer is over.
  curl_slist_free_all(list);
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return reply;
}

// A grayscale PNG of width x height black pixels: a few megabytes of
// compressed rows that decode to width * height bytes.
std::string BombPng(uint32_t width, uint32_t height) {
  // PNG stores its integers with the high byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
  auto be32 = [](std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
  };
  // The length field counts the data alone, while the checksum covers the type and the data. IEND
  // therefore has length 0 but still a checksum over its four type letters.
  auto chunk = [&](std::string& out, const std::string& type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    std::string body = type + data;
    out += body;
    be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  be32(header, width);
  be32(header, height);
  // The length argument is needed because the literal contains zero bytes; without it the string
  // would end after the first byte and IHDR would be too short.
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grayscale, no interlace
  chunk(png, "IHDR", header);

  z_stream stream{};
  deflateInit(&stream, Z_BEST_SPEED);
  // Each PNG row starts with a filter byte, hence width + 1. Zero there means no filter and the
  // zeros after it are black pixels, so this one buffer serves for all the rows.
  std::string row(width + 1, '\0');
  std::string compressed;
  std::vector<unsigned char> buffer(1 << 16);
  for (uint32_t y = 0; y < height; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = static_cast<uInt>(row.size());
    // The rows form one continuous zlib stream, so only the last row may finish it; finishing
    // earlier would end the image data before the height promised in the header.
    int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer means deflate may have more output waiting, so it is called again
    // until space is left over. On the last row, leftover space means the end of the stream has
    // been written.
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, flush);
      compressed.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  chunk(png, "IDAT", compressed);
  chunk(png, "IEND", "");
  return png;
}

// Reads the highest resident memory the process has reached so far, in KiB, from Linux's /proc.
// Returns -1 when the file cannot be read or has no such line, so callers must check for a
// positive value before comparing with an upper limit.
long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. stol skips the blanks after the colon and stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// All the tests share one backend, so records, collections and settings made by one test remain
// for those that run after it. Tests should work on records they create themselves and not assume
// an empty collection.
class FilesApiTest : public ::testing::Test {
 protected:
  // curl is initialised before the first request, and the login needs the backend running. The
  // token stored here is an ordinary user's auth token; root() gives the superuser's.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    backend_ = new ApiBackend(kSetup);
    ASSERT_EQ(backend_->error(), "");
    auto login = Call(backend_->port(), "POST", "/api/collections/users/auth-with-password",
                      R"({"identity":"ann@example.com","password":"ann-password"})");
    ASSERT_EQ(login.status, 200) << login.body;
    user_token_ = std::string(login.Json().at("token").as_string());
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }

  static int port() { return backend_->port(); }
  static const std::string& root() { return backend_->root_token(); }

  // Creates a docs record from `parts`; fails the test unless it answers 200.
  static json::object Create(const std::vector<Part>& parts) {
    auto reply = Multipart(port(), "POST", "/api/collections/docs/records", parts, root());
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto value = reply.Json();
    return value.is_object() ? value.as_object() : json::object();
  }

  // A field limited to one file holds a string and one that allows several holds an array; both
  // become a list here. A missing field and an empty string both give an empty list, so callers
  // can check the size before indexing.
  static std::vector<std::string> Names(const json::object& record, const std::string& field) {
    std::vector<std::string> names;
    const json::value* value = record.if_contains(field);
    if (value == nullptr) return names;
    if (value->is_string()) {
      if (!value->as_string().empty()) names.emplace_back(value->as_string());
    } else if (value->is_array()) {
      for (const auto& item : value->as_array()) names.emplace_back(item.as_string());
    }
    return names;
  }

  // The name is inserted without URL escaping, which suits the normalised names the backend
  // returns. The query must bring its own question mark.
  static std::string FileUrl(const json::object& record, const std::string& name, const std::string& query = "") {
    return "/api/files/docs/" + std::string(record.at("id").as_string()) + "/" + name + query;
  }

  // Sends no auth token, so whatever these requests are allowed to read depends on the URL alone.
  static Reply Get(const std::string& path, const std::vector<std::string>& headers = {}) {
    return Call(port(), "GET", path, "", "", headers);
  }

  static ApiBackend* backend_;
  static std::string user_token_;
};

ApiBackend* FilesApiTest::backend_ = nullptr;
std::string FilesApiTest::user_token_;

TEST_F(FilesApiTest, UploadsRoundTripUnderNormalisedNames) {
  std::string png = MakeImage(20, 10, ".png");
  std::string long_name;
  // Each character takes two bytes in UTF-8. With its extension the name has 404 bytes, more than
  // the 255 that common Linux file systems allow for one name, so it cannot be stored as it is.
  for (int i = 0; i < 200; ++i) long_name += "\xc3\xa9";  // "é": 400 bytes in all
  auto record = Create({{"title", "", "round trip"},
                        {"files", "My Photo.JPG", png},
                        {"files", "a.png", png},
                        {"files", "noextension", png},
                        {"files", "../../outside/escape.txt", "plain text"},
                        {"files", long_name + ".txt", "long"}});
  auto names = Names(record, "files");
  ASSERT_EQ(names.size(), 5u) << json::serialize(record);
  // Names come back in upload order. The stem is lowercased with the space turned into an
  // underscore, while the extension keeps its case. A one-letter stem is padded with ten more
  // characters, and a name without an extension gets one that fits the PNG content.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("my_photo_[a-z0-9]{10}\\.JPG"))) << names[0];
  EXPECT_TRUE(std::regex_match(names[1], std::regex("a[a-z0-9]{10}_[a-z0-9]{10}\\.png"))) << names[1];
  EXPECT_TRUE(std::regex_match(names[2], std::regex("noextension_[a-z0-9]{10}\\.png"))) << names[2];
  EXPECT_EQ(names[3].find('/'), std::string::npos) << names[3];
  EXPECT_TRUE(names[3].ends_with(".txt")) << names[3];

  auto image = Get(FileUrl(record, names[0]));
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, png);
  // The upload was called .JPG but holds PNG data: the type served follows the content and not the
  // name.
  EXPECT_EQ(image.Header("Content-Type"), "image/png");
  EXPECT_EQ(image.Header("Content-Disposition"), "inline; filename=" + names[0]);
  EXPECT_EQ(image.Header("Cache-Control"), "max-age=2592000, stale-while-revalidate=86400");
  EXPECT_EQ(image.Header("Content-Security-Policy"),
            "default-src 'none'; media-src 'self'; style-src 'unsafe-inline'; sandbox");
  EXPECT_EQ(Get(FileUrl(record, names[0], "?download=1")).Header("Content-Disposition"),
            "attachment; filename=" + names[0]);

  // The file whose name tried to climb out is in the record's own folder.
  auto escaped = Get(FileUrl(record, names[3]));
  EXPECT_EQ(escaped.status, 200);
  EXPECT_EQ(escaped.body, "plain text");
  // Plain text is sent as an attachment even without the download parameter, whereas the image
  // above is shown inline.
  EXPECT_TRUE(escaped.Header("Content-Disposition").starts_with("attachment;"));
  std::string id(record.at("id").as_string());
  // Taken literally from storage/collection/record, the uploaded path ../../outside would lead to
  // storage/outside, so that is the place to check.
  EXPECT_FALSE(std::filesystem::exists(backend_->data_dir() / "storage" / "outside"));
  EXPECT_EQ(Get(FileUrl(record, names[4])).body, "long");

  EXPECT_EQ(Get("/api/files/docs/" + id + "/missing.png").status, 404);
  EXPECT_EQ(Get("/api/files/nope/" + id + "/" + names[0]).status, 404);
}

TEST_F(FilesApiTest, LimitsAnswerWithValidationErrors) {
  std::string png = MakeImage(8, 8, ".png");
  struct Case {
    const char* name;
    std::vector<Part> parts;
    std::string field;
    std::string code;
  };
  // Each case breaks one limit: 19 bytes against 10, PNG data behind a .pdf name, six files
  // against five, and a plain value naming a file the record does not have. The second shows that
  // the type is judged by content.
  std::vector<Case> cases = {
      {"too large", {{"tiny", "big.txt", "more than ten bytes"}}, "tiny", "validation_file_size_limit"},
      {"wrong type", {{"pdf", "image.pdf", png}}, "pdf", "validation_invalid_mime_type"},
      {"too many",
       {{"files", "1.png", png}, {"files", "2.png", png}, {"files", "3.png", png}, {"files", "4.png", png},
        {"files", "5.png", png}, {"files", "6.png", png}},
       "files",
       "validation_too_many_files"},
      {"plain name", {{"files", "", "not_uploaded.png"}}, "files", "validation_invalid_file"},
  };
  for (const auto& c : cases) {
    auto reply = Multipart(port(), "POST", "/api/collections/docs/records", c.parts, root());
    EXPECT_EQ(reply.status, 400) << c.name << ": " << reply.body;
    auto data = reply.Json().at("data").as_object();
    // The code lookup below throws when the field is missing, so its presence is asserted first.
    ASSERT_TRUE(data.contains(c.field)) << c.name << ": " << reply.body;
    EXPECT_EQ(data.at(c.field).at("code").as_string(), c.code) << c.name;
  }
  // The counterpart of the rejected PNG: content with a PDF signature passes the same type check.
  auto pdf = Create({{"pdf", "doc.pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n"}});
  EXPECT_EQ(Names(pdf, "pdf").size(), 1u);
  // A single-file field given several files keeps the last.
  auto single = Create({{"tiny", "one.txt", "1"}, {"tiny", "two.txt", "2"}});
  auto kept = Names(single, "tiny");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("two_"));
}

TEST_F(FilesApiTest, ProtectedFilesNeedAFileTokenThatPassesTheViewRule) {
  auto record = Create({{"secret", "secret.txt", "for members"}});
  auto names = Names(record, "secret");
  ASSERT_EQ(names.size(), 1u);
  std::string url = FileUrl(record, names[0]);

  // A refusal looks the same as a missing file, so the answer does not reveal that the file
  // exists. Only the endpoint that issues file tokens answers 401.
  EXPECT_EQ(Get(url).status, 404);
  EXPECT_EQ(Get(url + "?token=" + user_token_).status, 404) << "an auth token is not a file token";
  EXPECT_EQ(Call(port(), "POST", "/api/files/token").status, 401);

  auto issued = Call(port(), "POST", "/api/files/token", "", user_token_);
  ASSERT_EQ(issued.status, 200) << issued.body;
  std::string token(issued.Json().at("token").as_string());
  auto served = Get(url + "?token=" + token);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "for members");
  // Public files may be cached for a long time; a protected one must not be stored, or a cache
  // could hand it out without a token.
  EXPECT_EQ(served.Header("Cache-Control"), "private, no-store");
  EXPECT_EQ(Get(url + "?token=" + token + "x").status, 404);
}

TEST_F(FilesApiTest, ThumbnailsHaveTheExactSizesOfEveryForm) {
  std::string wide = MakeImage(200, 100, ".png");
  std::string tall = MakeImage(100, 200, ".png");
  std::string webp = MakeImage(200, 100, ".webp");
  std::string rotated = MakeImage(200, 100, ".jpg", {255, 0, 0}, {0, 0, 255}, 6);
  std::string pdf = "%PDF-1.4\n%%EOF\n";
  // The order matters: the file numbers in the cases below are indexes into this list.
  auto record = Create({{"files", "wide.png", wide},
                        {"files", "tall.png", tall},
                        {"files", "pic.webp", webp},
                        {"files", "rotated.jpg", rotated},
                        {"files", "doc.pdf", pdf}});
  auto names = Names(record, "files");
  ASSERT_EQ(names.size(), 5u);

  struct Case {
    int file;
    std::string thumb;
    int width, height;
  };
  // A zero side follows from the proportions: 0x50 of the 200x100 image gives 50 * 200 / 100 = 100
  // wide. The f form fits inside the box, so 100x100f gives 100x50, while plain sizes crop to the
  // exact box. The rotated JPEG counts as 100x200 once upright, so 0x50 gives 25x50.
  std::vector<Case> cases = {
      {0, "0x50", 100, 50},     {0, "50x0", 50, 25},      {0, "100x100", 100, 100},
      {0, "100x100f", 100, 50}, {0, "70x30", 70, 30},     {1, "100x100", 100, 100},
      {1, "100x100t", 100, 100}, {1, "100x100b", 100, 100}, {3, "0x50", 25, 50},
  };
  for (const auto& c : cases) {
    auto reply = Get(FileUrl(record, names[c.file], "?thumb=" + c.thumb));
    EXPECT_EQ(reply.status, 200) << c.thumb;
    EXPECT_EQ(ImageSize(reply.body), std::make_pair(c.width, c.height)) << names[c.file] << " " << c.thumb;
    EXPECT_EQ(reply.Header("Content-Disposition"), "inline; filename=" + c.thumb + "_" + names[c.file]);
  }

  // Crops of the tall image (red above blue): centred shows both, top only
  // red, bottom only blue.
  auto centre = Get(FileUrl(record, names[1], "?thumb=100x100")).body;
  // The tall image is already 100 wide, so the crop needs no scaling. The centred one keeps source
  // rows 50 to 149, which puts samples 10 and 90 at rows 60 and 140, on either side of the colour
  // change at 100. The top crop ends at row 99 and the bottom one starts at row 100.
  EXPECT_TRUE(IsRed(PixelAt(centre, 50, 10)));
  EXPECT_TRUE(IsBlue(PixelAt(centre, 50, 90)));
  auto top = Get(FileUrl(record, names[1], "?thumb=100x100t")).body;
  EXPECT_TRUE(IsRed(PixelAt(top, 50, 10)));
  EXPECT_TRUE(IsRed(PixelAt(top, 50, 90)));
  auto bottom = Get(FileUrl(record, names[1], "?thumb=100x100b")).body;
  EXPECT_TRUE(IsBlue(PixelAt(bottom, 50, 10)));
  EXPECT_TRUE(IsBlue(PixelAt(bottom, 50, 90)));

  // The rotated JPEG comes out upright: its red half is on the right.
  auto upright = Get(FileUrl(record, names[3], "?thumb=0x50")).body;
  // The thumbnail is 25 pixels wide, so columns 3 and 21 lie well away from the colour change in
  // the middle, where scaling and JPEG compression mix the colours.
  EXPECT_TRUE(IsBlue(PixelAt(upright, 3, 25)));
  EXPECT_TRUE(IsRed(PixelAt(upright, 21, 25)));

  // GIF and JPEG originals keep their format.
  auto gif_record = Create({{"files", "anim.gif", MakeImage(200, 100, ".gif")}});
  auto gif = Get(FileUrl(gif_record, Names(gif_record, "files").at(0), "?thumb=50x0"));
  EXPECT_EQ(gif.Header("Content-Type"), "image/gif");
  EXPECT_EQ(ImageSize(gif.body), std::make_pair(50, 25));
  EXPECT_EQ(Get(FileUrl(record, names[3], "?thumb=0x50")).Header("Content-Type"), "image/jpeg");

  // A thumbnail of the WebP original is delivered as PNG; the signature is compared as well, so a
  // changed header alone would not pass.
  auto png = Get(FileUrl(record, names[2], "?thumb=100x100"));
  EXPECT_EQ(png.Header("Content-Type"), "image/png");
  EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // Sizes the field does not offer, and formats without thumbnails, serve the original.
  EXPECT_EQ(Get(FileUrl(record, names[0], "?thumb=30x30")).body, wide);
  EXPECT_EQ(Get(FileUrl(record, names[4], "?thumb=100x100")).body, pdf);
}

TEST_F(FilesApiTest, RangesAndConditionalRequests) {
  auto record = Create({{"files", "digits.txt", "0123456789"}});
  std::string url = FileUrl(record, Names(record, "files").at(0));
  // Both ends of a range are inclusive, so 2-5 is four bytes. The form -3 below means the last
  // three bytes, and 20-30 starts beyond the ten bytes of the file and cannot be satisfied.
  auto part = Get(url, {"Range: bytes=2-5"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.Header("Content-Range"), "bytes 2-5/10");
  auto tail = Get(url, {"Range: bytes=-3"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "789");
  EXPECT_EQ(Get(url, {"Range: bytes=20-30"}).status, 416);

  auto full = Get(url);
  std::string modified = full.Header("Last-Modified");
  ASSERT_FALSE(modified.empty());
  // Sends the server's own timestamp back, so the check does not depend on the clock; an equal
  // time must count as not modified.
  auto cached = Get(url, {"If-Modified-Since: " + modified});
  EXPECT_EQ(cached.status, 304);
  EXPECT_EQ(cached.body, "");
}

TEST_F(FilesApiTest, ReplacedAndRemovedFilesGoWithTheirThumbnailsAfterCommit) {
  std::string png = MakeImage(40, 40, ".png");
  auto record = Create({{"files", "keep.png", png}, {"files", "drop.png", png}, {"secret", "old.txt", "old"}});
  auto names = Names(record, "files");
  ASSERT_EQ(names.size(), 2u);
  std::string id(record.at("id").as_string());
  // Thumbnails are made on request, so one has to be fetched before its folder can exist.
  // Asserting that the folder is there gives meaning to the later check that it is gone.
  ASSERT_EQ(Get(FileUrl(record, names[1], "?thumb=100x100")).status, 200);
  // Folders on disk use the collection's id, although the URLs use its name.
  auto thumb_dir = backend_->data_dir() / "storage" / std::string(record.at("collectionId").as_string()) / id /
                   ("thumbs_" + names[1]);
  ASSERT_TRUE(std::filesystem::exists(thumb_dir));

  // Removal with the "-" modifier and an appended upload in one update.
  auto updated = Multipart(port(), "PATCH", "/api/collections/docs/records/" + id,
                           {{"files-", "", names[1]}, {"files+", "added.png", png}}, root());
  ASSERT_EQ(updated.status, 200) << updated.body;
  auto now = Names(updated.Json().as_object(), "files");
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0], names[0]);
  EXPECT_TRUE(now[1].starts_with("added_"));
  EXPECT_EQ(Get(FileUrl(record, names[1])).status, 404);
  EXPECT_FALSE(std::filesystem::exists(thumb_dir));
  EXPECT_EQ(Get(FileUrl(record, names[0])).status, 200);

  // Replacing a single file removes the old one from the storage.
  auto old_secret = Names(record, "secret").at(0);
  // Without a modifier the upload takes the place of the field's current value.
  auto replaced = Multipart(port(), "PATCH", "/api/collections/docs/records/" + id, {{"secret", "new.txt", "new"}},
                            root());
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  auto base = backend_->data_dir() / "storage" / std::string(record.at("collectionId").as_string()) / id;
  EXPECT_FALSE(std::filesystem::exists(base / old_secret));
  EXPECT_TRUE(std::filesystem::exists(base / Names(replaced.Json().as_object(), "secret").at(0)));
}

TEST_F(FilesApiTest, AFailedDeletionAfterCommitStillReportsTheSave) {
  auto record = Create({{"files", "stuck.txt", "stuck"}, {"files", "other.txt", "other"}});
  auto names = Names(record, "files");
  ASSERT_EQ(names.size(), 2u);
  std::string id(record.at("id").as_string());
  auto base = backend_->data_dir() / "storage" / std::string(record.at("collectionId").as_string()) / id;
  // A folder with content where the file was cannot be deleted.
  std::filesystem::remove(base / names[0]);
  std::filesystem::create_directories(base / names[0]);
  std::ofstream(base / names[0] / "inside") << "x";

  auto updated = Multipart(port(), "PATCH", "/api/collections/docs/records/" + id, {{"files-", "", names[0]}}, root());
  // Files are deleted only once the update is committed, so a failure at that point can no longer
  // undo it and the request must still succeed.
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(Names(updated.Json().as_object(), "files"), std::vector<std::string>{names[1]});
  // Reads the record again to show that the stored value changed and not just the reply. The view
  // rule requires a signed-in caller, hence the user token.
  auto stored = Call(port(), "GET", "/api/collections/docs/records/" + id, "", user_token_);
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(Names(stored.Json().as_object(), "files"), std::vector<std::string>{names[1]});
}

TEST_F(FilesApiTest, AFailedSaveLeavesNoNewFile) {
  auto first = Create({{"title", "", "taken"}});
  std::string collection_id(first.at("collectionId").as_string());
  // The repeated title violates the unique index, so the save fails although the file itself is
  // acceptable. The id is chosen here because a failed request returns none, and without it the
  // folder to inspect would be unknown.
  auto failed = Multipart(port(), "POST", "/api/collections/docs/records",
                          {{"id", "", "failedsave12345"}, {"title", "", "taken"}, {"files", "x.txt", "x"}}, root());
  EXPECT_EQ(failed.status, 400) << failed.body;
  auto dir = backend_->data_dir() / "storage" / collection_id / "failedsave12345";
  // An empty folder left behind is acceptable; only a remaining file is not.
  EXPECT_TRUE(!std::filesystem::exists(dir) || std::filesystem::is_empty(dir));
}

TEST_F(FilesApiTest, AnImageTooLargeToDecodeServesTheOriginalQuickly) {
  std::string bomb = BombPng(20000, 20000);  // 400 megapixels in about 0.5 MB
  // The upload has to stay below the field's maxSize, or it would be refused before any thumbnail
  // was attempted.
  ASSERT_LT(bomb.size(), 4000000u);
  auto record = Create({{"files", "bomb.png", bomb}});
  std::string url = FileUrl(record, Names(record, "files").at(0), "?thumb=100x100");
  // The second request checks that the first left nothing behind, such as a broken thumbnail, that
  // would be served in place of the original.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto started = std::chrono::steady_clock::now();
    auto reply = Get(url);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, bomb);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  long peak = PeakRssKb(backend_->pid());
  // Rules out the -1 of a failed reading, which would otherwise pass the upper limit.
  EXPECT_GT(peak, 0);
  // The limit is 409,600 KiB. Decoded at one byte per pixel the image alone takes 400,000,000
  // bytes, or 390,625 KiB, leaving under 19,000 KiB for everything else in the process. The peak
  // covers the backend's whole life, so memory used by earlier tests counts too.
  EXPECT_LT(peak, 400 * 1024) << "peak RSS in KiB";
}

TEST_F(FilesApiTest, ViewRecordsServeTheSourceRecordsFiles) {
  // The view gets its files column from docs and stores no files itself, so the backend has to
  // trace the column back to the source collection to find them.
  auto view = Call(port(), "POST", "/api/collections",
                   R"({"name":"docs_view","type":"view","listRule":"","viewRule":"",)"
                   R"("viewQuery":"SELECT id, files FROM docs"})",
                   root());
  ASSERT_EQ(view.status, 200) << view.body;
  // Created after the view and uploaded to docs, then requested below under the view's name with
  // the same record id.
  auto record = Create({{"files", "through.txt", "through a view"}});
  std::string name = Names(record, "files").at(0);
  auto served = Get("/api/files/docs_view/" + std::string(record.at("id").as_string()) + "/" + name);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "through a view");
}

TEST_F(FilesApiTest, BatchSubRequestsUploadTheirFiles) {
  std::string payload =
      R"({"requests":[{"method":"POST","url":"/api/collections/docs/records","body":{"title":"batched"}}]})";
  // Batching is off by default: switch it on.
  auto settings = Call(port(), "PATCH", "/api/settings", R"({"batch":{"enabled":true,"maxRequests":10}})", root());
  ASSERT_EQ(settings.status, 200) << settings.body;
  // The JSON describes the sub-requests, and each file part names its target by position:
  // requests.0.files goes to the files field of the first one.
  auto reply = Multipart(port(), "POST", "/api/batch",
                         {{"@jsonPayload", "", payload}, {"requests.0.files", "batched.txt", "from a batch"}}, root());
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The reply is an array with the result of the sub-request at the same position; its body is the
  // created record, so Names and FileUrl work on it as usual.
  auto created = reply.Json().as_array().at(0).at("body").as_object();
  auto names = Names(created, "files");
  ASSERT_EQ(names.size(), 1u) << reply.body;
  EXPECT_EQ(Get(FileUrl(created, names[0])).body, "from a batch");
}

}  // namespace
}  // namespace orvell::testing
