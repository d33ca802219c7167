#pragma once

// The one seam between the helper's portable logic and the operating system.
// Everything the subcommands decide (argument rules, the element walk and its
// limits, pauses, output) lives above this header; a platform layer only
// reads the accessibility tree, posts input events and grabs display pixels.
// The Linux layer (linux/) and the test fake (fake_platform.h) implement it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace orvell::desktop {

struct Point {
  double x = 0;
  double y = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

// The value of an accessibility attribute: absent, a text or a number.
using AxValue = std::variant<std::monostate, std::string, double>;

// One node of an application's accessibility tree. Attribute and action names
// use the helper's own vocabulary ("AXRole", "AXTitle", "AXButton", "AXPress");
// a platform layer translates its native names into it.
class AxElement {
 public:
  virtual ~AxElement() = default;
  // The element's children in order; empty when unreadable.
  virtual std::vector<std::unique_ptr<AxElement>> Children() = 0;
  // "AXRole", "AXTitle", "AXDescription", "AXHelp", "AXValue" or
  // "AXRoleDescription"; std::monostate when absent or unreadable.
  virtual AxValue Attribute(std::string_view name) = 0;
  // Action names in the element's own order; empty when unreadable.
  virtual std::vector<std::string> ActionNames() = 0;
  // Top-left corner in screen points.
  virtual std::optional<Point> Position() = 0;
  virtual std::optional<Size> Extent() = 0;
};

// An application the platform lists as running.
struct RunningApp {
  int pid = 0;
  std::string name;       // localised display name, may be empty
  std::string bundle_id;  // platform identifier of the program, may be empty
};

enum class MouseButton { kLeft, kRight, kCenter };

// Modifier flags of a key chord, combined with |.
enum ModifierFlag : unsigned {
  kShiftFlag = 1u << 0,
  kControlFlag = 1u << 1,
  kOptionFlag = 1u << 2,
  kCommandFlag = 1u << 3,
};
using ModifierFlags = unsigned;

// An 8-bit RGB image, rows top to bottom, 3 bytes a pixel, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// One display capture. It owns everything it uses, so it may run on a worker
// thread and even outlive the platform object when the platform hangs.
class DisplayCapture {
 public:
  virtual ~DisplayCapture() = default;
  // How many displays there are.
  virtual Result<int> DisplayCount() = 0;
  // The whole display at `index` (0 <= index < DisplayCount()).
  virtual Result<Image> Capture(int index) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Accessibility.
  // Whether this process may read other applications' accessibility trees.
  virtual bool AxTrusted() = 0;
  virtual std::vector<RunningApp> RunningApps() = 0;
  // The process that owns the frontmost (focused) application, if any.
  virtual std::optional<int> FrontmostPid() = 0;
  // The root element of process `pid`'s tree; null when it has none.
  virtual std::unique_ptr<AxElement> ApplicationElement(int pid) = 0;
  // The main display's size in points.
  virtual Size MainDisplaySize() = 0;

  // Synthetic input. OpenInput is called once before any event is posted;
  // a failure means no event can reach anything.
  virtual Result<void> OpenInput() = 0;
  // Moves the pointer without generating an input event.
  virtual void WarpPointer(Point at) = 0;
  virtual void PostMouseMove(Point at, MouseButton button) = 0;
  // click_state counts the clicks of a multi-click: 1, 2, 3, ...
  virtual void PostMouseButton(Point at, MouseButton button, bool down, int click_state) = 0;
  // A key by its virtual key code (the helper's key name table) with modifiers held.
  virtual void PostKey(int key_code, ModifierFlags flags, bool down) = 0;
  // The key that produces `character`, with modifiers held (shortcuts such as ctrl+s).
  virtual void PostCharacterKey(char32_t character, ModifierFlags flags, bool down) = 0;
  // One typed user-perceived character, as UTF-16 units, with no modifiers.
  virtual void PostText(std::u16string_view units, bool down) = 0;
  // Waits, letting posted events reach their targets first.
  virtual void Pause(std::chrono::microseconds duration) = 0;

  // Display capture.
  virtual std::shared_ptr<DisplayCapture> OpenDisplayCapture() = 0;
};

}  // namespace orvell::desktop
