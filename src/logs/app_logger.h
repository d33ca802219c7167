#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include "base/error.h"
#include "db/db_app.h"
#include "logs/batch_handler.h"
#include "logs/flush_ticker.h"
#include "logs/logger.h"
#include "settings/settings.h"

namespace orvell::logs {

// What the application logger needs of the application.
struct AppLoggerEnv {
  // Where batches are stored (auxiliary.db); must stay valid until Close().
  DbApp* app = nullptr;
  // The live settings (logs retention and minimum level); same lifetime.
  settings::Settings* settings = nullptr;
  // Development mode: every entry is also printed to the console and
  // nothing is filtered by level before it reaches the handler.
  bool is_dev = false;
  // Whether both databases are open; batches found otherwise are dropped.
  std::function<bool()> is_bootstrapped;
  // The flush comes this long after the latest accepted entry.
  std::chrono::milliseconds flush_interval{3000};
  int batch_size = 200;
};

// The application's stored logger: a batch handler whose batches go into
// "_logs" in one transaction each, flushed when full, `flush_interval` after
// the latest entry, and on Shutdown. A full batch is stored by the flush
// thread, so the request that filled it does not wait for the write. Also carries the retention clean-ups
// that the settings reload and the periodic job run.
class AppLogger {
 public:
  static Result<std::unique_ptr<AppLogger>> Start(AppLoggerEnv env);
  ~AppLogger();
  AppLogger(const AppLogger&) = delete;
  AppLogger& operator=(const AppLogger&) = delete;

  Logger logger() const { return Logger(handler_); }
  BatchHandler& handler() { return *handler_; }

  // The level below which nothing reaches the handler: everything in
  // development mode, else the settings' minimum level.
  static int MinLevel(bool is_dev, const settings::Settings* settings);

  // Writes the pending entries now.
  Result<void> WriteAll();
  // Writes the pending entries and stops the periodic flush.
  void Shutdown();
  // Shutdown, then stops using the application: later batches are dropped.
  void Close();

  // After a settings reload: takes the new minimum level, deletes the
  // entries outside the retention (too old or below the minimum level) and,
  // with storing turned off, compacts auxiliary.db. Failures are logged at
  // debug level.
  void ApplySettings(DbApp& app);
  // The periodic clean-up: deletes the entries older than the retention; a
  // failure is logged at warn level.
  void DeleteExpired();

 private:
  struct Core {
    AppLoggerEnv env;
    std::atomic<bool> open{true};
    std::unique_ptr<FlushTicker> ticker;
    std::mutex batches_mu;
    std::deque<std::vector<Log>> batches;  // taken from the handler, not yet stored
    std::condition_variable stored;         // a batch left `batches`
    // The random part of stored ids, seeded once: seeding asks the system
    // (or the processor) for entropy, too dear for every batch.
    std::mutex ids_mu;
    std::mt19937_64 ids{std::random_device{}()};

    // Stores the oldest batch taken, on the calling thread; false when none
    // was waiting.
    bool StoreOldest();
    // Stores the batches taken so far, on the calling thread.
    void StoreTaken();
  };
  AppLogger(std::shared_ptr<Core> core, std::shared_ptr<BatchHandler> handler)
      : core_(std::move(core)), handler_(std::move(handler)) {}

  std::shared_ptr<Core> core_;
  std::shared_ptr<BatchHandler> handler_;
};

}  // namespace orvell::logs
