// The natives behind event members (slots) and the application proxy's
// operations beyond the core ones: records and collections saved, deleted
// and validated, record lookups, transactions, raw queries, the store, the
// logger, settings and mail.

#include "jsvm/bindings_app.h"
#include "jsvm/bindings_apis.h"

#include <boost/json/serialize.hpp>

#include <any>

#include "core/app_transaction.h"
#include "db/errors.h"
#include "db/persistence.h"
#include "db/row_view.h"
#include "filesystem/system.h"
#include "jsvm/message_json.h"
#include "jsvm/native_args.h"
#include "mail/mailer.h"
#include "records/record_query.h"
#include "records/record_rules.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

using args::Text;
using args::Thrown;

// A script value bound as a query parameter: numbers, texts and null as
// they are, booleans as 1 or 0, lists and objects as their JSON text.
DbValue ToDbValue(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return nullptr;
    case json::kind::bool_:
      return static_cast<int64_t>(value.as_bool() ? 1 : 0);
    case json::kind::int64:
      return value.as_int64();
    case json::kind::uint64:
      return static_cast<int64_t>(value.as_uint64());
    case json::kind::double_:
      return value.as_double();
    case json::kind::string:
      return std::string(value.as_string());
    default:
      return json::serialize(value);
  }
}

json::value FromDbValue(const DbValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* s = std::get_if<std::string>(&value)) return json::value(*s);
  if (const auto* b = std::get_if<Blob>(&value)) return json::value(b->bytes);
  return nullptr;
}

Result<Params> ToParams(const json::value& value) {
  Params params;
  if (value.is_null()) return params;
  if (!value.is_object()) return Fail("query parameters must be an object of names and values");
  for (const auto& [name, item] : value.as_object()) params.push_back(Param{std::string(name), ToDbValue(item)});
  return params;
}

// The conditions and parameters of $expr values ({sql, params}).
Result<std::pair<std::vector<std::string>, Params>> ToConditions(const json::value& value) {
  std::pair<std::vector<std::string>, Params> out;
  if (value.is_null()) return out;
  if (!value.is_array()) return Fail("expressions must be a list");
  for (const auto& item : value.as_array()) {
    const auto* object = item.if_object();
    const auto* sql = object ? object->if_contains("sql") : nullptr;
    if (!sql || !sql->is_string()) return Fail("an expression must come from $expr");
    if (sql->as_string().empty()) continue;
    out.first.emplace_back(sql->as_string());
    auto params = ToParams(object->contains("params") ? object->at("params") : json::value());
    if (!params) return std::unexpected(params.error());
    for (auto& param : *params) out.second.push_back(std::move(param));
  }
  return out;
}

json::value Keep(RunContext& run, const RecordPtr& record) {
  if (!record) return nullptr;
  run.owned.push_back(record);
  return run.AddRecord(record.get());
}

json::value KeepAll(RunContext& run, const std::vector<RecordPtr>& records) {
  json::array out;
  for (const auto& record : records) out.push_back(Keep(run, record));
  return out;
}

// A collection from its JSON form: the stored one (by id, else by name)
// with the JSON read over a copy of it, or a new one.
Result<std::shared_ptr<collections::Collection>> CollectionFromJson(App& app, const json::value& value) {
  if (!value.is_object()) return Fail("a collection must be an object");
  const auto& object = value.as_object();
  std::string id, name, type;
  for (auto [key, target] : {std::pair{"id", &id}, std::pair{"name", &name}, std::pair{"type", &type}}) {
    if (const auto* member = object.if_contains(key); member && member->is_string()) *target = member->as_string();
  }
  std::shared_ptr<collections::Collection> collection;
  if (!id.empty()) {
    if (auto found = app.FindCollectionByNameOrId(id)) collection = std::make_shared<collections::Collection>(**found);
  }
  if (!collection) collection = std::make_shared<collections::Collection>(collections::NewCollection(type, name, id));
  if (auto read = collection->UnmarshalJson(value); !read) return Fail(read.error().Wrap("invalid collection data"));
  return collection;
}

}  // namespace

