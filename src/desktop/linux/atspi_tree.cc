/*
 * Reads the accessibility tree through libatspi and presents it as AxElement objects and
 * RunningApp records. AtspiSession connects once, finds applications as children of the desktop
 * object and wraps the one that matches a process in an AtspiElement; from there Children wraps
 * further accessibles on demand. Library calls that report a GError go through Ask, and a failure
 * becomes an empty answer for the caller. Each element owns one reference to its accessible and
 * remembers its role and extents after the first read.
 */
#include "desktop/linux/atspi_tree.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "desktop/linux/atspi_names.h"

namespace orvell::desktop {
namespace {

// Longest stretch of an element's text read as its value; the output keeps
// far less, and text views can hold megabytes.
constexpr int kMaxValueCharacters = 2048;

// Gives back one reference. unique_ptr does not call its deleter for null, so no check is needed
// here or in the two deleters below.
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// Runs an AT-SPI query; a failed call counts as no answer.
template <class Call>
auto Ask(Call call) {
  // GLib expects the error pointer to be null before the call. The result is handed on unfreed, so
  // the caller must take ownership of returned strings, structs and objects.
  GError* raw_error = nullptr;
  auto result = call(&raw_error);
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  return std::make_pair(std::move(result), error == nullptr);
}

// Takes ownership of the text and frees it on each path, failed calls included. An empty string is
// still an answer; only a failure or null gives none.
std::optional<std::string> TakeText(char* text, bool ok) {
  GText owned(text);
  if (!ok || !owned) return std::nullopt;
  return std::string(owned.get());
}

std::string ExecutableName(int pid) {
  std::string link = fmt::format("/proc/{}/exe", pid);
  char buffer[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (length > 0) {
    std::string path(buffer, static_cast<std::size_t>(length));
    return path.substr(path.rfind('/') + 1);
  }
  // Reached when the link cannot be read, for example for another user's process. The kernel cuts
  // comm to 15 characters, so it comes second; if it is unreadable too, the name is empty.
  std::ifstream comm(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(comm, name);
  return name;
}

class AtspiElement : public AxElement {
 public:
  explicit AtspiElement(AtspiAccessible* accessible) : accessible_(accessible) {}

  std::vector<std::unique_ptr<AxElement>> Children() override {
    std::vector<std::unique_ptr<AxElement>> children;
    auto [count, ok] = Ask([&](GError** error) { return atspi_accessible_get_child_count(accessible_.get(), error); });
    if (!ok) return children;
    for (int index = 0; index < count; ++index) {
      auto [child, child_ok] =
          Ask([&](GError** error) { return atspi_accessible_get_child_at_index(accessible_.get(), index, error); });
      // A child that cannot be read is skipped, so one failing child does not hide its siblings.
      if (child_ok && child != nullptr) children.push_back(std::make_unique<AtspiElement>(child));
    }
    return children;
  }

  AxValue Attribute(std::string_view name) override {
    AtspiAccessible* accessible = accessible_.get();
    std::optional<std::string> text;
    if (name == "AXRole") {
      return RoleName() ? AxValue(*RoleName()) : AxValue();
    } else if (name == "AXTitle") {
      auto [value, ok] = Ask([&](GError** error) { return atspi_accessible_get_name(accessible, error); });
      text = TakeText(value, ok);
    } else if (name == "AXDescription") {
      auto [value, ok] = Ask([&](GError** error) { return atspi_accessible_get_description(accessible, error); });
      text = TakeText(value, ok);
    } else if (name == "AXRoleDescription") {
      auto [value, ok] =
          Ask([&](GError** error) { return atspi_accessible_get_localized_role_name(accessible, error); });
      text = TakeText(value, ok);
    } else if (name == "AXValue") {
      return Value();
    }
    // An unknown attribute name leaves text unset and ends here as an empty value, the same as a
    // failed query.
    return text ? AxValue(std::move(*text)) : AxValue();
  }

  std::vector<std::string> ActionNames() override {
    std::vector<std::string> names;
    GObjectPtr<AtspiAction> action(atspi_accessible_get_action_iface(accessible_.get()));
    if (!action) return names;
    auto [count, ok] = Ask([&](GError** error) { return atspi_action_get_n_actions(action.get(), error); });
    if (!ok) return names;
    for (int index = 0; index < count; ++index) {
      auto [value, name_ok] =
          Ask([&](GError** error) { return atspi_action_get_action_name(action.get(), index, error); });
      std::optional<std::string> native = TakeText(value, name_ok);
      if (!native || native->empty()) continue;
      std::string mapped = AxActionForAtspi(*native);
      // Several native actions can stand for one (GTK buttons offer both
      // "click" and "press"); each is listed once.
      if (std::find(names.begin(), names.end(), mapped) == names.end()) names.push_back(std::move(mapped));
    }
    return names;
  }

  std::optional<Point> Position() override {
    std::optional<AtspiRect> rect = Extents();
    if (!rect) return std::nullopt;
    return Point{static_cast<double>(rect->x), static_cast<double>(rect->y)};
  }

  std::optional<Size> Extent() override {
    std::optional<AtspiRect> rect = Extents();
    if (!rect) return std::nullopt;
    return Size{static_cast<double>(rect->width), static_cast<double>(rect->height)};
  }

 private:
  // Asks for the role once and keeps the answer, which both the role attribute and Value need. The
  // flag is set before the query, so a failed one is not repeated and the role stays empty.
  const std::optional<std::string>& RoleName() {
    if (role_read_) return role_;
    role_read_ = true;
    auto [role, ok] = Ask([&](GError** error) { return atspi_accessible_get_role(accessible_.get(), error); });
    if (!ok) return role_;
    GText role_name(atspi_role_get_name(role));
    bool single_line = false;
    // The state set is fetched only for this role, where it decides between AXTextField and
    // AXTextArea.
    if (role == ATSPI_ROLE_TEXT) {
      GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
      single_line = states && atspi_state_set_contains(states.get(), ATSPI_STATE_SINGLE_LINE);
    }
    role_ = AxRoleForAtspi(role, role_name ? role_name.get() : "", single_line);
    return role_;
  }

  // Tries three sources in order: the checked state, the numeric value interface, then the text.
  // An element that offers both a number and text therefore reports the number, and the text is
  // used if reading the number fails.
  AxValue Value() {
    const std::optional<std::string>& role = RoleName();
    // Check boxes and radio buttons report their state as 1 or 0.
    if (role && (*role == "AXCheckBox" || *role == "AXRadioButton")) {
      GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
      if (!states) return {};
      return atspi_state_set_contains(states.get(), ATSPI_STATE_CHECKED) ? 1.0 : 0.0;
    }
    if (GObjectPtr<AtspiValue> value{atspi_accessible_get_value_iface(accessible_.get())}) {
      auto [current, ok] = Ask([&](GError** error) { return atspi_value_get_current_value(value.get(), error); });
      if (ok) return current;
    }
    if (GObjectPtr<AtspiText> text{atspi_accessible_get_text_iface(accessible_.get())}) {
      auto [count, ok] = Ask([&](GError** error) { return atspi_text_get_character_count(text.get(), error); });
      if (!ok) return {};
      // Text of 5000 characters is read from 0 to 2048, so the rest is never requested.
      int end = std::min(count, kMaxValueCharacters);
      auto [content, content_ok] = Ask([&](GError** error) { return atspi_text_get_text(text.get(), 0, end, error); });
      std::optional<std::string> value = TakeText(content, content_ok);
      if (value) return std::move(*value);
    }
    return {};
  }

  // Position and Extent share this one read, so both describe the same rectangle. It is kept for
  // the life of the element, so a later move of the window shows only in a newly made element.
  std::optional<AtspiRect> Extents() {
    if (extents_read_) return extents_;
    extents_read_ = true;
    GObjectPtr<AtspiComponent> component(atspi_accessible_get_component_iface(accessible_.get()));
    if (!component) return extents_;
    auto [rect, ok] = Ask(
        [&](GError** error) { return atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error); });
    std::unique_ptr<AtspiRect, GFree> owned(rect);
    if (ok && owned) extents_ = *owned;
    return extents_;
  }

  GObjectPtr<AtspiAccessible> accessible_;
  bool role_read_ = false;
  std::optional<std::string> role_;
  bool extents_read_ = false;
  std::optional<AtspiRect> extents_;
};

}  // namespace

AtspiSession::AtspiSession() = default;

AtspiSession::~AtspiSession() {
  // atspi_exit is a library call too, so it is not made after a failed atspi_init.
  if (connected_) atspi_exit();
}

bool AtspiSession::Connect() {
  if (tried_) return connected_;
  tried_ = true;
  // atspi_init answers 2 when no accessibility bus can be found; the library
  // aborts the process on any later call in that state, so none is made.
  int status = atspi_init();
  // 0 means the library was initialised now and 1 that it already was; both allow queries. The
  // outcome is kept, so a failed attempt is not repeated by this session.
  connected_ = status == 0 || status == 1;
  return connected_;
}

bool AtspiSession::Reachable() {
  if (!Connect()) return false;
  GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return false;
  auto [count, ok] = Ask([&](GError** error) { return atspi_accessible_get_child_count(desktop.get(), error); });
  // A desktop with no applications still counts as reachable; what matters is that the count was
  // answered.
  return ok && count >= 0;
}

std::vector<RunningApp> AtspiSession::Applications() {
  std::vector<RunningApp> apps;
  if (!Connect()) return apps;
  GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return apps;
  auto [count, ok] = Ask([&](GError** error) { return atspi_accessible_get_child_count(desktop.get(), error); });
  if (!ok) return apps;
  for (int index = 0; index < count; ++index) {
    auto [raw, child_ok] =
        Ask([&](GError** error) { return atspi_accessible_get_child_at_index(desktop.get(), index, error); });
    GObjectPtr<AtspiAccessible> app(raw);
    if (!child_ok || !app) continue;
    auto [pid, pid_ok] = Ask([&](GError** error) { return atspi_accessible_get_process_id(app.get(), error); });
    // Without a process id the entry is left out, whereas a missing name becomes an empty string.
    if (!pid_ok) continue;
    auto [name, name_ok] = Ask([&](GError** error) { return atspi_accessible_get_name(app.get(), error); });
    apps.push_back(RunningApp{static_cast<int>(pid), TakeText(name, name_ok).value_or(""),
                              ExecutableName(static_cast<int>(pid))});
  }
  return apps;
}

std::unique_ptr<AxElement> AtspiSession::ApplicationElement(int pid) {
  if (!Connect()) return nullptr;
  GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  auto [count, ok] = Ask([&](GError** error) { return atspi_accessible_get_child_count(desktop.get(), error); });
  if (!ok) return nullptr;
  for (int index = 0; index < count; ++index) {
    auto [raw, child_ok] =
        Ask([&](GError** error) { return atspi_accessible_get_child_at_index(desktop.get(), index, error); });
    GObjectPtr<AtspiAccessible> app(raw);
    if (!child_ok || !app) continue;
    auto [app_pid, pid_ok] = Ask([&](GError** error) { return atspi_accessible_get_process_id(app.get(), error); });
    // The first application with this process id wins. release passes its reference to the
    // element; the other accessibles are unreferenced at the end of each pass.
    if (pid_ok && static_cast<int>(app_pid) == pid) return std::make_unique<AtspiElement>(app.release());
  }
  return nullptr;
}

}  // namespace orvell::desktop
