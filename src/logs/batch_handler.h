#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "logs/handler.h"
#include "logs/pending_log.h"
#include "tools/context.h"

namespace orvell::logs {

struct BatchOptions {
  // Stores one batch; required. Runs outside the handler's lock, on the
  // task that filled the batch or that called WriteAll.
  std::function<Result<void>(const Context& context, std::vector<Log> logs)> write_func;
  // Decides whether an entry is kept; may adjust it. Optional.
  std::function<bool(const Context& context, Log& log)> before_add_func;
  // The current minimum level; info when not given.
  std::function<int()> level;
  // Entries per batch; 100 when 0 or less.
  int batch_size = 0;
};

// A handler that turns each record into a pending entry and hands the
// entries to the write function in batches: as soon as a batch is full, or
// whenever WriteAll is called. Handlers derived with WithAttrs/WithGroup
// share the root's lock, options and pending list.
class BatchHandler final : public Handler, public std::enable_shared_from_this<BatchHandler> {
 public:
  // Fails with "options.WriteFunc must be set" when there is no write function.
  static Result<std::shared_ptr<BatchHandler>> Create(BatchOptions options);

  bool Enabled(const Context& context, int level) const override;
  Result<void> Handle(const Context& context, Record record) override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) override;
  std::shared_ptr<Handler> WithGroup(std::string name) override;

  // Replaces the minimum level for this handler and every handler of its family.
  void SetLevel(int level);
  // Hands every pending entry to the write function; success when none are pending.
  Result<void> WriteAll(const Context& context = {});
  // The number of pending entries.
  size_t Pending() const;

 private:
  struct Shared {
    mutable std::mutex mu;
    BatchOptions options;
    std::vector<Log> logs;  // only the root's family list; filled by the root
  };
  struct Passkey {};

 public:
  BatchHandler(Passkey, std::shared_ptr<Shared> shared, std::shared_ptr<BatchHandler> parent, std::string group,
               std::vector<Attr> attrs)
      : shared_(std::move(shared)), parent_(std::move(parent)), group_(std::move(group)), attrs_(std::move(attrs)) {}

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<BatchHandler> parent_;
  // A derived handler has either a group or attributes, never both. Both
  // are fixed at construction, so reading them needs no lock.
  std::string group_;
  std::vector<Attr> attrs_;
};

}  // namespace orvell::logs