void InstallAppBindings(Runtime& runtime, ScriptVm& vm) {
  ScriptVm* self = &vm;
  Runtime* rt = &runtime;
  auto& engine = vm.engine();
  InstallApisBindings(runtime, vm);

  auto slot_of = [self](const json::array& args) -> ScriptResult<EventSlot*> {
    auto run = self->RunFor(args::At(args, 0));
    if (!run) return std::unexpected(run.error());
    auto found = (*run)->slots.find(Text(args, 1));
    if (found == (*run)->slots.end()) return std::unexpected(Thrown("unknown event member " + Text(args, 1)));
    return &found->second;
  };
  engine.SetNative("event.get", [slot_of](const json::array& args) -> ScriptResult<json::value> {
    auto slot = slot_of(args);
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->get();
  });
  engine.SetNative("event.set", [self, slot_of](const json::array& args) -> ScriptResult<json::value> {
    auto slot = slot_of(args);
    if (!slot) return std::unexpected(slot.error());
    if (!(*slot)->set) return std::unexpected(Thrown(Text(args, 1) + " cannot be assigned"));
    if (auto done = (*slot)->set(args::At(args, 2)); !done) return std::unexpected(self->Throw(done.error()));
    return nullptr;
  });

  engine.SetNative("run.token", [self](const json::array&) -> ScriptResult<json::value> {
    if (!self->current()) return std::unexpected(Thrown("records can be made only while a script runs"));
    return self->current()->token;
  });

  // The run and application of token `args[0]`. Token 0 is the base
  // application, or the transaction the current run is inside.
  struct Target {
    RunContext* run;
    App* app;
  };
  auto target = [self, rt](const json::array& args) -> ScriptResult<Target> {
    const json::value& token = args::At(args, 0);
    if (token.is_number() && static_cast<uint64_t>(args::IntegerOf(token)) == 0) {
      RunContext* run = self->current();
      if (!run) return std::unexpected(Thrown("the application can be used only while a script runs"));
      return Target{run, run->in_transaction ? run->app : &rt->app()};
    }
    auto run = self->RunFor(token);
    if (!run) return std::unexpected(run.error());
    if (!(*run)->app) return std::unexpected(Thrown("the event has no application"));
    return Target{*run, (*run)->app};
  };
  auto record_at = [](RunContext& run, const json::value& index) -> ScriptResult<Record*> {
    int64_t i = index.is_number() ? args::IntegerOf(index) : -1;
    if (i < 0 || static_cast<size_t>(i) >= run.records.size() || !run.records[i]) {
      return std::unexpected(Thrown("unknown record"));
    }
    return run.records[i];
  };
  using Native = std::function<Result<json::value>(Target&, const json::array&)>;
  // Registers a native on the run's application; its failures are thrown
  // into script as they are.
  auto app_native = [self, target, &engine](const std::string& name, Native fn) {
    engine.SetNative(name, [self, target, fn](const json::array& args) -> ScriptResult<json::value> {
      auto found = target(args);
      if (!found) return std::unexpected(found.error());
      auto result = fn(*found, args);
      if (!result) return std::unexpected(self->Throw(result.error()));
      return std::move(*result);
    });
  };

  // $app.save / delete / validate: args are (token, kind, record index or
  // collection JSON). A collection comes back as stored.
  for (std::string op : {"save", "delete", "validate"}) {
    app_native("app." + op, [op, record_at](Target& t, const json::array& args) -> Result<json::value> {
      if (Text(args, 1) == "record") {
        auto record = record_at(*t.run, args::At(args, 2));
        if (!record) return Fail(record.error().message);
        Result<void> done = op == "save"     ? Save(*t.app, **record)
                            : op == "delete" ? Delete(*t.app, **record)
                                             : Validate(*t.app, **record);
        if (!done) return std::unexpected(done.error());
        return nullptr;
      }
      auto collection = CollectionFromJson(*t.app, args::At(args, 2));
      if (!collection) return std::unexpected(collection.error());
      Result<void> done = op == "save"     ? Save(*t.app, **collection)
                          : op == "delete" ? Delete(*t.app, **collection)
                                           : Validate(*t.app, **collection);
      if (!done) return std::unexpected(done.error());
      return (*collection)->ToJson();
    });
  }

  app_native("app.findRecordsByIds", [](Target& t, const json::array& args) -> Result<json::value> {
    std::vector<std::string> ids;
    if (args::At(args, 2).is_array()) {
      for (const auto& id : args::At(args, 2).as_array()) {
        if (id.is_string()) ids.emplace_back(id.as_string());
      }
    }
    auto found = FindRecordsByIds(*t.app, Text(args, 1), ids);
    if (!found) return std::unexpected(found.error());
    return KeepAll(*t.run, *found);
  });
  app_native("app.findAllRecords", [](Target& t, const json::array& args) -> Result<json::value> {
    auto conditions = ToConditions(args::At(args, 2));
    if (!conditions) return std::unexpected(conditions.error());
    auto found = FindAllRecords(*t.app, Text(args, 1), conditions->first, conditions->second);
    if (!found) return std::unexpected(found.error());
    return KeepAll(*t.run, *found);
  });
  app_native("app.countRecords", [](Target& t, const json::array& args) -> Result<json::value> {
    auto conditions = ToConditions(args::At(args, 2));
    if (!conditions) return std::unexpected(conditions.error());
    auto count = CountRecords(*t.app, Text(args, 1), conditions->first, conditions->second);
    if (!count) return std::unexpected(count.error());
    return *count;
  });
  app_native("app.findRecordsByFilter", [](Target& t, const json::array& args) -> Result<json::value> {
    json::object params = args::At(args, 6).is_object() ? args::At(args, 6).as_object() : json::object();
    auto found = FindRecordsByFilter(*t.app, Text(args, 1), Text(args, 2), Text(args, 3), args::Integer(args, 4),
                                     args::Integer(args, 5), params);
    if (!found) return std::unexpected(found.error());
    return KeepAll(*t.run, *found);
  });
  app_native("app.findFirstRecordByFilter", [](Target& t, const json::array& args) -> Result<json::value> {
    json::object params = args::At(args, 3).is_object() ? args::At(args, 3).as_object() : json::object();
    auto found = FindFirstRecordByFilter(*t.app, Text(args, 1), Text(args, 2), params);
    if (!found) return std::unexpected(found.error());
    return Keep(*t.run, *found);
  });
  app_native("app.findFirstRecordByData", [](Target& t, const json::array& args) -> Result<json::value> {
    auto found = FindFirstRecordByData(*t.app, Text(args, 1), Text(args, 2), ToDbValue(args::At(args, 3)));
    if (!found) return std::unexpected(found.error());
    return Keep(*t.run, *found);
  });
  app_native("app.findAuthRecordByEmail", [](Target& t, const json::array& args) -> Result<json::value> {
    auto found = FindAuthRecordByEmail(*t.app, Text(args, 1), Text(args, 2));
    if (!found) return std::unexpected(found.error());
    return Keep(*t.run, *found);
  });
  app_native("app.findAllCollections", [](Target& t, const json::array& args) -> Result<json::value> {
    std::vector<std::string> types;
    if (args::At(args, 1).is_array()) {
      for (const auto& type : args::At(args, 1).as_array()) {
        if (type.is_string()) types.emplace_back(type.as_string());
      }
    }
    auto found = t.app->FindAllCollections(types);
    if (!found) return std::unexpected(found.error());
    json::array out;
    for (const auto& collection : *found) out.push_back(collection->ToJson());
    return out;
  });

  // Runs the script callback `args[1]` (queued by the script side) inside a
  // transaction: while it runs, every proxy of this run reaches the
  // transactional application; a throw rolls the transaction back.
  app_native("app.runInTransaction", [self, rt](Target& t, const json::array& args) -> Result<json::value> {
    RunContext& run = *t.run;
    std::string call = "__klTxCall(" + std::to_string(args::Integer(args, 1)) + ", " + std::to_string(run.token) + ");";
    auto done = RunInAppTransaction(*t.app, [&](App& tx) -> Result<void> {
      App* outer = run.app;
      bool outer_in_tx = run.in_transaction;
      run.app = &tx;
      run.in_transaction = true;
      auto ran = self->engine().Evaluate(call, rt->script_name());
      run.app = outer;
      run.in_transaction = outer_in_tx;
      if (!ran) return Fail(self->Normalize(ran.error()));
      return {};
    });
    if (!done) return std::unexpected(done.error());
    return nullptr;
  });

  // Raw SQL with bound parameters: "rows" gives every row as an object of
  // column names, "one" the first row (or "no rows"), "execute" the count
  // of changed rows.
  app_native("app.query", [](Target& t, const json::array& args) -> Result<json::value> {
    auto params = ToParams(args::At(args, 2));
    if (!params) return std::unexpected(params.error());
    std::string mode = Text(args, 3);
    Query query = t.app->DB().NewQuery(Text(args, 1));
    query.Bind(std::move(*params));
    if (mode == "execute") {
      auto changed = query.Execute();
      if (!changed) return std::unexpected(changed.error());
      return *changed;
    }
    json::array rows;
    auto collect = [&rows](const RowView& row) -> Result<void> {
      json::object item;
      for (int i = 0; i < row.ColumnCount(); ++i) item[row.ColumnName(i)] = FromDbValue(row.Value(i));
      rows.push_back(std::move(item));
      return {};
    };
    auto ran = mode == "one" ? query.One(collect) : query.Each(collect);
    if (!ran) return std::unexpected(ran.error());
    return rows;
  });

  app_native("app.isBootstrapped", [](Target& t, const json::array&) -> Result<json::value> {
    return t.app->IsBootstrapped();
  });
  app_native("app.reloadSettings", [](Target& t, const json::array&) -> Result<json::value> {
    if (auto reloaded = t.app->ReloadSettings(); !reloaded) return std::unexpected(reloaded.error());
    return nullptr;
  });
  app_native("app.reloadCachedCollections", [](Target& t, const json::array&) -> Result<json::value> {
    if (auto reloaded = t.app->ReloadCachedCollections(); !reloaded) return std::unexpected(reloaded.error());
    return nullptr;
  });
  app_native("app.findCachedCollectionByNameOrId", [](Target& t, const json::array& args) -> Result<json::value> {
    auto found = t.app->FindCachedCollectionByNameOrId(Text(args, 1));
    if (!found) return std::unexpected(found.error());
    return (*found)->ToJson();
  });

  app_native("app.settings", [](Target& t, const json::array&) -> Result<json::value> {
    return t.app->Settings().MaskedJson();
  });

  // The store keeps copies of script values (as JSON), never script objects.
  app_native("app.store", [](Target& t, const json::array& args) -> Result<json::value> {
    std::string op = Text(args, 1);
    std::string key = Text(args, 2);
    AppStore& store = t.app->Store();
    if (op == "set") {
      store.Set(key, std::any(args::At(args, 3)));
      return nullptr;
    }
    if (op == "remove") {
      store.Remove(key);
      return nullptr;
    }
    if (op == "has") return store.Has(key);
    if (op == "length") return static_cast<int64_t>(store.Length());
    std::any value = store.Get(key);
    if (const auto* stored = std::any_cast<json::value>(&value)) return *stored;
    return nullptr;
  });

  app_native("app.log", [](Target& t, const json::array& args) -> Result<json::value> {
    std::vector<logs::Attr> attrs;
    if (args::At(args, 3).is_array()) {
      const auto& list = args::At(args, 3).as_array();
      for (size_t i = 0; i + 1 < list.size(); i += 2) {
        std::string key = list[i].is_string() ? std::string(list[i].as_string()) : json::serialize(list[i]);
        attrs.push_back(logs::Attr{std::move(key), logs::Value(list[i + 1])});
      }
    }
    std::string level = Text(args, 1);
    int value = level == "debug" ? logs::kLevelDebug
                : level == "warn" ? logs::kLevelWarn
                : level == "error" ? logs::kLevelError
                                   : logs::kLevelInfo;
    t.app->Logger().Log(value, Text(args, 2), std::move(attrs));
    return nullptr;
  });

  app_native("app.sendMail", [](Target& t, const json::array& args) -> Result<json::value> {
    mail::Message message;
    if (auto read = MessageFromJson(args::At(args, 1), message); !read) return std::unexpected(read.error());
    if (auto sent = t.app->NewMailClient()->Send(message); !sent) return std::unexpected(sent.error());
    return nullptr;
  });

  // The record files storage, opened for one operation and closed after
  // it: args are (token, operation, key, second argument). Reads stop at
  // 16 MiB.
  app_native("app.filesystem", [](Target& t, const json::array& args) -> Result<json::value> {
    constexpr size_t kMaxRead = 16 * 1024 * 1024;
    auto opened = t.app->NewFilesystem();
    if (!opened) return std::unexpected(opened.error());
    filesystem::System& fs = **opened;
    std::string op = Text(args, 1);
    std::string key = Text(args, 2);
    Result<json::value> result = json::value(nullptr);
    if (op == "exists") {
      auto exists = fs.Exists(key);
      result = exists ? Result<json::value>(json::value(*exists)) : std::unexpected(exists.error());
    } else if (op == "upload") {
      auto uploaded = fs.Upload(Text(args, 3), key);
      if (!uploaded) result = std::unexpected(uploaded.error());
    } else if (op == "delete") {
      auto deleted = fs.Delete(key);
      if (!deleted) result = std::unexpected(deleted.error());
    } else if (op == "copy") {
      auto copied = fs.Copy(key, Text(args, 3));
      if (!copied) result = std::unexpected(copied.error());
    } else if (op == "list") {
      auto listed = fs.List(key);
      if (!listed) {
        result = std::unexpected(listed.error());
      } else {
        json::array out;
        for (const auto& object : *listed) {
          out.push_back(json::object{{"key", object.key}, {"size", object.size}, {"isDir", object.is_dir}});
        }
        result = json::value(std::move(out));
      }
    } else if (op == "read") {
      auto reader = fs.GetReader(key);
      if (!reader) {
        result = std::unexpected(reader.error());
      } else {
        std::string content;
        char buffer[16384];
        for (;;) {
          auto read = (*reader)->Read(buffer, sizeof buffer);
          if (!read) {
            result = std::unexpected(read.error());
            break;
          }
          if (*read == 0) break;
          content.append(buffer, std::min(*read, kMaxRead - content.size()));
          if (content.size() >= kMaxRead) break;
        }
        if (result) result = json::value(std::move(content));
      }
    } else {
      result = Fail("unknown filesystem operation " + op);
    }
    if (auto closed = fs.Close(); !closed && result) result = std::unexpected(closed.error());
    return result;
  });

  // A new record of a collection (by name or id) with `data` set key by key
  // through the record's setters.
  app_native("record.new", [](Target& t, const json::array& args) -> Result<json::value> {
    auto collection = t.app->FindCollectionByNameOrId(Text(args, 1));
    if (!collection) return std::unexpected(collection.error());
    RecordPtr record = Record::New(*collection);
    if (args::At(args, 2).is_object()) {
      for (const auto& [key, value] : args::At(args, 2).as_object()) record->Set(key, value);
    }
    return Keep(*t.run, record);
  });
  // Record operations beyond get and set: args are (token, index, name,
  // argument).
  app_native("record.call", [record_at](Target& t, const json::array& args) -> Result<json::value> {
    auto found = record_at(*t.run, args::At(args, 1));
    if (!found) return Fail(found.error().message);
    Record& record = **found;
    std::string name = Text(args, 2);
    const json::value& arg = args::At(args, 3);
    std::string key = arg.is_string() ? std::string(arg.as_string()) : std::string();
    if (name == "load") {
      if (arg.is_object()) record.Load(arg.as_object());
      return nullptr;
    }
    if (name == "getString") return json::value(record.GetString(key));
    if (name == "getInt") return record.GetInt(key);
    if (name == "getFloat") return record.GetFloat(key);
    if (name == "getBool") return record.GetBool(key);
    if (name == "getDateTime") return json::value(record.GetDateTime(key).String());
    if (name == "getStringSlice") {
      json::array out;
      for (const auto& item : record.GetStringSlice(key)) out.emplace_back(item);
      return out;
    }
    if (name == "original") return Keep(*t.run, record.Original());
    if (name == "fresh") return Keep(*t.run, record.Fresh());
    if (name == "clone") return Keep(*t.run, record.Clone());
    if (name == "isNew") return record.IsNew();
    if (name == "tableName") return json::value(std::string(record.TableName()));
    if (name == "validatePassword") return record.ValidatePassword(key);
    if (name == "hide" || name == "unhide") {
      std::vector<std::string> names;
      if (arg.is_array()) {
        for (const auto& item : arg.as_array()) {
          if (item.is_string()) names.emplace_back(item.as_string());
        }
      }
      if (name == "hide") record.Hide(names);
      else record.Unhide(names);
      return nullptr;
    }
    if (name == "withCustomData") {
      record.WithCustomData(arg.is_bool() && arg.as_bool());
      return nullptr;
    }
    if (name == "fieldsData") {
      json::object out;
      for (const auto& [field, value] : record.FieldsData()) out[field] = FieldValueToJson(value);
      return out;
    }
    return Fail("unknown record method " + name);
  });
}

}  // namespace orvell::jsvm
