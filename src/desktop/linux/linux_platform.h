/*
 * Declares the Platform implementation that splits its work between one AT-SPI session and one X11
 * input connection, both owned by the object.
 */
#pragma once

// The platform seam on Linux: X11 (XTest input, XGetImage capture, the
// focused window's process) and the AT-SPI accessibility bus.

#include <memory>

#include "desktop/platform.h"

namespace orvell::desktop {

// Declared but not defined here, so this header needs no X11 or AT-SPI headers; the constructor
// and destructor must therefore be defined in the source file, where both types are complete.
class AtspiSession;
class X11Input;

class LinuxPlatform : public Platform {
 public:
  LinuxPlatform();
  ~LinuxPlatform() override;

  bool AxTrusted() override;
  std::vector<RunningApp> RunningApps() override;
  std::optional<int> FrontmostPid() override;
  std::unique_ptr<AxElement> ApplicationElement(int pid) override;
  Size MainDisplaySize() override;

  Result<void> OpenInput() override;
  void WarpPointer(Point at) override;
  void PostMouseMove(Point at, MouseButton button) override;
  void PostMouseButton(Point at, MouseButton button, bool down, int click_state) override;
  void PostKey(int key_code, ModifierFlags flags, bool down) override;
  void PostCharacterKey(char32_t character, ModifierFlags flags, bool down) override;
  void PostText(std::u16string_view units, bool down) override;
  void Pause(std::chrono::microseconds duration) override;

  std::shared_ptr<DisplayCapture> OpenDisplayCapture() override;

 private:
  // Created in the constructor and never null.
  std::unique_ptr<AtspiSession> atspi_;
  // Null until OpenInput succeeds; the input methods check it before use.
  std::unique_ptr<X11Input> input_;
};

}  // namespace orvell::desktop
