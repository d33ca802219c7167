/*
 * Writes timestamped log lines and turns a command's result into its exit status.
 */
#include "base/log_line.h"

#include <ctime>
#include <string>

namespace orvell {

void WriteLogLine(std::FILE* out, std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  // The line is put together first and written with one call, which keeps its parts together when
  // several threads log.
  std::string line(stamp, n);
  line.append(message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace orvell

namespace orvell {

int ReportCommandResult(const Result<void>& result) {
  if (result) return 0;
  WriteLogLine(stderr, result.error().message());
  return 1;
}

}  // namespace orvell
