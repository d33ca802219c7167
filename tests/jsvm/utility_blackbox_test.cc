// The utility namespaces in a hook route of the real orvell-backend: tokens,
// files in a temporary directory and outgoing requests to another route of
// the same server.

#include <gtest/gtest.h>

#include <filesystem>

#include "apis/blackbox_support.h"
#include "apis/curl_client.h"

namespace orvell::testing {
namespace {

namespace json = boost::json;

// Seed data for the backend: a single superuser. The hook routes are called without signing in.
constexpr const char* kSetup = R"({
  "records": {"_superusers": [{"email": "root@example.com", "password": "root-password"}]}
})";

// The utility route does the work and gathers its results in one object; the peer routes answer
// the requests it sends. It finds the server through its own Host header, so no port is written
// into the script. It also waits for each reply inside its handler, so the server must be able to
// run a peer route while this one is still busy. Random directory names keep parallel runs apart,
// and both routes remove their directories again.
constexpr const char* kUtilityHooks = R"JS(
routerAdd("GET", "/api/peer/echo", (e) => {
  return e.json(200, { token: e.request.header("X-Token") });
});
routerAdd("POST", "/api/peer/form", (e) => {
  const info = e.requestInfo();
  const [doc] = e.findUploadedFiles("doc");
  const upload = $filesystem.fileFromMultipart(doc);
  const dir = $filepath.join($os.tempDir(), "orvell-jsup-" + $security.randomString(10));
  const store = $filesystem.local(dir);
  store.uploadFile(upload, "kept.txt");
  const kept = toString(store.read("kept.txt"));
  $os.removeAll(dir);
  return e.json(201, { type: e.request.header("Content-Type"), body: info.body,
                       upload: { name: upload.originalName, size: upload.size, kept, none: e.findUploadedFiles("x").length } });
});
routerAdd("GET", "/api/peer/big", (e) => e.string(200, "x".repeat(33 * 1024 * 1024)));

routerAdd("GET", "/api/utility", (e) => {
  const out = {};
  const token = $security.createJWT({ n: 7 }, "hook-key", 60);
  out.claims = $security.parseJWT(token, "hook-key").n;

  const dir = $filepath.join($os.tempDir(), "orvell-jsutil-" + $security.randomString(10));
  $os.mkdirAll($filepath.join(dir, "sub"));
  $os.writeFile($filepath.join(dir, "sub", "a.txt"), "file text");
  const found = [];
  $filepath.walk(dir, (path, info) => { if (!info.isDir()) found.push($filepath.rel(dir, path)); });
  out.files = found;
  out.read = toString($os.openRoot(dir).readFile("sub/a.txt"));
  $os.removeAll(dir);
  out.removed = (() => { try { $os.stat(dir); return false; } catch (_) { return true; } })();

  const base = "http://" + e.request.header("Host");
  const echoed = $http.send({ url: base + "/api/peer/echo", headers: { "x-token": token } });
  out.echo = { status: echoed.statusCode, same: echoed.json.token === token,
               type: echoed.headers["Content-Type"][0].split(";")[0] };

  const form = new FormData();
  form.append("title", "from a hook");
  form.append("doc", $filesystem.fileFromBytes("attached", "doc.txt"));
  const posted = $http.send({ url: base + "/api/peer/form", method: "post", body: form, timeout: 10 });
  out.form = { status: posted.statusCode, multipart: posted.json.type.startsWith("multipart/form-data; boundary="),
               title: posted.json.body.title, upload: posted.json.upload };

  try { $http.send({ url: base + "/api/peer/big" }); out.big = "no error"; } catch (err) { out.big = err.message; }
  return e.json(200, out);
});
)JS";

// Runs the hooks in a real backend process and makes a single outside request; everything else
// happens between the routes. The reply body is added to most checks, as it shows what the script
// saw.
TEST(UtilityBlackboxTest, HookRouteUsesSecurityFilesAndOutgoingRequests) {
  // libcurl wants its global setup done before other threads may use it, so this comes first.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ApiBackend backend(kSetup, {{"utility.kl.js", kUtilityHooks}});
  // A hook file that fails to load would show up here, with the backend's output as the
  // explanation.
  ASSERT_EQ(backend.error(), "") << backend.output();
  auto reply = Call(backend.port(), "GET", "/api/utility");
  ASSERT_EQ(reply.status, 200) << reply.body << "\n" << backend.output();
  auto got = reply.Json().as_object();
  EXPECT_EQ(got.at("claims"), 7);
  EXPECT_EQ(got.at("files"), json::parse(R"(["sub/a.txt"])"));
  EXPECT_EQ(got.at("read"), "file text");
  EXPECT_EQ(got.at("removed"), true);
  // The script sends the header as x-token and the peer reads X-Token, so the lookup ignores case.
  // The value is the signed token itself, which must arrive unchanged.
  EXPECT_EQ(got.at("echo"), json::parse(R"({"status": 200, "same": true, "type": "application/json"})"));
  EXPECT_EQ(got.at("form").at("status"), 201) << reply.body;
  // The content type is the one the peer received. Its boundary is picked by the sender, so the
  // script tests only the fixed start.
  EXPECT_EQ(got.at("form").at("multipart"), true) << reply.body;
  EXPECT_EQ(got.at("form").at("title"), "from a hook") << reply.body;
  // "attached" is 8 bytes. The content was stored by the peer and read back, which shows that an
  // uploaded part can be turned into a file for $filesystem. A field with no upload gives an empty
  // list, not an error.
  EXPECT_EQ(got.at("form").at("upload"), json::parse(R"({"name": "doc.txt", "size": 8, "kept": "attached", "none": 0})"))
      << reply.body;
  // The peer sends 33 MiB, which is over the limit on a reply body. The script catches the
  // exception and puts its message here; had the request gone through, this would read "no error".
  EXPECT_NE(std::string(got.at("big").as_string()).find("larger than"), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace orvell::testing
