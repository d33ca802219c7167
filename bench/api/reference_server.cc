// The reference the record API is measured against: the same four requests
// (list sorted, list filtered, view, create) answered straight from SQLite's
// C API over Beast, with no rules, hooks or field handling.
//   orvell-api-reference-server DATA_DB
// Prints "listening on PORT" once it accepts connections.

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/json.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// One connection and its prepared statements per server thread.
struct Db {
  sqlite3* db = nullptr;
  sqlite3_stmt* list_sorted = nullptr;
  sqlite3_stmt* list_filtered = nullptr;
  sqlite3_stmt* view = nullptr;
  sqlite3_stmt* create = nullptr;

  explicit Db(const std::string& path) {
    // NOMUTEX drops SQLite's own locking on the connection, so a Db must stay on the one thread
    // that made it. Serve keeps to this with a thread_local.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Threads write through separate connections, so the busy timeout makes one wait up to 10
    // seconds for another's lock instead of failing at once.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=10000;", nullptr,
                 nullptr, nullptr);
    const char* columns = "id, title, body, views, published, created";
    Prepare(&list_sorted, std::string("SELECT ") + columns + " FROM posts ORDER BY created DESC LIMIT 30");
    Prepare(&list_filtered, std::string("SELECT ") + columns +
                                " FROM posts WHERE views > 500 AND title LIKE '%lorem%' ORDER BY created DESC LIMIT 30");
    Prepare(&view, std::string("SELECT ") + columns + " FROM posts WHERE id = ?");
    // RETURNING yields the stored row in the order Row reads it, so a create needs no second query
    // for the generated timestamps.
    Prepare(&create, "INSERT INTO posts (id, title, body, views, published, created, updated) "
                     "VALUES (?, ?, ?, ?, ?, strftime('%Y-%m-%d %H:%M:%fZ'), strftime('%Y-%m-%d %H:%M:%fZ')) "
                     "RETURNING id, title, body, views, published, created");
  }
  void Prepare(sqlite3_stmt** stmt, const std::string& sql) {
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
  }
};

// Reads columns by position, so each statement passed here must select id, title, body, views,
// published, created in that order. Text is copied into strings because SQLite's pointers stop
// being valid at the next step or reset.
boost::json::object Row(sqlite3_stmt* stmt) {
  auto text = [stmt](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))); };
  return {{"id", text(0)},
          {"title", text(1)},
          {"body", text(2)},
          {"views", sqlite3_column_double(stmt, 3)},
          {"published", sqlite3_column_int(stmt, 4) != 0},
          {"created", text(5)}};
}

// Steps the statement to its end and resets it for the next request. The page and perPage values
// are constants that match the LIMIT 30 in both list statements.
std::string List(sqlite3_stmt* stmt) {
  boost::json::array items;
  while (sqlite3_step(stmt) == SQLITE_ROW) items.emplace_back(Row(stmt));
  sqlite3_reset(stmt);
  return boost::json::serialize(boost::json::object{{"items", std::move(items)}, {"page", 1}, {"perPage", 30}});
}

std::string RandomId() {
  // One generator per thread, seeded on first use, so threads share no state and need no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(15, 'a');
  // The 36 matches the alphabet, 26 letters and 10 digits; changing one means changing the other.
  for (auto& c : id) c = kAlphabet[random() % 36];
  return id;
}

http::response<http::string_body> Handle(Db& db, const http::request<http::string_body>& request) {
  http::response<http::string_body> response{http::status::ok, request.version()};
  response.set(http::field::content_type, "application/json");
  std::string target(request.target());
  std::string prefix = "/api/collections/posts/records";
  // This test has to come before the plain "?" one, which would also match a target starting with
  // "?filter". Only the start of the query string chooses the statement; the filter text itself is
  // not read, as the SQL is fixed.
  if (request.method() == http::verb::get && target.rfind(prefix + "?filter", 0) == 0) {
    response.body() = List(db.list_filtered);
  } else if (request.method() == http::verb::get && target.rfind(prefix + "?", 0) == 0) {
    response.body() = List(db.list_sorted);
  } else if (request.method() == http::verb::get && target.rfind(prefix + "/", 0) == 0) {
    std::string id = target.substr(prefix.size() + 1);
    sqlite3_bind_text(db.view, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(db.view) == SQLITE_ROW) {
      response.body() = boost::json::serialize(Row(db.view));
    } else {
      response.result(http::status::not_found);
      response.body() = "{}";
    }
    sqlite3_reset(db.view);
  } else if (request.method() == http::verb::post && target == prefix) {
    auto data = boost::json::parse(request.body()).as_object();
    std::string id = RandomId();
    std::string title(data["title"].as_string());
    std::string body(data["body"].as_string());
    sqlite3_bind_text(db.create, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(db.create, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(db.create, 3, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(db.create, 4, data["views"].to_number<double>());
    sqlite3_bind_int(db.create, 5, data["published"].as_bool() ? 1 : 0);
    if (sqlite3_step(db.create) == SQLITE_ROW) {
      response.body() = boost::json::serialize(Row(db.create));
    } else {
      response.result(http::status::bad_request);
      // The error text is taken before the reset below, while it still describes the failed step.
      response.body() = std::string("{\"message\":\"") + sqlite3_errmsg(db.db) + "\"}";
    }
    // Ends the insert and frees the statement for the next create; a statement that has been
    // stepped cannot take new bindings until it is reset.
    sqlite3_reset(db.create);
  } else {
    response.result(http::status::not_found);
    response.body() = "{}";
  }
  response.keep_alive(request.keep_alive());
  // Sets Content-Length from the body, so it must run after the body is filled in.
  response.prepare_payload();
  return response;
}

// One connection served by one thread, blocking: enough for a reference.
void Serve(tcp::socket socket, const std::string& db_path) {
  // Opened when a thread serves its first request loop, so preparing the statements is not
  // repeated for later requests on the same connection.
  thread_local Db db(db_path);
  // Kept outside the loop because a read may take in bytes of the following request, which the
  // next round must find here.
  beast::flat_buffer buffer;
  beast::error_code ec;
  while (true) {
    http::request<http::string_body> request;
    http::read(socket, buffer, request, ec);
    // A client closing the connection also arrives as an error, so this is the normal way out as
    // well.
    if (ec) return;
    auto response = Handle(db, request);
    http::write(socket, response, ec);
    if (ec || !response.keep_alive()) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvell-api-reference-server DATA_DB\n");
    return 1;
  }
  const std::string db_path = argv[1];
  asio::io_context io;
  // Port 0 lets the system choose a free port. The constructor already binds and listens, so the
  // port printed next can be connected to.
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("listening on %d\n", acceptor.local_endpoint().port());
  // Output to a pipe is buffered, so without the flush a waiting script would not see the port.
  std::fflush(stdout);
  while (true) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    // The detached threads refer to db_path in this frame, which holds because the accept loop
    // never returns.
    std::thread(Serve, std::move(socket), std::cref(db_path)).detach();
  }
}
