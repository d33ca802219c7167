/*
 * Turns each record into one line of text and writes it to a stream held in a sink. Handle first
 * nests the stored attributes into their groups, then FormatRecord resolves them and flattens the
 * nesting into dotted keys. WithAttrs and WithGroup leave the current handler unchanged and return
 * one with its own copy of the attributes and groups but the same sink, so all handlers derived
 * from one another write under a single lock.
 */
#include "logs/text_handler.h"

#include <ctime>

#include <fmt/format.h>

#include "logs/attr_json.h"
#include "logs/level.h"
#include "types/json_text.h"

namespace orvell::logs {
namespace {

std::string LevelText(int level) {
  switch (level) {
    case kLevelDebug: return "DEBUG";
    case kLevelInfo: return "INFO";
    case kLevelWarn: return "WARN";
    case kLevelError: return "ERROR";
    default: return fmt::format("LEVEL({})", level);
  }
}

// Recurses into objects, extending the key: prefix "req" with {"a":{"b":1}} appends " req.a.b=1".
// An empty object is written as a value, since descending into it would drop its key.
void AppendFlat(std::string& out, const std::string& prefix, const boost::json::value& value) {
  if (value.is_object() && !value.get_object().empty()) {
    for (const auto& member : value.get_object()) {
      AppendFlat(out, prefix + "." + std::string(member.key()), member.value());
    }
    return;
  }
  out += ' ';
  out += prefix;
  out += '=';
  if (value.is_string()) {
    std::string_view text = value.get_string();
    // Text that is empty or holds a blank, quote or equals sign is written as quoted JSON, so the
    // end of the value stays recognisable.
    bool plain = !text.empty() && text.find_first_of(" \t\r\n\"=") == std::string_view::npos;
    out += plain ? std::string(text) : WriteJson(value);
  } else {
    out += WriteJson(value);
  }
}

}  // namespace

TextHandler::TextHandler(std::FILE* out, int min_level)
    : TextHandler(std::make_shared<Sink>(), min_level, {}, {}) {
  sink_->out = out;
}

TextHandler::TextHandler(std::shared_ptr<Sink> sink, int min_level, std::vector<DepthAttr> attrs,
                         std::vector<std::string> groups)
    : sink_(std::move(sink)), min_level_(min_level), attrs_(std::move(attrs)), groups_(std::move(groups)) {}

bool TextHandler::Enabled(const Context&, int level) const { return level >= min_level_; }

std::string TextHandler::FormatRecord(const Record& record) {
  std::string line = LevelText(record.level) + " " + record.message;
  for (const auto& [key, value] : ResolveAttrs(record.attrs)) AppendFlat(line, key, value);
  return line;
}

Result<void> TextHandler::Handle(const Context&, Record record) {
  // From the innermost group outwards: the attributes added at a depth,
  // then what the deeper levels produced, wrapped in that depth's group.
  std::vector<Attr> level_attrs = std::move(record.attrs);
  // With groups {a, b}, x added at depth 1 and y in the record, depth 2 yields b{y}, depth 1
  // yields a{x, b{y}}, and depth 0 adds the ungrouped attributes without wrapping.
  for (size_t depth = groups_.size() + 1; depth-- > 0;) {
    std::vector<Attr> members;
    for (const auto& added : attrs_) {
      if (added.depth == depth) members.push_back(added.attr);
    }
    for (auto& attr : level_attrs) members.push_back(std::move(attr));
    if (depth == 0) {
      level_attrs = std::move(members);
    } else {
      level_attrs = {Group(groups_[depth - 1], std::move(members))};
    }
  }
  record.attrs = std::move(level_attrs);

  std::time_t seconds = std::chrono::system_clock::to_time_t(record.time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp + FormatRecord(record) + "\n";
  // The line is complete before the lock is taken, so only the write and flush are serialised.
  std::lock_guard lock(sink_->mu);
  std::fwrite(line.data(), 1, line.size(), sink_->out);
  std::fflush(sink_->out);
  return {};
}

std::shared_ptr<Handler> TextHandler::WithAttrs(std::vector<Attr> attrs) {
  if (attrs.empty()) return shared_from_this();
  std::vector<DepthAttr> combined = attrs_;
  // The depth is the number of groups open now, so a later WithGroup does not enclose these
  // attributes.
  for (auto& attr : attrs) combined.push_back({groups_.size(), std::move(attr)});
  return std::shared_ptr<TextHandler>(new TextHandler(sink_, min_level_, std::move(combined), groups_));
}

std::shared_ptr<Handler> TextHandler::WithGroup(std::string name) {
  if (name.empty()) return shared_from_this();
  auto groups = groups_;
  groups.push_back(std::move(name));
  return std::shared_ptr<TextHandler>(new TextHandler(sink_, min_level_, attrs_, std::move(groups)));
}

}  // namespace orvell::logs
