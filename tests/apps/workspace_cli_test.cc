// Black-box tests of the workspace-file and workspace-run subcommands, run
// through both programs that offer them.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

namespace fs = std::filesystem;

// Names orvell-backend even when orvell-workspace runs the subcommand; the suite expects the same
// text from both programs.
constexpr const char* kFileUsage =
    "usage: orvell-backend workspace-file "
    "<stat|list|read|write|compare-write|write-regular|write-executable|executable|mkdir|rename-dir|remove-file|"
    "remove-dir|remove-tree> <workspace> <path> [target-or-expected]";

// The program and the words in front of the subcommand's own arguments.
struct Program {
  std::string binary;
};

// Each test runs once per program, and both must behave alike. The workspace ws sits next to a
// folder named outside, which serves as the target for attempts to leave it. File, Ok and Err
// drive the program; Write, Read and Mode look at the disk directly, so a result is never judged
// by the program's own report.
class WorkspaceCliTest : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "ws/src");
    fs::create_directories(dir_ / "outside");
    Write("ws/src/main.txt", "hello\n");
    Write("outside/secret.txt", "secret");
  }
  // Paths are relative to the temporary directory, not to the workspace, so callers spell out ws/
  // or outside/.
  void Write(const std::string& relative, const std::string& content) {
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty string, so tests compare with non-empty
  // content.
  std::string Read(const std::string& relative) {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Examines a link itself instead of its target, and the mask keeps just the nine read, write and
  // execute bits.
  fs::perms Mode(const std::string& relative) { return fs::symlink_status(dir_ / relative).permissions() & fs::perms::all; }
  std::string Ws() const { return (dir_ / "ws").string(); }

  ProcessResult File(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "workspace-file");
    return RunProgram(GetParam().binary, args, input);
  }
  // Runs a file operation that must succeed and returns its standard output.
  std::string Ok(std::vector<std::string> args, const std::string& input = "") {
    auto result = File(args, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Even a successful run must be silent on standard error, so a stray warning fails the test.
    EXPECT_EQ(result.err, "");
    return result.out;
  }
  // Runs a file operation that must fail and returns its logged message.
  std::string Err(std::vector<std::string> args, const std::string& input = "") {
    auto result = File(args, input);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    return LoggedMessage(result);
  }

  TempDir dir_;
};

// A wrong operation name is reported although /nonexistent cannot be opened, so the name is
// checked before the workspace; names are also case-sensitive.
TEST_P(WorkspaceCliTest, ArgumentsAndOperations) {
  EXPECT_EQ(Err({"stat", Ws()}), kFileUsage);
  EXPECT_EQ(Err({"stat", Ws(), "a", "b", "c"}), kFileUsage);
  EXPECT_EQ(Err({"Stat", "/nonexistent", "a"}), "unknown workspace-file operation: Stat");
  // This file really exists, so the error comes from the ".." component and not from a failed
  // lookup.
  EXPECT_EQ(Err({"read", Ws(), "../outside/secret.txt"}), "unsafe workspace path component: ..");
  EXPECT_EQ(Err({"read", Ws(), "/etc/passwd"}), "workspace path must be relative");
}

TEST_P(WorkspaceCliTest, StatAndList) {
  fs::create_symlink("missing-target", dir_ / "ws/dangling");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "ws/out");
  fs::create_directories(dir_ / "ws/empty");
  EXPECT_EQ(Ok({"stat", Ws(), "src/main.txt"}), "file\n");
  EXPECT_EQ(Ok({"stat", Ws(), "src"}), "directory\n");
  // A dangling link is reported as an entry of its own; following it would have given "missing".
  EXPECT_EQ(Ok({"stat", Ws(), "dangling"}), "other\n");
  EXPECT_EQ(Ok({"stat", Ws(), "src/nope.txt"}), "missing\n");
  EXPECT_EQ(Ok({"stat", Ws(), "no/such/dir/x"}), "missing\n");
  // A missing parent, or even a missing workspace, counts as a missing path. A link or a plain
  // file in the place of a parent is an error instead, as the next two checks show.
  EXPECT_EQ(Ok({"stat", (dir_ / "no-workspace").string(), "x"}), "missing\n");
  EXPECT_EQ(Err({"stat", Ws(), "out/secret.txt"}), "open workspace parent out: too many levels of symbolic links");
  EXPECT_EQ(Err({"stat", Ws(), "src/main.txt/x"}), "open workspace parent main.txt: not a directory");

  EXPECT_EQ(Ok({"list", Ws(), "empty"}), "[]\n");
  Write("ws/empty/a<b>&.txt", "12345");
  // The listed size of 3 is the length of the link's target text "abc".
  fs::create_symlink("abc", dir_ / "ws/empty/link");
  // Searched by parts, which leaves the order of the two entries open.
  std::string listed = Ok({"list", Ws(), "empty"});
  EXPECT_NE(listed.find(R"({"name":"a\u003cb\u003e\u0026.txt","type":"file","size":5})"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"({"name":"link","type":"other","size":3})"), std::string::npos) << listed;
  EXPECT_EQ(Err({"list", Ws(), "out"}), "too many levels of symbolic links");
  EXPECT_EQ(Err({"list", Ws(), "src/main.txt"}), "not a directory");
}

