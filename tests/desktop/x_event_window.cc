// A small X window for the helper's integration tests. It sits at the top
// left of the screen, painted one known colour, takes the keyboard focus and
// appends every pointer and key event it receives to a file, one line each:
//   motion X Y
//   press|release BUTTON X Y TIME
//   key|keyup KEYSYM(hex) STATE(hex)
// Usage: x_event_window EVENTS_FILE WIDTH HEIGHT RGB(hex)
// It writes "ready" once it is mapped and focused, and runs until killed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: x_event_window EVENTS_FILE WIDTH HEIGHT RGB\n");
    return 2;
  }
  std::FILE* events = std::fopen(argv[1], "w");
  if (events == nullptr) return 1;
  unsigned width = static_cast<unsigned>(std::atoi(argv[2]));
  unsigned height = static_cast<unsigned>(std::atoi(argv[3]));
  unsigned long rgb = std::strtoul(argv[4], nullptr, 16);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = rgb;  // a 24-bit TrueColor screen takes RGB as the pixel
  attributes.override_redirect = True;
  attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                          KeyReleaseMask | StructureNotifyMask | ExposureMask;
  Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask,
                                &attributes);
  XStoreName(display, window, "orvell x test window");
  long pid = getpid();
  Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  XChangeProperty(display, window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapRaised(display, window);

  bool ready = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapNotify:
        if (!ready) {
          XSetInputFocus(display, window, RevertToParent, CurrentTime);
          XSync(display, False);
          std::fprintf(events, "ready\n");
          ready = true;
        }
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      case MotionNotify:
        std::fprintf(events, "motion %d %d\n", event.xmotion.x, event.xmotion.y);
        break;
      case ButtonPress:
      case ButtonRelease:
        std::fprintf(events, "%s %u %d %d %lu\n", event.type == ButtonPress ? "press" : "release",
                     event.xbutton.button, event.xbutton.x, event.xbutton.y, event.xbutton.time);
        break;
      case KeyPress:
      case KeyRelease: {
        KeySym keysym = NoSymbol;
        char text[32];
        XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
        std::fprintf(events, "%s %lx %x\n", event.type == KeyPress ? "key" : "keyup", keysym, event.xkey.state);
        break;
      }
      default:
        break;
    }
    std::fflush(events);
  }
}
