#include "logs/batch_handler.h"

#include "logs/attr_json.h"
#include "logs/level.h"

namespace orvell::logs {

Result<std::shared_ptr<BatchHandler>> BatchHandler::Create(BatchOptions options) {
  if (!options.write_func) return Fail("options.WriteFunc must be set");
  if (options.batch_size <= 0) options.batch_size = 100;
  auto shared = std::make_shared<Shared>();
  shared->logs.reserve(static_cast<size_t>(options.batch_size));
  shared->options = std::move(options);
  return std::make_shared<BatchHandler>(Passkey{}, std::move(shared), nullptr, std::string(), std::vector<Attr>());
}

bool BatchHandler::Enabled(const Context&, int level) const {
  std::lock_guard lock(shared_->mu);
  int minimum = shared_->options.level ? shared_->options.level() : kLevelInfo;
  return level >= minimum;
}

std::shared_ptr<Handler> BatchHandler::WithAttrs(std::vector<Attr> attrs) {
  if (attrs.empty()) return shared_from_this();
  return std::make_shared<BatchHandler>(Passkey{}, shared_, shared_from_this(), std::string(), std::move(attrs));
}

std::shared_ptr<Handler> BatchHandler::WithGroup(std::string name) {
  if (name.empty()) return shared_from_this();
  return std::make_shared<BatchHandler>(Passkey{}, shared_, shared_from_this(), std::move(name), std::vector<Attr>());
}

void BatchHandler::SetLevel(int level) {
  std::lock_guard lock(shared_->mu);
  shared_->options.level = [level] { return level; };
}

Result<void> BatchHandler::Handle(const Context& context, Record record) {
  if (!group_.empty()) {
    // The handler's own attributes first, so that inside the group the
    // record's attribute wins for the same key.
    std::vector<Attr> members = attrs_;
    for (auto& attr : record.attrs) members.push_back(std::move(attr));
    record.attrs.clear();
    record.attrs.push_back(Group(group_, std::move(members)));
  } else if (!attrs_.empty()) {
    // After the record's own, so that the handler's attribute wins.
    record.attrs.insert(record.attrs.end(), attrs_.begin(), attrs_.end());
  }
  if (parent_) return parent_->Handle(context, std::move(record));

  Log log;
  log.time = record.time;
  log.level = record.level;
  log.message = std::move(record.message);
  log.data.entries = ResolveAttrs(record.attrs);

  // Set at creation and never changed, unlike the level: read without the lock.
  const auto& before_add = shared_->options.before_add_func;
  if (before_add && !before_add(context, log)) return {};

  bool full = false;
  {
    std::lock_guard lock(shared_->mu);
    shared_->logs.push_back(std::move(log));
    full = shared_->logs.size() >= static_cast<size_t>(shared_->options.batch_size);
  }
  if (full) return WriteAll(context);
  return {};
}

Result<void> BatchHandler::WriteAll(const Context& context) {
  std::vector<Log> batch;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->logs.empty()) return {};
    batch.reserve(shared_->logs.size());
    for (auto& log : shared_->logs) batch.push_back(std::move(log));
    shared_->logs.clear();  // keeps its storage for the next batch
  }
  // Set at creation and never changed: called without the lock.
  return shared_->options.write_func(context, std::move(batch));
}

size_t BatchHandler::Pending() const {
  std::lock_guard lock(shared_->mu);
  return shared_->logs.size();
}

}  // namespace orvell::logs