TEST_P(WorkspaceCliTest, ReadWriteAndExecutableBits) {
  EXPECT_EQ(Ok({"read", Ws(), "src/main.txt"}), "hello\n");
  // The link stays inside the workspace and leads to a readable file, yet read and write both
  // refuse it.
  fs::create_symlink("main.txt", dir_ / "ws/src/link.txt");
  EXPECT_EQ(Err({"read", Ws(), "src/link.txt"}), "link.txt must be a regular non-symlink file");
  EXPECT_EQ(Err({"write", Ws(), "src/link.txt"}, "x"), "link.txt must be a regular non-symlink file");
  // The refused write must not have replaced the link with a regular file.
  EXPECT_TRUE(fs::is_symlink(dir_ / "ws/src/link.txt"));

  EXPECT_EQ(Ok({"write", Ws(), "src/new.txt"}, "fresh"), "");
  EXPECT_EQ(Read("ws/src/new.txt"), "fresh");
  EXPECT_EQ(Mode("ws/src/new.txt"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Ok({"executable", Ws(), "src/new.txt"}), "false\n");

  EXPECT_EQ(Ok({"write-executable", Ws(), "src/tool.sh"}, "#!/bin/sh\n"), "");
  EXPECT_EQ(Mode("ws/src/tool.sh"), fs::perms::owner_all);
  // A plain write to an existing file keeps its mode, while write-executable and write-regular set
  // it: tool.sh goes from 0700 to 0700 to 0600.
  EXPECT_EQ(Ok({"write", Ws(), "src/tool.sh"}, "#!/bin/sh\necho\n"), "");
  EXPECT_EQ(Mode("ws/src/tool.sh"), fs::perms::owner_all) << "write keeps the execute choice";
  EXPECT_EQ(Ok({"executable", Ws(), "src/tool.sh"}), "true\n");
  EXPECT_EQ(Ok({"write-regular", Ws(), "src/tool.sh"}, "plain"), "");
  EXPECT_EQ(Mode("ws/src/tool.sh"), fs::perms::owner_read | fs::perms::owner_write);

  // A file with a second hard link is replaced, never written in place.
  fs::create_hard_link(dir_ / "ws/src/main.txt", dir_ / "outside/alias.txt");
  // Reading is refused because the same content is also reachable under a name outside the
  // workspace.
  EXPECT_EQ(Err({"read", Ws(), "src/main.txt"}), "main.txt must have exactly one hard link");
  EXPECT_EQ(Ok({"write", Ws(), "src/main.txt"}, "replaced"), "");
  // Two hard links share one file, so writing in place would have changed alias.txt as well. The
  // old content here proves that src/main.txt now names a new file.
  EXPECT_EQ(Read("outside/alias.txt"), "hello\n");
  EXPECT_EQ(Read("ws/src/main.txt"), "replaced");
}

TEST_P(WorkspaceCliTest, ContentLimits) {
  // The largest accepted size, 4 * 1024 * 1024 bytes; adding a single byte makes both write and
  // read fail.
  std::string exact(4194304, 'a');
  EXPECT_EQ(Ok({"write", Ws(), "big.bin"}, exact), "");
  EXPECT_EQ(Ok({"read", Ws(), "big.bin"}).size(), exact.size());
  EXPECT_EQ(Err({"write", Ws(), "too-big.bin"}, exact + "b"), "workspace file exceeds 4194304 bytes");
  EXPECT_FALSE(fs::exists(dir_ / "ws/too-big.bin"));
  // Placed directly on disk, since write would refuse it and read could then not be tested.
  Write("ws/huge.bin", exact + "b");
  EXPECT_EQ(Err({"read", Ws(), "huge.bin"}), "workspace file exceeds 4194304 bytes");
  // Runs after an accepted and a refused write, so neither may leave its temporary file in the
  // directory.
  for (const auto& entry : fs::directory_iterator(dir_ / "ws"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".orvell-write-")) << "temporary left behind";
}

TEST_P(WorkspaceCliTest, CompareWrite) {
  const std::string digest = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";  // "hello\n"
  EXPECT_EQ(Err({"compare-write", Ws(), "src/main.txt"}, "x"), "compare-write needs an expected SHA-256 digest or missing");
  // Only lower-case digests are accepted: the right value in capitals is rejected for its form
  // before any comparison with the file.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(Err({"compare-write", Ws(), "src/main.txt", upper}, "x"),
            "compare-write expected value must be a SHA-256 digest or missing");
  // The word missing demands that the target does not exist, so an existing file counts as
  // changed.
  EXPECT_EQ(Err({"compare-write", Ws(), "src/main.txt", "missing"}, "x"), "workspace file changed before compare-write");
  // Has the form of a digest and therefore passes the format check, then fails because it is not
  // the digest of the file.
  EXPECT_EQ(Err({"compare-write", Ws(), "src/main.txt", std::string(64, '0')}, "x"),
            "workspace file changed before compare-write");
  EXPECT_EQ(Ok({"compare-write", Ws(), "src/main.txt", digest}, "second"), "");
  EXPECT_EQ(Read("ws/src/main.txt"), "second");
  EXPECT_EQ(Ok({"compare-write", Ws(), "src/created.txt", "missing"}, "made"), "");
  EXPECT_EQ(Read("ws/src/created.txt"), "made");
  // A second name left on the new file would make the count 2, and read refuses such files.
  EXPECT_EQ(fs::hard_link_count(dir_ / "ws/src/created.txt"), 1u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "ws/src")) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted first. The exact list also
  // rules out a forgotten temporary file.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"created.txt", "main.txt"}));
}

