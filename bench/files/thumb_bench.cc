// Thumbnail generation speed and memory: stores the image file given as the
// first argument in a local storage folder and makes `rounds` thumbnails of
// it (each under a new key, as a first request would), then prints the
// median and worst time and the process's peak RSS.
// Usage: orvell-thumb-bench IMAGE [SIZE] [ROUNDS]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filesystem/system.h"
#include "filesystem/thumbnail.h"

namespace {

long PeakRssKb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvell;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [SIZE] [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::string size = argc > 2 ? argv[2] : "100x100";
  int rounds = argc > 3 ? std::atoi(argv[3]) : 10;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();

  auto dir = std::filesystem::temp_directory_path() / ("orvell-thumb-bench-" + std::to_string(::getpid()));
  auto system = filesystem::System::NewLocal(dir.string());
  if (!system || !(*system)->Upload(content.str(), "c/r/original.jpg") || !filesystem::InitImageLibrary()) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }
  content.str("");
  long before = PeakRssKb();
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto started = std::chrono::steady_clock::now();
    auto made = filesystem::CreateThumb(**system, "c/r/original.jpg",
                                        "c/r/thumbs_original.jpg/" + std::to_string(i) + "_" + size + ".jpg", size);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!made) {
      std::fprintf(stderr, "thumbnail failed: %s\n", made.error().message().c_str());
      return 1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  std::printf("thumbnail %s: median %.1f ms, worst %.1f ms over %d rounds\n", size.c_str(), times[times.size() / 2],
              times.back(), rounds);
  std::printf("peak RSS: %ld kB (%ld kB before the first thumbnail)\n", PeakRssKb(), before);
  std::filesystem::remove_all(dir);
  return 0;
}
