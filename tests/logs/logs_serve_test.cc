// Black-box: the real server on a loopback port stores a request's activity
// log in auxiliary.db within the batch window, and on shutdown.

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

using namespace std::chrono_literals;

// `orvell-backend serve` on a free loopback port with `data_dir`.
ServerProcess ServeProcess(const std::filesystem::path& data_dir) {
  return ServerProcess({std::string(ORVELL_BIN_DIR) + "/orvell-backend", "--dir", data_dir.string(), "serve",
                        "--http", "127.0.0.1:0"});
}

std::string Get(int port, const std::string& path) {
  return RawHttpExchange(
      port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: serve-test\r\nConnection: close\r\n\r\n");
}

// The number of "_logs" rows matching `where` in the auxiliary database, or
// -1 when it cannot be read yet.
int64_t CountLogs(const std::filesystem::path& aux_db, const std::string& where) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(aux_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  sqlite3_busy_timeout(db, 2000);
  int64_t count = -1;
  sqlite3_stmt* stmt = nullptr;
  std::string sql = "SELECT count(*) FROM _logs WHERE " + where;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    count = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

TEST(LogsServeTest, RequestLogReachesTheLogsTableWithinTheBatchWindow) {
  TempDir dir;
  auto server = ServeProcess(dir / "kl_data");
  ASSERT_NE(server.port(), 0) << server.output();
  auto aux = dir / "kl_data" / "auxiliary.db";

  std::string health = Get(server.port(), "/api/health");
  ASSERT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
  const std::string where =
      "message = 'GET /api/health' AND level = 0 AND json_extract(data, '$.status') = 200 AND "
      "json_extract(data, '$.userAgent') = 'serve-test' AND json_extract(data, '$.type') = 'request'";
  // The batch is written about 3 seconds after the latest entry.
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (CountLogs(aux, where) != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  EXPECT_EQ(CountLogs(aux, where), 1) << server.output();

  // A failed request is logged at error level; the shutdown stores it
  // without waiting for the batch window.
  std::string missing = Get(server.port(), "/api/missing-route");
  ASSERT_TRUE(missing.starts_with("HTTP/1.1 404")) << missing;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.output();
  EXPECT_EQ(CountLogs(aux, "message = 'GET /api/missing-route' AND level = 8 AND "
                           "json_extract(data, '$.status') = 404"),
            1);
}

}  // namespace
}  // namespace orvell::testing
