// $http.send against a loopback peer that answers a fixed response.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "jsvm/http_send.h"
#include "jsvm/script_fixture.h"

namespace orvell::jsvm {
namespace {

// Accepts connections on 127.0.0.1, keeps the last request and answers
// each with `response` (or, when silent, holds the connection unanswered).
class CannedPeer {
 public:
  // The port in `address` stays zero, so the kernel picks a free one and getsockname reads it
  // back. The socket already listens when the constructor returns, so a client may connect before
  // the thread reaches accept.
  explicit CannedPeer(std::string response, bool silent = false) : response_(std::move(response)), silent_(silent) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 8);
    socklen_t size = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The listener is closed only after the join, because Serve polls it until it sees `stop_`.
  ~CannedPeer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  // Serve stores the request before it writes the answer, so once a script has its response the
  // full request can be read here.
  std::string request() {
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // The wait ends after 100 ms, so that the loops in Serve get to look at `stop_` again and the
    // destructor's join is not held up.
    return poll(&p, 1, 100) > 0;
  }
  void Serve() {
    while (!stop_) {
      if (!Readable(listener_)) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string got;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // A request may arrive in several reads. The loop ends when headers and body are complete,
      // the client closes, ten seconds pass or the peer is stopped.
      while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        auto head = got.find("\r\n\r\n");
        if (head != std::string::npos) {
          auto length_at = got.find("Content-Length: ");
          // "Content-Length: " has 16 characters, hence the offset, and stoul stops at the line
          // end. A match beyond `head` lies in the body and counts as no length. For the body
          // {"a":1} the length is 7, so reading stops once `got` holds head + 4 + 7 bytes, the 4
          // being the blank line's separator.
          size_t length = length_at == std::string::npos || length_at > head ? 0 : std::stoul(got.substr(length_at + 16));
          if (got.size() >= head + 4 + length) break;
        }
        if (!Readable(fd)) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        request_ = got;
      }
      while (silent_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!silent_) (void)!write(fd, response_.data(), response_.size());
      close(fd);
    }
  }

  std::string response_;
  bool silent_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::mutex mu_;
  std::string request_;
  std::thread thread_;
};

class HttpBindingsTest : public ScriptFixture {
 protected:
  // The address is put on globalThis so that later Eval calls of the same test can use it.
  void Url(const CannedPeer& peer) { Eval("globalThis.URL_ = 'http://127.0.0.1:" + std::to_string(peer.port()) + "/p?q=1'"); }
};

