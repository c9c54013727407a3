// Watches the X server from outside the measured program.
//
//   velmo_bench_xprobe [PING_INTERVAL_US]
//
// Prints "ready" once it listens to the root window, then "map T WINDOW" when the first
// top-level window is mapped (T in nanoseconds of CLOCK_MONOTONIC). From then on it sends that
// window a _NET_WM_PING every PING_INTERVAL_US microseconds (default 2000) and prints
// "ping SENT RTT" for every answer (nanoseconds). A GTK program answers a ping from its main loop,
// so a long round trip is the main loop being busy. Runs until killed or the window goes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  const long long interval_ns = (argc > 1 ? std::atoll(argv[1]) : 2000) * 1000LL;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("velmo_bench_xprobe: cannot open the display\n", stderr);
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  Window target = 0;
  std::vector<long long> sent;
  long long next_ping = 0;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const long long at = now_ns();
      if (event.type == MapNotify && target == 0 && event.xmap.event == root && !event.xmap.override_redirect) {
        target = event.xmap.window;
        std::printf("map %lld 0x%lx\n", at, target);
        std::fflush(stdout);
        next_ping = at;
      } else if (event.type == DestroyNotify && target != 0 && event.xdestroywindow.window == target) {
        return 0;
      } else if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                 static_cast<Atom>(event.xclient.data.l[0]) == ping) {
        const auto seq = static_cast<std::size_t>(event.xclient.data.l[1]);
        if (seq < sent.size()) std::printf("ping %lld %lld\n", sent[seq], at - sent[seq]);
      }
    }
    std::fflush(stdout);
    const long long at = now_ns();
    if (target != 0 && at >= next_ping) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = target;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping);
      event.xclient.data.l[1] = static_cast<long>(sent.size());  // the timestamp slot carries the number
      event.xclient.data.l[2] = static_cast<long>(target);
      sent.push_back(at);
      XSendEvent(display, target, False, NoEventMask, &event);
      XFlush(display);
      next_ping = at + interval_ns;
    }
    if (target == 0) {
      ppoll(&fd, 1, nullptr, nullptr);
    } else {
      const long long wait_ns = next_ping - now_ns();
      const timespec timeout{0, wait_ns > 0 ? wait_ns : 0};
      ppoll(&fd, 1, &timeout, nullptr);
    }
  }
}
