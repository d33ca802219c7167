/*
 * Offers a way to create the first superuser when only the installer's placeholder, or nobody, is
 * in the superusers collection. RunInstallerCheck counts the other superusers, finds or saves the
 * placeholder, then passes it to the installer callback. The callback built by DefaultInstaller
 * turns that record into a short-lived token inside a dashboard URL, or prints a command hint when
 * there is no dashboard. Both return nothing, so a failure ends the step without being reported to
 * the caller.
 */
#include "apis/installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/app.h"
#include "db/errors.h"
#include "db/persistence.h"
#include "records/record_hooks.h"
#include "records/record_query.h"
#include "records/record_tokens.h"
#include "validation/rules.h"

extern char** environ;

namespace orvell {
namespace {

constexpr int64_t kInstallerTokenSeconds = 1800;

std::string Paint(const char* code, std::string_view text) {
  // Escape codes go only to a terminal, so redirected output stays plain text. NO_COLOR counts by
  // its presence, even when set to an empty value.
  bool color = isatty(STDOUT_FILENO) != 0 && std::getenv("NO_COLOR") == nullptr;
  return color ? fmt::format("\x1b[{}m{}\x1b[0m", code, text) : std::string(text);
}

// Hands `url` to the desktop's URL opener, when there is a desktop: macOS
// "open", elsewhere "xdg-open" under a graphical session. The opener's own
// outcome does not matter: the URL is printed too.
void OpenInBrowser(const std::string& url) {
#ifdef __APPLE__
  const char* opener = "open";
#else
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return;
  const char* opener = "xdg-open";
#endif
  if (!validation::LooksLikeAbsoluteUrl(url)) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's messages are discarded so that they do not mix with the text printed by the
  // caller.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The URL is a single argument and no shell is involved, so its "#" needs no quoting. The null
  // pointer ends the list.
  char* argv[] = {const_cast<char*>(opener), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener, &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    // Reaps the child, which would otherwise remain a zombie; this waits until the opener itself
    // exits.
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

InstallerFunc DefaultInstaller(bool has_dashboard, std::string program) {
  return [has_dashboard, program = std::move(program)](App& app, const RecordPtr& placeholder,
                                                        const std::string& base_url) {
    if (!has_dashboard) {
      std::printf("%s\n",
                  Paint("35", fmt::format("You can create your first superuser by running: {} superuser upsert EMAIL PASS",
                                          program))
                      .c_str());
      std::fflush(stdout);
      return;
    }
    auto token = NewStaticAuthToken(*placeholder, kInstallerTokenSeconds);
    if (!token) {
      app.Logger().Warn("Failed to initialize installer", {{"error", token.error().message()}});
      return;
    }
    std::string root = base_url;
    while (root.ends_with('/')) root.pop_back();
    std::string url = root + "/_/#/klinstall/" + *token;
    OpenInBrowser(url);
    std::printf("%s\n%s\n%s\n\n",
                Paint("35",
                      "\n(!) Launch the URL below in the browser if it hasn't been open already to create your first "
                      "superuser account:")
                    .c_str(),
                Paint("1;36", url).c_str(),
                Paint("2", fmt::format("(you can also create your first superuser by running: {} superuser upsert "
                                       "EMAIL PASS)",
                                       program))
                    .c_str());
    // Output that is not a terminal is usually block buffered, so without the flush the URL could
    // appear late.
    std::fflush(stdout);
  };
}

void RunInstallerCheck(App& app, const InstallerFunc& installer, const std::string& base_url) {
  if (!installer) return;
  auto others = app.DB()
                    .NewQuery("SELECT count(*) FROM {{_superusers}} WHERE [[email]] != {:email}")
                    .Bind({{"email", std::string(kInstallerEmail)}})
                    .Column();
  // The count arrives as text. A failed query ends the check just as an existing superuser does,
  // so the installer runs only on a definite "0".
  if (!others || others->empty() || (*others)[0] != "0") return;

  auto collection = app.FindCachedCollectionByNameOrId("_superusers");
  if (!collection) {
    app.Logger().Warn("Failed to initialize installer", {{"error", collection.error().message()}});
    return;
  }
  RecordPtr placeholder;
  if (auto found = FindAuthRecordByEmail(app, *collection, kInstallerEmail); found) {
    placeholder = *found;
  } else if (IsNoRows(found.error())) {
    // Only a lookup that found no row leads here; other lookup errors are logged and end the check
    // instead of creating a record.
    placeholder = Record::New(*collection);
    placeholder->SetEmail(kInstallerEmail);
    placeholder->SetRandomPassword();
    if (auto saved = Save(app, *placeholder); !saved) {
      app.Logger().Warn("Failed to initialize installer", {{"error", saved.error().message()}});
      return;
    }
  } else {
    app.Logger().Warn("Failed to initialize installer", {{"error", found.error().message()}});
    return;
  }
  installer(app, placeholder, base_url);
}

}  // namespace orvell
