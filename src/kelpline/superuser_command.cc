/*
 * Manages superuser accounts from the command line through the application's record store.
 * AddSuperuserCommand ties a table of names, help texts and functions to the launcher; the chosen
 * function receives the application and the plain positional arguments. The account functions
 * check their arguments, load the collection, look up the account where they need it, and print
 * success only after the save or delete. Failures are returned for the launcher to print. The ips
 * command edits the settings instead of a record.
 */
#include "kelpline/superuser_command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/text_quote.h"
#include "db/errors.h"
#include "db/persistence.h"
#include "kelpline/kelpline.h"
#include "records/record_query.h"
#include "security/crypto.h"
#include "validation/rules.h"

namespace orvell {

namespace {

constexpr std::string_view kCollection = "_superusers";

// Escape codes are added only when standard output is a terminal and NO_COLOR is unset, so piped
// output stays plain text. With code "32" the text is wrapped in ESC[32m and ESC[0m.
std::string Paint(const char* code, std::string_view text) {
  bool color = isatty(STDOUT_FILENO) != 0 && std::getenv("NO_COLOR") == nullptr;
  return color ? fmt::format("\x1b[{}m{}\x1b[0m", code, text) : std::string(text);
}
std::string Green(std::string_view text) { return Paint("32", text); }
std::string Yellow(std::string_view text) { return Paint("33", text); }
std::string BlackOnGreen(std::string_view text) { return Paint("30;42", text); }

// IsEmail yields a value when the check fails, so an empty optional means the address passed. The
// size test has to come first, as args[0] does not exist in an empty list.
bool ValidEmail(const std::vector<std::string>& args) {
  return !args.empty() && !args[0].empty() && !validation::IsEmail(args[0]).has_value();
}

// Counts before it checks the address: a third word, such as the tail of an unquoted password with
// a space, is refused, not dropped.
Result<void> CheckEmailAndPassword(const std::vector<std::string>& args) {
  if (args.size() != 2) return Fail("missing email and password arguments");
  if (!ValidEmail(args)) return Fail("missing or invalid email address");
  return {};
}

Result<CollectionPtr> SuperusersCollection(App& app) {
  auto collection = app.FindCachedCollectionByNameOrId(kCollection);
  if (!collection) return Fail(collection.error().Wrap(fmt::format("failed to fetch {} collection", Quote(kCollection))));
  return collection;
}

// The superuser with `email`; a null pointer when there is none.
Result<RecordPtr> FindSuperuser(App& app, const CollectionPtr& collection, std::string_view email) {
  auto found = FindAuthRecordByEmail(app, collection, email);
  if (found) return *found;
  // Separates not found from a failed lookup: no rows becomes a successful null pointer, which
  // callers must test before dereferencing, while other errors are passed on.
  if (IsNoRows(found.error())) return RecordPtr();
  return Fail(found.error());
}

Result<void> Upsert(App& app, const std::vector<std::string>& args) {
  if (auto checked = CheckEmailAndPassword(args); !checked) return checked;
  auto collection = SuperusersCollection(app);
  if (!collection) return Fail(collection.error());
  auto existing = FindSuperuser(app, *collection, args[0]);
  if (!existing) return Fail(existing.error());
  // An existing account is changed in place; a missing one starts as a new record. Both then go
  // through the same save.
  RecordPtr record = *existing ? *existing : Record::New(*collection);
  record->SetEmail(args[0]);
  record->SetPassword(args[1]);
  if (auto saved = Save(app, *record); !saved) return Fail(saved.error().Wrap("failed to upsert superuser account"));
  std::printf("%s\n", Green(fmt::format("Successfully saved superuser {}!", Quote(args[0]))).c_str());
  return {};
}

Result<void> Create(App& app, const std::vector<std::string>& args) {
  if (auto checked = CheckEmailAndPassword(args); !checked) return checked;
  auto collection = SuperusersCollection(app);
  if (!collection) return Fail(collection.error());
  // No lookup is made here, unlike in Upsert: a new record is built even if the address is taken,
  // and the outcome rests with Save.
  RecordPtr record = Record::New(*collection);
  record->SetEmail(args[0]);
  record->SetPassword(args[1]);
  if (auto saved = Save(app, *record); !saved) {
    return Fail(saved.error().Wrap("failed to create new superuser account"));
  }
  std::printf("%s\n", Green(fmt::format("Successfully created new superuser {}!", Quote(args[0]))).c_str());
  return {};
}

Result<void> Update(App& app, const std::vector<std::string>& args) {
  if (auto checked = CheckEmailAndPassword(args); !checked) return checked;
  auto collection = SuperusersCollection(app);
  if (!collection) return Fail(collection.error());
  auto record = FindSuperuser(app, *collection, args[0]);
  if (!record) return Fail(record.error());
  if (!*record) return Fail(fmt::format("superuser with email {} doesn't exist", Quote(args[0])));
  (*record)->SetPassword(args[1]);
  if (auto saved = Save(app, **record); !saved) {
    return Fail(saved.error().Wrap(fmt::format("failed to change superuser {} password", Quote(args[0]))));
  }
  std::printf("%s\n", Green(fmt::format("Successfully changed superuser {} password!", Quote(args[0]))).c_str());
  return {};
}

Result<void> Remove(App& app, const std::vector<std::string>& args) {
  if (args.size() != 1 || !ValidEmail(args)) return Fail("invalid or missing email address");
  auto collection = SuperusersCollection(app);
  if (!collection) return Fail(collection.error());
  auto record = FindSuperuser(app, *collection, args[0]);
  if (!record) return Fail(record.error());
  // A missing account counts as success with a notice, so deleting the same address twice does not
  // fail the second run.
  if (!*record) {
    std::printf("%s\n", Yellow(fmt::format("superuser {} is missing or already deleted", Quote(args[0]))).c_str());
    return {};
  }
  if (auto deleted = Delete(app, **record); !deleted) {
    return Fail(deleted.error().Wrap(fmt::format("failed to delete superuser {}", Quote(args[0]))));
  }
  std::printf("%s\n", Green(fmt::format("Successfully deleted superuser {}!", Quote(args[0]))).c_str());
  return {};
}

Result<void> CreateOtp(App& app, const std::vector<std::string>& args) {
  if (args.size() != 1 || !ValidEmail(args)) return Fail("invalid or missing email address");
  auto collection = SuperusersCollection(app);
  if (!collection) return Fail(collection.error());
  auto record = FindSuperuser(app, *collection, args[0]);
  if (!record) return Fail(record.error());
  if (!*record) return Fail(fmt::format("superuser with email {} doesn't exist", Quote(args[0])));
  const auto& otp_options = (*collection)->auth.otp;
  if (!otp_options.enabled) return Fail("OTP auth is not enabled for the _superusers collection");

  auto otps = app.FindCachedCollectionByNameOrId("_otps");
  if (!otps) return Fail(otps.error().Wrap("failed to create OTP"));
  // The digits are held in a local because they are needed twice: set on the record, then printed
  // for the operator. A configured length of 6 gives a six-digit code.
  std::string password = security::RandomStringWithAlphabet(static_cast<std::size_t>(otp_options.length), "1234567890");
  RecordPtr otp = Record::New(*otps);
  otp->Set("collectionRef", boost::json::string((*collection)->id()));
  otp->Set("recordRef", boost::json::string((*record)->id()));
  otp->SetPassword(password);
  // Printing waits for the save, so a code that was not stored is not shown.
  if (auto saved = Save(app, *otp); !saved) return Fail(saved.error().Wrap("failed to create OTP"));
  std::printf("%s\n", BlackOnGreen(fmt::format("Successfully created OTP for superuser {}:", Quote(args[0]))).c_str());
  std::printf("%s\n", Green(fmt::format("\n├─ Id:    {}", otp->id())).c_str());
  std::printf("%s\n", Green(fmt::format("├─ Pass:  {}", password)).c_str());
  std::printf("%s\n", Green(fmt::format("└─ Valid: {}s\n\n", otp_options.duration)).c_str());
  return {};
}

Result<void> SetIps(App& app, const std::vector<std::string>& args) {
  // Works on a clone, and on a local copy of its values that Set puts back; if the save fails, the
  // edit stays in the clone.
  auto settings = app.Settings().Clone();
  auto record = settings->Get();
  // Replaces the whole list and does not append, so running with no arguments clears it.
  record.superuser_ips = args;
  settings->Set(std::move(record));
  if (auto saved = Save(app, *settings); !saved) return Fail(saved.error());
  if (args.empty()) {
    std::printf("%s\n", Green("Successfully cleared SuperuserIPs setting!").c_str());
    return {};
  }
  std::printf("%s\n", BlackOnGreen("Successfully updated SuperuserIPs setting:").c_str());
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::printf("%s\n", Green(fmt::format("{} {}", i + 1 == args.size() ? "└─" : "├─", args[i])).c_str());
  }
  return {};
}

}  // namespace

