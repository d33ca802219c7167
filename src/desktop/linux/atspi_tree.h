#pragma once

// The accessibility tree of running applications, read over the AT-SPI bus.

#include <memory>
#include <vector>

#include "desktop/platform.h"

namespace orvell::desktop {

// One connection to the accessibility bus, made on first use and closed with
// the object. Every query answers "nothing" when the bus is unreachable.
class AtspiSession {
 public:
  AtspiSession();
  ~AtspiSession();
  AtspiSession(const AtspiSession&) = delete;
  AtspiSession& operator=(const AtspiSession&) = delete;

  // Whether the bus answers and lists applications.
  bool Reachable();
  // The applications registered on the bus, in the bus's order. The name is
  // the application's accessible name; the identifier is the file name of
  // its executable.
  std::vector<RunningApp> Applications();
  // The application element of process `pid`, null when it has none.
  std::unique_ptr<AxElement> ApplicationElement(int pid);

 private:
  bool Connect();

  bool tried_ = false;
  bool connected_ = false;
};

}  // namespace orvell::desktop
