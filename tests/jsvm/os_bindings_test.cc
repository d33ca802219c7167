// $os and $filepath seen from script, in a temporary directory.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "jsvm/script_fixture.h"

namespace orvell::jsvm {
namespace {

namespace fs = std::filesystem;

// Adds a work directory to the script fixture and publishes its path to scripts as the global W.
// Each test gets its own fixture, so files, globals and top-level const names from one test cannot
// clash with those of another.
class OsBindingsTest : public ScriptFixture {
 protected:
  OsBindingsTest() {
    fs::create_directories(dir_ / "work");
    // Serializing the path as JSON yields a quoted and escaped literal that is also valid
    // JavaScript, so the path can be spliced into the source.
    Eval("globalThis.W = " + boost::json::serialize(boost::json::value((dir_ / "work").string())));
  }
};

// Sizes count bytes, not characters: "héllo" has five letters but takes 6 bytes, as é needs two in
// UTF-8. Truncating to 2 therefore cuts through the é, which is why the script checks the length
// of the result and not its text.
TEST_F(OsBindingsTest, FilesAndDirectories) {
  // The last expression, out, is the completion value that Eval returns. The entries are read
  // before the rename and the removals, so they show both a and bytes.bin, while the later listing
  // shows only bytes.bin.
  auto result = Eval(R"JS(
    const p = $filepath.join(W, "a", "b");
    $os.mkdirAll(p);
    $os.writeFile($filepath.join(p, "x.txt"), "héllo");
    $os.writeFile($filepath.join(W, "bytes.bin"), [0, 255, 10]);
    const st = $os.stat($filepath.join(p, "x.txt"));
    const out = {
      text: toString($os.readFile($filepath.join(p, "x.txt"))),
      bytes: Array.from($os.readFile($filepath.join(W, "bytes.bin"))),
      size: st.size(), isDir: st.isDir(), name: st.name(), dirIsDir: $os.stat(p).isDir(),
      entries: $os.readDir(W).map((e) => [e.name(), e.isDir()]),
    };
    $os.rename($filepath.join(p, "x.txt"), $filepath.join(W, "y.txt"));
    $os.truncate($filepath.join(W, "y.txt"), 2);
    out.truncated = $os.readFile($filepath.join(W, "y.txt")).length;
    $os.remove($filepath.join(W, "y.txt"));
    $os.removeAll($filepath.join(W, "a"));
    out.after = $os.readDir(W).map((e) => e.name());
    out.tmp = typeof $os.tempDir() === "string" && $os.tempDir().length > 0;
    out.cwd = $os.getwd().startsWith("/");
    out;
  )JS");
  EXPECT_EQ(result, J(R"({"text": "héllo", "bytes": [0, 255, 10], "size": 6, "isDir": false, "name": "x.txt",
    "dirIsDir": true, "entries": [["a", true], ["bytes.bin", false]], "truncated": 2, "after": ["bytes.bin"],
    "tmp": true, "cwd": true})"));
  EXPECT_NE(Throws("$os.readFile($filepath.join(W, 'missing'))").find("no such file"), std::string::npos);
  // W was made by the fixture, so a plain mkdir must fail on it, whereas mkdirAll is for paths
  // that may be there in part.
  EXPECT_NE(Throws("$os.mkdir(W)").find("exists"), std::string::npos);
  EXPECT_NE(Throws("$os.remove($filepath.join(W, 'missing'))"), "");
}

// The first command passes $HOME and a semicolon as plain arguments, and echo prints them
// untouched. Shell syntax works only where the script starts sh itself.
TEST_F(OsBindingsTest, CommandsTakeAnArgumentListAndNoShell) {
  // The two streams may arrive in either order, so the combined output is split and sorted before
  // the check. "out\nerr\n" splits into out, err and an empty piece, which sorts first and gives
  // ",err,out". The 4 MiB input for the deaf command is more than a pipe normally buffers, so the
  // writer is still busy when the program exits and has to cope with the closed pipe.
  auto result = Eval(R"JS(
    const echo = $os.cmd("echo", "a b", "$HOME", ";", "c");
    const out = { echo: toString(echo.output()) };
    const pwd = $os.exec("pwd");
    pwd.dir = W;
    out.pwd = toString(pwd.output()).trim() === W;
    const both = $os.cmd("sh", "-c", "echo out; echo err 1>&2");
    out.combined = toString(both.combinedOutput()).split("\n").sort().join(",");
    const cat = $os.cmd("cat");
    cat.stdin = "fed in";
    out.cat = toString(cat.output());
    const env = $os.cmd("sh", "-c", "echo $ONLY");
    env.env = ["ONLY=this"];
    out.env = toString(env.output()).trim();
    try { $os.cmd("sh", "-c", "echo bad 1>&2; exit 3").run(); } catch (e) { out.failed = [e.message, e.stderr]; }
    // A command that leaves its input unread ends normally.
    const deaf = $os.cmd("true");
    deaf.stdin = "x".repeat(4 << 20);
    deaf.run();
    out;
  )JS");
  // A non-zero exit throws an error whose message holds only the status; what the command wrote to
  // its error stream is in the separate stderr property.
  EXPECT_EQ(result, J(R"({"echo": "a b $HOME ; c\n", "pwd": true, "combined": ",err,out", "cat": "fed in",
    "env": "this", "failed": ["exit status 3", "bad\n"]})"));
  EXPECT_NE(Throws("$os.cmd('no-such-program-here').run()").find("no-such-program-here"), std::string::npos);
}

TEST_F(OsBindingsTest, CommandOutputIsBounded) {
  // Asks for 20,000,000 bytes, which is over the limit on captured output. The call has to throw
  // and not hand back a shortened result.
  auto message = Throws("$os.cmd('head', '-c', '20000000', '/dev/zero').output()");
  EXPECT_NE(message.find("exceeds"), std::string::npos) << message;
}

// The file outside really exists and the link to its directory lies inside the root, so a refused
// read cannot be explained by a missing target.
TEST_F(OsBindingsTest, RootsKeepPathsInside) {
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "secret.txt") << "secret";
  fs::create_symlink(dir_ / "outside", dir_ / "work" / "link");
  // A file handle keeps its position: read(4) takes "one " and toString(f) then drains the rest,
  // "two three". Writes append at the handle's position and accept text or byte arrays, so "ab"
  // followed by [99] leaves "abc". The object literal is in parentheses because a brace at the
  // start of a statement would open a block.
  auto result = Eval(R"JS(
    const root = $os.openRoot(W);
    root.mkdir("d");
    root.writeFile("d/f.txt", "one two three");
    const f = root.open("d/f.txt");
    const first = toString(f.read(4));
    const rest = toString(f);
    const w = root.create("new.txt");
    w.write("ab"); w.write([99]);
    ({ first, rest, written: toString(root.readFile("new.txt")),
       inRoot: toString($os.openInRoot(W, "d/f.txt").readAll()),
       listed: root.readDir().map((e) => e.name()), size: root.stat("d/f.txt").size(),
       sub: toString(root.openRoot("d").readFile("f.txt")) })
  )JS");
  // The link is listed by name even though following it is refused.
  EXPECT_EQ(result, J(R"({"first": "one ", "rest": "two three", "written": "abc", "inRoot": "one two three",
    "listed": ["d", "link", "new.txt"], "size": 13, "sub": "one two three"})"));
  // Covers the ways out of a root: a parent step, a symbolic link, an absolute path, the one-call
  // openInRoot form and a write through the link.
  for (const char* escape : {"$os.openRoot(W).readFile('../outside/secret.txt')",
                             "$os.openRoot(W).readFile('link/secret.txt')", "$os.openRoot(W).readFile('/etc/passwd')",
                             "$os.openInRoot(W, 'link/secret.txt').read()", "$os.openRoot(W).writeFile('link/x', 'y')"}) {
    EXPECT_NE(Throws(escape), "") << escape;
  }
  // An exception alone would not prove that the write was stopped before the file was created.
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "x"));
}