void AddSuperuserCommand(Kelpline& launcher) {
  CLI::App* command = launcher.root().add_subcommand("superuser", "Manage superusers");
  // Makes "superuser" alone a parse error, since CLI11 then wants exactly one subcommand.
  command->require_subcommand(1);
  struct Sub {
    const char* name;
    const char* description;
    const char* example;
    Result<void> (*run)(App&, const std::vector<std::string>&);
  };
  const Sub subs[] = {
      {"upsert", "Creates, or updates if email exists, a single superuser", "superuser upsert test@example.com 1234567890",
       Upsert},
      {"create", "Creates a new superuser", "superuser create test@example.com 1234567890", Create},
      {"update", "Changes the password of a single superuser", "superuser update test@example.com 1234567890", Update},
      {"delete", "Deletes an existing superuser", "superuser delete test@example.com", Remove},
      {"otp", "Creates a new OTP for the specified superuser", "superuser otp test@example.com", CreateOtp},
      {"ips",
       "Updates the superuser IPs whitelist setting (the IPs/subnets arguments must be space separated; leave empty "
       "to clear the whitelist restriction)",
       "superuser ips 127.0.0.1 10.0.0.0/24", SetIps},
  };
  for (const auto& sub : subs) {
    // Each subcommand has its own list, which CLI11 fills during parsing; the action shares
    // ownership so that the list outlives this function.
    auto args = std::make_shared<std::vector<std::string>>();
    CLI::App* child = command->add_subcommand(sub.name, sub.description);
    child->footer(std::string("Example: ") + sub.example);
    // Accepts any number of words, even none, so checking the count is left to the function that
    // runs; ips takes any count.
    child->add_option("args", *args)->expected(0, -1);
    // Copied out because sub refers into a local array that is gone when the action runs.
    auto run = sub.run;
    launcher.OnCommand(child, [&launcher, args, run]() -> Result<void> { return run(launcher.app(), *args); });
  }
}

}  // namespace orvell