TEST_P(WorkspaceCliTest, DirectoriesAndRemoval) {
  EXPECT_EQ(Ok({"mkdir", Ws(), "src/lib"}), "");
  EXPECT_TRUE(fs::is_directory(dir_ / "ws/src/lib"));
  EXPECT_EQ(Mode("ws/src/lib"), fs::perms::owner_all);
  // Repeating mkdir on an existing directory succeeds, but a file of that name is an error, and so
  // is a missing parent, since parents are not created.
  EXPECT_EQ(Ok({"mkdir", Ws(), "src/lib"}), "");
  EXPECT_EQ(Err({"mkdir", Ws(), "src/main.txt"}), "workspace directory must be a real non-symlink directory");
  EXPECT_EQ(Err({"mkdir", Ws(), "a/b"}), "open workspace parent a: no such file or directory");

  EXPECT_EQ(Err({"rename-dir", Ws(), "src/lib"}), "rename-dir needs a target path");
  // Neither path exists, yet the complaint is about the parents, so this check comes before any
  // lookup.
  EXPECT_EQ(Err({"rename-dir", Ws(), "a/b", "c/d"}), "rename-dir source and target must share a parent");
  EXPECT_EQ(Err({"rename-dir", Ws(), "src/main.txt", "src/x"}), "rename-dir source must be a real directory");
  // Source and target are the same directory here, and even that counts as an existing target.
  EXPECT_EQ(Err({"rename-dir", Ws(), "src/lib", "src/lib"}), "rename-dir target already exists");
  EXPECT_EQ(Ok({"rename-dir", Ws(), "src/lib", "src/pkg"}), "");
  EXPECT_TRUE(fs::is_directory(dir_ / "ws/src/pkg"));

  // The link leads to a real directory, but removal judges the link itself, so neither remove-dir
  // nor remove-file takes it.
  fs::create_symlink("pkg", dir_ / "ws/src/pkg-link");
  EXPECT_EQ(Err({"remove-dir", Ws(), "src/pkg-link"}), "workspace removal target has the wrong type");
  EXPECT_EQ(Err({"remove-file", Ws(), "src/pkg-link"}), "workspace removal target has the wrong type");
  EXPECT_EQ(Err({"remove-file", Ws(), "src/pkg"}), "workspace removal target has the wrong type");
  // A missing file counts as already removed, and remove-tree treats a missing directory the same
  // way at the end of this test.
  EXPECT_EQ(Ok({"remove-file", Ws(), "src/none"}), "");
  Write("ws/src/pkg/file", "x");
  EXPECT_EQ(Err({"remove-dir", Ws(), "src/pkg"}), "directory not empty");
  EXPECT_EQ(Ok({"remove-file", Ws(), "src/pkg/file"}), "");
  EXPECT_EQ(Ok({"remove-dir", Ws(), "src/pkg"}), "");

  fs::create_directories(dir_ / "ws/tree/a/b");
  // The tree contains a link to the outside folder. Removing the tree must delete the link alone,
  // which the content of secret.txt confirms afterwards.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "ws/tree/a/escape");
  EXPECT_EQ(Ok({"remove-tree", Ws(), "tree"}), "");
  EXPECT_FALSE(fs::exists(dir_ / "ws/tree"));
  EXPECT_EQ(Read("outside/secret.txt"), "secret");
  EXPECT_EQ(Ok({"remove-tree", Ws(), "tree"}), "");
}

