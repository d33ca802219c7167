#pragma once

// A scripted in-process platform for tests of everything above the seam: an
// element tree per process, display images, and a log of every event posted
// and every pause taken (pauses only log, so tests never sleep).

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/platform.h"

namespace orvell::desktop {

// One node of a scripted accessibility tree.
struct FakeNode {
  std::map<std::string, AxValue, std::less<>> attributes;  // "AXRole", "AXTitle", ...
  std::vector<std::string> actions;
  std::optional<Point> position;
  std::optional<Size> extent;
  std::vector<std::shared_ptr<FakeNode>> children;

  // Adds a child and returns it for further scripting.
  std::shared_ptr<FakeNode> Add(std::shared_ptr<FakeNode> child);
};

// A node with a role, a title and a frame, the common case in tests.
std::shared_ptr<FakeNode> MakeFakeNode(std::string role, std::string title = "", Point at = {10, 20},
                                       Size extent = {30, 40});

// Lets a test hold a capture in progress, as a stuck display server would.
class CaptureGate {
 public:
  void Close();
  void Open();
  void WaitOpen();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // Scripting.
  bool trusted = true;
  std::vector<RunningApp> apps;
  std::optional<int> frontmost;
  std::map<int, std::shared_ptr<FakeNode>> trees;  // pid -> application element
  Size display_size{1440, 900};
  std::vector<Image> displays;
  std::shared_ptr<CaptureGate> capture_gate = std::make_shared<CaptureGate>();
  std::optional<std::string> input_failure;  // OpenInput fails with this message

  // What happened: "warp 10 20", "move 10 20 left", "down left 10 20 1",
  // "up right 5 5 2", "key 49 cmd down", "char a ctrl|shift up",
  // "text h down", "pause 40000".
  std::vector<std::string> log;
  // How many elements the walk asked for children.
  int children_reads = 0;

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
};

}  // namespace orvell::desktop