// The response repeats one header in two spellings, to show that both values end up under one key
// in the order they came.
TEST_F(HttpBindingsTest, ResultKeysFromTheResponse) {
  CannedPeer peer(
      "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Many: one\r\nx-many: two\r\n"
      "Set-Cookie: sid=abc; Path=/; HttpOnly; Max-Age=60\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
      "{\"ok\":true}");
  Url(peer);
  auto got = Eval(R"JS(
    const r = $http.send({ url: URL_, method: "put", headers: { "x-custom-name": "v" }, data: { a: 1 } });
    ({ status: r.statusCode, many: r.headers["X-Many"], json: r.json, raw: r.raw, bytes: r.body.length,
       cookie: [r.cookies.sid.value, r.cookies.sid.path, r.cookies.sid.httpOnly, r.cookies.sid.maxAge] })
  )JS");
  EXPECT_EQ(got, J(R"({"status": 201, "many": ["one", "two"], "json": {"ok": true}, "raw": "{\"ok\":true}",
    "bytes": 11, "cookie": ["abc", "/", true, 60]})"));
  std::string request = peer.request();
  // The script wrote the method in lower case and the header as x-custom-name; both are changed on
  // the way out.
  EXPECT_TRUE(request.starts_with("PUT /p?q=1 HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("X-Custom-Name: v\r\n"), std::string::npos) << request;
  // The script sets no content type; this one comes from sending `data` as JSON.
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"a\":1}")) << request;
}

// With both given, only `body` is sent. For a response that is not JSON the `json` key is missing
// altogether, which is why the script tests it with `in` and not by value.
TEST_F(HttpBindingsTest, BodyWinsOverDataAndNonJsonHasNoJsonKey) {
  CannedPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nplain");
  Url(peer);
  EXPECT_EQ(Eval("const r = $http.send({ url: URL_, method: 'POST', body: 'raw body', data: { a: 1 } });"
                 "[r.raw, 'json' in r]"),
            J(R"(["plain", false])"));
  EXPECT_TRUE(peer.request().ends_with("\r\n\r\nraw body")) << peer.request();
}

// append keeps earlier values of a key, so "a" holds 1 and 2: get returns the first, keys lists
// "a" once, and values and entries repeat it. A deleted key gives null from getAll too, not an
// empty list.
TEST_F(HttpBindingsTest, FormDataFollowsItsMapRules) {
  EXPECT_EQ(Eval(R"JS(
    const f = new FormData();
    f.append("a", 1); f.append("a", 2); f.set("b", "x"); f.append("c", 3); f.delete("c");
    [f.get("a"), f.getAll("a"), f.has("b"), f.has("c"), f.get("c"), f.getAll("c"), f.keys(), f.values(), f.entries()]
  )JS"),
            J(R"([1, [1, 2], true, false, null, null, ["a", "b"], [1, 2, "x"], [["a", 1], ["a", 2], ["b", "x"]]])"));
}

// A plain value becomes a part with just a name, while a file adds its filename. The last check
// includes the line break that must separate the content from the next boundary.
TEST_F(HttpBindingsTest, MultipartCarriesFilePartsWithTheirNames) {
  CannedPeer peer("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  Url(peer);
  Eval(R"JS(
    const f = new FormData();
    f.append("title", "hello");
    f.append("doc", $filesystem.fileFromBytes("file content", "report.txt"));
    $http.send({ url: URL_, method: "POST", body: f });
  )JS");
  std::string request = peer.request();
  EXPECT_NE(request.find("Content-Type: multipart/form-data; boundary="), std::string::npos) << request;
  EXPECT_NE(request.find("name=\"title\"\r\n\r\nhello"), std::string::npos) << request;
  EXPECT_NE(request.find("name=\"doc\"; filename=\"report.txt\""), std::string::npos) << request;
  EXPECT_NE(request.find("\r\n\r\nfile content\r\n"), std::string::npos) << request;
}

TEST_F(HttpBindingsTest, TimeoutsAndRefusedUrlsFailClearly) {
  // This peer reads the request and then holds the connection until it is destroyed, so the call
  // can end only through the client's own timeout. The 30 second bound is loose to allow for slow
  // machines.
  CannedPeer silent("", true);
  Url(silent);
  auto start = std::chrono::steady_clock::now();
  auto message = Throws("$http.send({ url: URL_, timeout: 1 })");
  EXPECT_NE(message.find("http:"), std::string::npos) << message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(Throws("$http.send({ url: 'file:///etc/passwd' })"), "");
  EXPECT_NE(Throws("$http.send({})").find("missing url"), std::string::npos);
  // The doubled backslashes leave the escapes to the script engine, so the header value holds a
  // real line break. Sent as it is, it would start a second header line.
  EXPECT_NE(Throws("$http.send({ url: URL_, headers: { 'X-Bad': 'a\\r\\nInjected: 1' } })").find("invalid header"),
            std::string::npos);
}

// The first letter of each hyphen-separated part is raised and the rest lowered, so existing
// capitals are not kept: API becomes Api.
TEST(HttpSendTest, CanonicalHeaderNames) {
  EXPECT_EQ(CanonicalHeaderName("content-type"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderName("X-API-KEY"), "X-Api-Key");
  EXPECT_EQ(CanonicalHeaderName("etag"), "Etag");
}

}  // namespace
}  // namespace orvell::jsvm
