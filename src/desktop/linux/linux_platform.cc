/*
 * Answers Platform requests by passing accessibility queries to an AtspiSession and input to an
 * X11Input, and by asking the X server itself for the active window and the screen size. Those
 * window and size queries open a display connection for the one call, while the input connection
 * is opened once by OpenInput and kept. Until OpenInput has succeeded, the posting methods do
 * nothing. Pause flushes posted events before it sleeps, so event order and spacing depend on
 * callers pausing between posts.
 */
#include "desktop/linux/linux_platform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>

#include "desktop/linux/atspi_tree.h"
#include "desktop/linux/x11_capture.h"
#include "desktop/linux/x11_connection.h"
#include "desktop/linux/x11_input.h"
#include "desktop/linux/x11_keys.h"

namespace orvell::desktop {
namespace {

struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};

// The first 32-bit item of a window property, if it has one.
std::optional<unsigned long> CardinalProperty(Display* display, Window window, const char* name, Atom type) {
  // True asks for an existing atom only, so a name no client has used gives None instead of being
  // created on the server.
  Atom property = XInternAtom(display, name, True);
  if (property == None) return std::nullopt;
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* raw = nullptr;
  int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actual_type, &format, &items,
                                  &remaining, &raw);
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (status != Success || !data || format != 32 || items < 1) return std::nullopt;
  // Xlib returns 32-bit items as an array of unsigned long, even where that type has 64 bits, so
  // the cast must not be to a 32-bit type.
  return *reinterpret_cast<unsigned long*>(data.get());
}

// The process that owns `window` or the nearest ancestor that names one.
std::optional<int> WindowPid(Display* display, Window window) {
  Window root = DefaultRootWindow(display);
  // The focus may be on a child window while the process id is set on its top-level window, hence
  // the climb. The root is not examined, and 64 steps bound the walk.
  for (int depth = 0; window != None && window != root && depth < 64; ++depth) {
    if (auto pid = CardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL); pid && *pid > 0) {
      return static_cast<int>(*pid);
    }
    Window parent = None, root_return = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root_return, &parent, &children, &count)) return std::nullopt;
    if (children != nullptr) XFree(children);
    window = parent;
  }
  return std::nullopt;
}

}  // namespace

LinuxPlatform::LinuxPlatform() : atspi_(std::make_unique<AtspiSession>()) {}
LinuxPlatform::~LinuxPlatform() = default;

bool LinuxPlatform::AxTrusted() { return atspi_->Reachable(); }

std::vector<RunningApp> LinuxPlatform::RunningApps() { return atspi_->Applications(); }

std::optional<int> LinuxPlatform::FrontmostPid() {
  Result<X11Display> display = OpenX11Display();
  if (!display) return std::nullopt;
  Display* raw = display->get();
  // The window manager's active window, else the window holding the focus.
  Window window = None;
  if (auto active = CardinalProperty(raw, DefaultRootWindow(raw), "_NET_ACTIVE_WINDOW", XA_WINDOW)) {
    window = static_cast<Window>(*active);
  }
  if (window == None) {
    int revert = 0;
    XGetInputFocus(raw, &window, &revert);
    // PointerRoot means the focus follows the pointer, so it names no actual window.
    if (window == PointerRoot) window = None;
  }
  if (window == None) return std::nullopt;
  return WindowPid(raw, window);
}

std::unique_ptr<AxElement> LinuxPlatform::ApplicationElement(int pid) { return atspi_->ApplicationElement(pid); }

Size LinuxPlatform::MainDisplaySize() {
  Result<X11Display> display = OpenX11Display();
  if (!display) return {};
  Screen* screen = DefaultScreenOfDisplay(display->get());
  return Size{static_cast<double>(WidthOfScreen(screen)), static_cast<double>(HeightOfScreen(screen))};
}

Result<void> LinuxPlatform::OpenInput() {
  if (input_) return {};
  Result<std::unique_ptr<X11Input>> input = X11Input::Open();
  if (!input) return Fail(input.error());
  input_ = std::move(*input);
  return {};
}

void LinuxPlatform::WarpPointer(Point at) {
  if (input_) input_->Warp(at);
}

void LinuxPlatform::PostMouseMove(Point at, MouseButton) {
  if (input_) input_->Motion(at);
}

// X has no click-state field: clients count a multi-click from presses that
// come close together in time and place, which the pauses between clicks give.
void LinuxPlatform::PostMouseButton(Point, MouseButton button, bool down, int) {
  if (input_) input_->Button(button, down);
}

void LinuxPlatform::PostKey(int key_code, ModifierFlags flags, bool down) {
  // A key code without a keysym posts nothing.
  unsigned long keysym = KeysymForKeyCode(key_code);
  if (input_ && keysym != 0) input_->Key(keysym, flags, down);
}

void LinuxPlatform::PostCharacterKey(char32_t character, ModifierFlags flags, bool down) {
  if (input_) input_->Key(KeysymForCharacter(character), flags, down);
}

void LinuxPlatform::PostText(std::u16string_view units, bool down) {
  if (input_) input_->Text(units, down);
}

void LinuxPlatform::Pause(std::chrono::microseconds duration) {
  // Xlib buffers requests, so without the flush the server could get the events only after the
  // sleep, and the spacing between them would be lost.
  if (input_) input_->Flush();
  std::this_thread::sleep_for(duration);
}

std::shared_ptr<DisplayCapture> LinuxPlatform::OpenDisplayCapture() { return MakeX11DisplayCapture(); }

}  // namespace orvell::desktop
