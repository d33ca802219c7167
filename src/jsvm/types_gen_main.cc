// Build step: writes the source unit that holds the generated "types.d.ts"
// of the script interface as data, with the time of generation as its
// version mark.

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "jsvm/types_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cc\n", argv[0]);
    return 2;
  }
  std::string content = orvell::jsvm::GenerateTypesFile(static_cast<int64_t>(std::time(nullptr)));
  std::string delimiter = "types";
  for (int i = 0; content.find(")" + delimiter + "\"") != std::string::npos; ++i) {
    delimiter = "types" + std::to_string(i);
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Generated at build time by orvell-types-gen.\n#include <string_view>\n\n"
      << "namespace orvell::jsvm {\n\nstd::string_view TypesFileContent() {\n  return R\"" << delimiter << "("
      << content << ")" << delimiter << "\";\n}\n\n}  // namespace orvell::jsvm\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
