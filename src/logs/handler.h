#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "logs/record.h"
#include "tools/context.h"

namespace orvell::logs {

// Receives the records of a Logger. The logger asks Enabled before it builds
// a record and calls Handle only for enabled levels. Handlers are shared by
// every logger derived from the same root and must be safe for concurrent
// use.
class Handler {
 public:
  virtual ~Handler() = default;

  virtual bool Enabled(const Context& context, int level) const = 0;
  virtual Result<void> Handle(const Context& context, Record record) = 0;
  // A handler that adds `attrs` to every record; this handler itself when
  // the list is empty.
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) = 0;
  // A handler that nests every record's attributes in the group `name`;
  // this handler itself when the name is empty.
  virtual std::shared_ptr<Handler> WithGroup(std::string name) = 0;
};

}  // namespace orvell::logs
