/*
 * Answers platform queries from the public fields a test fills in, and turns each input call into
 * one line of the log without any other effect. Element queries go through wrappers built on
 * demand around the scripted nodes, which report back to the platform's counter. Display captures
 * instead get their own copy of the images and share only the gate, the one part here that is
 * guarded by a mutex.
 */
#include "desktop/fake_platform.h"

#include <fmt/format.h>

#include "tools/utf8.h"

namespace orvell::desktop {
namespace {

// A view of one scripted node. It shares ownership of the node but holds a plain reference to the
// platform, so it must not outlive the platform.
class FakeElement : public AxElement {
 public:
  FakeElement(std::shared_ptr<FakeNode> node, FakePlatform& platform)
      : node_(std::move(node)), platform_(platform) {}

  std::vector<std::unique_ptr<AxElement>> Children() override {
    // Counts calls, not children: asking a node with five children adds one, and so does asking a
    // leaf.
    ++platform_.children_reads;
    std::vector<std::unique_ptr<AxElement>> children;
    for (const auto& child : node_->children) children.push_back(std::make_unique<FakeElement>(child, platform_));
    return children;
  }
  AxValue Attribute(std::string_view name) override {
    auto found = node_->attributes.find(name);
    // An attribute that was not scripted reads as a default AxValue, not as an error.
    return found == node_->attributes.end() ? AxValue{} : found->second;
  }
  std::vector<std::string> ActionNames() override { return node_->actions; }
  std::optional<Point> Position() override { return node_->position; }
  std::optional<Size> Extent() override { return node_->extent; }

 private:
  std::shared_ptr<FakeNode> node_;
  FakePlatform& platform_;
};

// Holds no reference to the platform, so a worker thread may go on using it after the platform is
// gone. Images added to the platform later do not reach a capture that is already open.
class FakeCapture : public DisplayCapture {
 public:
  FakeCapture(std::vector<Image> displays, std::shared_ptr<CaptureGate> gate)
      : displays_(std::move(displays)), gate_(std::move(gate)) {}

  Result<int> DisplayCount() override {
    // The only call here that waits on the gate; Capture does not, so a closed gate holds up
    // callers that ask for the count first.
    gate_->WaitOpen();
    return static_cast<int>(displays_.size());
  }
  Result<Image> Capture(int index) override {
    if (index < 0 || index >= static_cast<int>(displays_.size())) return Fail("no such display");
    return displays_[static_cast<std::size_t>(index)];
  }

 private:
  std::vector<Image> displays_;
  std::shared_ptr<CaptureGate> gate_;
};

std::string ButtonName(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft: return "left";
    case MouseButton::kRight: return "right";
    case MouseButton::kCenter: return "center";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// The names follow the order of the calls below, not the order in which the caller combined the
// flags: control with shift gives "shift|ctrl", and no known flag gives "none".
std::string FlagsText(ModifierFlags flags) {
  std::string text;
  auto add = [&](ModifierFlags flag, std::string_view name) {
    if (!(flags & flag)) return;
    if (!text.empty()) text += '|';
    text += name;
  };
  add(kShiftFlag, "shift");
  add(kControlFlag, "ctrl");
  add(kOptionFlag, "alt");
  add(kCommandFlag, "cmd");
  return text.empty() ? "none" : text;
}

std::string Utf8(char32_t point) {
  std::string out;
  utf8::Append(out, point);
  return out;
}

}  // namespace

std::shared_ptr<FakeNode> FakeNode::Add(std::shared_ptr<FakeNode> child) {
  children.push_back(child);
  return child;
}

std::shared_ptr<FakeNode> MakeFakeNode(std::string role, std::string title, Point at, Size extent) {
  auto node = std::make_shared<FakeNode>();
  node->attributes["AXRole"] = std::move(role);
  // An empty title leaves the attribute out altogether, so reading it gives the default AxValue,
  // not an empty string.
  if (!title.empty()) node->attributes["AXTitle"] = std::move(title);
  node->position = at;
  node->extent = extent;
  return node;
}

void CaptureGate::Close() {
  std::lock_guard lock(mutex_);
  // Holds back only later waits; a thread that has already passed WaitOpen carries on.
  open_ = false;
}

void CaptureGate::Open() {
  {
    // Changing the flag under the mutex keeps a waiter from missing the wake-up between its check
    // and its sleep. The lock ends before the notification, so woken threads need not queue behind
    // this one.
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

void CaptureGate::WaitOpen() {
  std::unique_lock lock(mutex_);
  // Returns at once when the gate is open, and the predicate sends spurious wake-ups back to
  // sleep.
  opened_.wait(lock, [this] { return open_; });
}

FakePlatform::FakePlatform() = default;

// A capture left waiting behind a closed gate is let go, so that its worker
// thread ends instead of blocking forever.
FakePlatform::~FakePlatform() { capture_gate->Open(); }

bool FakePlatform::AxTrusted() { return trusted; }
std::vector<RunningApp> FakePlatform::RunningApps() { return apps; }
std::optional<int> FakePlatform::FrontmostPid() { return frontmost; }

std::unique_ptr<AxElement> FakePlatform::ApplicationElement(int pid) {
  auto found = trees.find(pid);
  // A process without a scripted tree has no application element, even if it is listed in the
  // running applications.
  if (found == trees.end()) return nullptr;
  return std::make_unique<FakeElement>(found->second, *this);
}

Size FakePlatform::MainDisplaySize() { return display_size; }

Result<void> FakePlatform::OpenInput() {
  if (input_failure) return Fail(*input_failure);
  return {};
}

void FakePlatform::WarpPointer(Point at) { log.push_back(fmt::format("warp {} {}", at.x, at.y)); }

void FakePlatform::PostMouseMove(Point at, MouseButton button) {
  log.push_back(fmt::format("move {} {} {}", at.x, at.y, ButtonName(button)));
}

void FakePlatform::PostMouseButton(Point at, MouseButton button, bool down, int click_state) {
  log.push_back(fmt::format("{} {} {} {} {}", down ? "down" : "up", ButtonName(button), at.x, at.y, click_state));
}

void FakePlatform::PostKey(int key_code, ModifierFlags flags, bool down) {
  log.push_back(fmt::format("key {} {} {}", key_code, FlagsText(flags), down ? "down" : "up"));
}

void FakePlatform::PostCharacterKey(char32_t character, ModifierFlags flags, bool down) {
  log.push_back(fmt::format("char {} {} {}", Utf8(character), FlagsText(flags), down ? "down" : "up"));
}

void FakePlatform::PostText(std::u16string_view units, bool down) {
  std::string text;
  for (std::size_t index = 0; index < units.size(); ++index) {
    char32_t unit = units[index];
    // A high surrogate and the unit after it form one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. The extra increment skips the second unit; a high surrogate at the
    // very end is passed on alone.
    if (unit >= 0xD800 && unit < 0xDC00 && index + 1 < units.size()) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (units[index + 1] - 0xDC00);
      ++index;
    }
    text += Utf8(unit);
  }
  log.push_back(fmt::format("text {} {}", text, down ? "down" : "up"));
}

void FakePlatform::Pause(std::chrono::microseconds duration) {
  // The count is in microseconds, so a pause of 40 ms is logged as "pause 40000".
  log.push_back(fmt::format("pause {}", duration.count()));
}

std::shared_ptr<DisplayCapture> FakePlatform::OpenDisplayCapture() {
  return std::make_shared<FakeCapture>(displays, capture_gate);
}

}  // namespace orvell::desktop