// Covers what the started command gets from workspace-run, namely its directory, arguments and
// exit code, and then the cases in which no command is started.
TEST_P(WorkspaceCliTest, RunStartsTheCommandInAConfinedDirectory) {
  auto run = [&](std::vector<std::string> args, ProcessOptions options = {}) {
    args.insert(args.begin(), "workspace-run");
    return RunProgram(GetParam().binary, args, "", options);
  };
  auto usage = run({Ws(), "src"});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(LoggedMessage(usage), "usage: orvell-backend workspace-run <workspace> <directory> <command> [args...]");

  // For sh -c the words after the script become $0 and $1, so "zero one" shows that arguments
  // arrive in order. The exit code 3 must come back unchanged.
  auto pwd = run({Ws(), "src", "sh", "-c", "pwd; echo \"$0 $1\"; exit 3", "zero", "one"});
  EXPECT_EQ(pwd.exit_code, 3);
  // Resolved with canonical because pwd may print the real path when the temporary directory is
  // itself reached through a link.
  EXPECT_EQ(pwd.out, fs::canonical(dir_ / "ws/src").string() + "\nzero one\n");

  Write("ws/src/build.sh", "#!/bin/sh\necho built \"$@\"\n");
  fs::permissions(dir_ / "ws/src/build.sh", fs::perms::owner_all);
  // The leading ./ refers to the chosen directory src, where build.sh was just written, and not to
  // the caller's directory.
  auto relative = run({Ws(), "src", "./build.sh", "x"});
  EXPECT_EQ(relative.exit_code, 0) << relative.err;
  EXPECT_EQ(relative.out, "built x\n");

  // A lone dot is refused like other unsafe components, so the workspace root cannot be given as
  // the directory this way.
  auto root = run({Ws(), ".", "true"});
  EXPECT_EQ(LoggedMessage(root), "unsafe workspace path component: .");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "ws/out");
  auto link = run({Ws(), "out", "true"});
  EXPECT_EQ(link.exit_code, 1);
  EXPECT_EQ(LoggedMessage(link), "too many levels of symbolic links");
  auto unknown = run({Ws(), "src", "no-such-command-xyz"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(LoggedMessage(unknown), "exec: \"no-such-command-xyz\": executable file not found in $PATH");
  auto missing = run({Ws(), "src", "./nope.sh"});
  EXPECT_EQ(LoggedMessage(missing), "exec: \"./nope.sh\": stat ./nope.sh: no such file or directory");

  // A match found only through a relative PATH entry is refused.
  ProcessOptions relative_path;
  // The dot entry would match build.sh in src, which exists and is executable, so the error below
  // is a refusal and not a failed search.
  relative_path.env = {"PATH=.:/nonexistent"};
  auto dot = run({Ws(), "src", "build.sh"}, relative_path);
  EXPECT_EQ(LoggedMessage(dot), "exec: \"build.sh\": cannot run executable found relative to current directory");
}

// Supplies readable suffixes for the test names, because the hyphen in the program names is not
// allowed there.
INSTANTIATE_TEST_SUITE_P(Programs, WorkspaceCliTest,
                         ::testing::Values(Program{"orvell-backend"}, Program{"orvell-workspace"}),
                         [](const auto& info) { return info.param.binary == "orvell-backend" ? "Backend" : "Workspace"; });

// Checks the words that orvell-workspace handles before a subcommand takes over. It does not offer
// hook-file, which belongs to orvell-backend, and it matches command names case-sensitively.
TEST(WorkspaceToolEntryTest, ReportsItsOwnUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "usage: orvell-workspace <workspace-file|workspace-run> ..."},
      {{"hook-file"}, "unknown orvell-workspace command: hook-file"},
      {{"Workspace-file"}, "unknown orvell-workspace command: Workspace-file"},
  };
  for (const auto& c : cases) {
    auto result = RunProgram("orvell-workspace", c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(LoggedMessage(result), c.message);
  }
}

}  // namespace
}  // namespace orvell::testing
