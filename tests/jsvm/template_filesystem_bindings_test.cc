// $template and $filesystem seen from script.

#include <filesystem>
#include <fstream>

#include "jsvm/script_fixture.h"

namespace orvell::jsvm {
namespace {

namespace fs = std::filesystem;

// Writes two template files, where page.html includes item.html by its file name and hands it the
// item value. The fixture's directory is published to scripts as the global D.
class TemplateFilesystemTest : public ScriptFixture {
 protected:
  TemplateFilesystemTest() {
    fs::create_directories(dir_ / "views");
    std::ofstream(dir_ / "views" / "page.html") << R"(<h1>{{ .title }}</h1>{{ template "item.html" .item }})";
    std::ofstream(dir_ / "views" / "item.html") << "<p>{{ .name }}</p>";
    Eval("globalThis.D = " + boost::json::serialize(boost::json::value(dir_.path().string())));
  }
};

// loadString escapes values for HTML, while loadTextString leaves them as they are. Only inserted
// values are escaped, not the markup of the template itself, so the h1 and p tags of the page come
// out intact. A missing key renders as nothing, and a list as its JSON text, giving "3||[1]".
TEST_F(TemplateFilesystemTest, TemplatesRenderAndEscape) {
  struct Case {
    const char* script;
    const char* want;
  } cases[] = {
      {"$template.loadString('Hi {{ .name }}!').render({ name: '<b>&</b>' })", "Hi &lt;b&gt;&amp;&lt;/b&gt;!"},
      {"$template.loadTextString('Hi {{ .name }}!').render({ name: '<b>' })", "Hi <b>!"},
      {"$template.loadString('{{.a.b}}|{{ .missing }}|{{ .list }}').render({ a: { b: 3 }, list: [1] })", "3||[1]"},
      {"$template.loadFiles(D + '/views/page.html', D + '/views/item.html').render({ title: 'T', item: { name: "
       "'\"q\"' } })",
       "<h1>T</h1><p>&#34;q&#34;</p>"},
      {"$template.loadString('{{ . }}').render('x')", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
  // Each script loads and renders in one expression, so the check holds whether the error comes
  // from parsing or from rendering.
  for (const char* bad : {"$template.loadString('{{ .a').render({})", "$template.loadString('{{ call x }}').render({})",
                          "$template.loadFiles(D + '/views/none.html').render({})",
                          "$template.loadString('{{ template \"0\" . }}').render({})"}) {
    EXPECT_NE(Throws(bad), "") << bad;
  }
}

TEST_F(TemplateFilesystemTest, FilesAndLocalStorage) {
  std::ofstream(dir_ / "note.txt") << "note body";
  // A file made from a path gets a storage name of the form note_, ten random characters and .txt,
  // while originalName keeps note.txt. The upload key has to be built from the generated name, and
  // the script reads the file back under the same key. The exists and list results are taken
  // before the delete, so they still count both uploads.
  auto result = Eval(R"JS(
    const fromPath = $filesystem.fileFromPath(D + "/note.txt");
    const fromBytes = $filesystem.fileFromBytes("abc", "letters.txt");
    const store = $filesystem.local(D + "/store");
    store.uploadFile(fromPath, "a/" + fromPath.name);
    store.upload([104, 105], "a/hi.txt");
    const out = {
      pathName: fromPath.originalName, pathSize: fromPath.size, nameShape: /^note_\w{10}\.txt$/.test(fromPath.name),
      bytesName: fromBytes.originalName, bytesSize: fromBytes.size,
      stored: toString(store.read("a/" + fromPath.name)), hi: toString(store.read("a/hi.txt")),
      exists: [store.exists("a/hi.txt"), store.exists("a/none")],
      listed: store.list("a/").length,
    };
    store.delete("a/hi.txt");
    out.afterDelete = store.exists("a/hi.txt");
    out;
  )JS");
  // "note body" is 9 bytes and "abc" is 3. The bytes 104 and 105 read back as "hi".
  EXPECT_EQ(result, J(R"({"pathName": "note.txt", "pathSize": 9, "nameShape": true, "bytesName": "letters.txt",
    "bytesSize": 3, "stored": "note body", "hi": "hi", "exists": [true, false], "listed": 2, "afterDelete": false})"));
  EXPECT_NE(Throws("$filesystem.fileFromPath(D + '/none')"), "");
  // The message has to name S3, so that a script author can tell which storage the failed call was
  // for.
  EXPECT_NE(Throws("$filesystem.s3()").find("S3"), std::string::npos);
  // The scheme is not HTTP and the address is the local machine, so the call has to fail without
  // reaching an outside host.
  EXPECT_NE(Throws("$filesystem.fileFromURL('ftp://127.0.0.1:1/x', 1)"), "");
}

}  // namespace
}  // namespace orvell::jsvm