TEST_F(OsBindingsTest, WalksInLexicalOrderAndSkips) {
  // The root is visited first, and its path relative to itself is ".", hence "./". Returning
  // skipDir at b leaves out b/y but goes on to c, while skipAll at a/x ends the whole walk, so
  // a/z, b and c never appear. For a root that does not exist the callback still runs, with info
  // undefined and err set; as it returns nothing, walk does not throw.
  auto result = Eval(R"JS(
    for (const p of ["b/y", "a/x", "a/z", "c/w"]) {
      $os.mkdirAll($filepath.dir($filepath.join(W, p)));
      $os.writeFile($filepath.join(W, p), p);
    }
    const seen = [];
    $filepath.walk(W, (path, info, err) => {
      seen.push($filepath.rel(W, path) + (info.isDir() ? "/" : ""));
      if (info.isDir() && info.name() === "b") return $filepath.skipDir;
    });
    const entries = [];
    $filepath.walkDir(W, (path, d) => {
      entries.push($filepath.rel(W, path));
      if (d.name() === "x") return $filepath.skipAll;
    });
    let missing = null;
    $filepath.walk($filepath.join(W, "none"), (path, info, err) => { missing = [info === undefined, !!err]; });
    ({ seen, entries, missing, glob: $filepath.glob($filepath.join(W, "a", "*")).map((p) => $filepath.base(p)) })
  )JS");
  EXPECT_EQ(result, J(R"({"seen": ["./", "a/", "a/x", "a/z", "b/", "c/", "c/w"], "entries": [".", "a", "a/x"],
    "missing": [true, true], "glob": ["x", "z"]})"));
}

TEST_F(OsBindingsTest, PathFunctionsFromScript) {
  // split leaves the slash on the directory part, so the two pieces put together give the input
  // back.
  EXPECT_EQ(Eval(R"JS([$filepath.base("/a/b.js"), $filepath.ext("x.tar.gz"), $filepath.isAbs("a"),
    $filepath.split("a/b"), $filepath.match("*.js", "m.js"), $filepath.clean("a//b/../c"),
    $filepath.splitList("a:b"), $filepath.toSlash("a/b"), $filepath.fromSlash("a/b")])JS"),
            J(R"(["b.js", ".gz", false, ["a/", "b"], true, "a/c", ["a", "b"], "a/b", "a/b"])"));
  EXPECT_NE(Throws("$filepath.rel('/a', 'b')"), "");
  EXPECT_NE(Throws("$filepath.match('[', 'a')"), "");
}

TEST_F(OsBindingsTest, EnvironmentAndArguments) {
  // The interpreter was built in the fixture's constructor, before this call, so both ways of
  // reading must see a variable set later. A variable that is not set reads as an empty string
  // through $os.getenv.
  setenv("ORVELL_JSUTIL_PROBE", "probe-value", 1);
  EXPECT_EQ(Eval("[$os.getenv('ORVELL_JSUTIL_PROBE'), $os.getenv('ORVELL_JSUTIL_NONE'), "
                 "process.env.ORVELL_JSUTIL_PROBE, $os.args.length > 0, process.argv.length > 0]"),
            J(R"(["probe-value", "", "probe-value", true, true])"));
}

}  // namespace
}  // namespace orvell::jsvm
