// A clipboard manager of the kind that copies every new selection at once
// and does not name itself (it owns no CLIPBOARD_MANAGER), as a process of
// its own beside the test: argv[1] the display, argv[2] a file that lists
// every text it copied, one a line, made empty once it watches. It runs
// until it is ended.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The text (UTF8_STRING) of the CLIPBOARD owner, or nothing when it does
// not answer.
bool copy_text(Display* d, Window w, std::string& text) {
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
             incoming = XInternAtom(d, "WATCHER_INCOMING", False);
  XConvertSelection(d, clipboard, utf8, incoming, w, CurrentTime);
  XFlush(d);
  // Only an owner that is gone takes this long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != SelectionNotify) continue;
      if (e.xselection.property == None) return false;
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      const bool got = XGetWindowProperty(d, w, incoming, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                          &after, &data) == Success &&
                       type != None && format == 8;
      if (got) text.assign(reinterpret_cast<char*>(data), count);
      if (data) XFree(data);
      return got;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Display* d = XOpenDisplay(argv[1]);
  if (!d) return 1;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) return 1;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), XInternAtom(d, "CLIPBOARD", False),
                             XFixesSetSelectionOwnerNotifyMask);
  XSync(d, False);
  const std::filesystem::path out = argv[2];
  // The file appears once the watcher sees every new owner.
  std::ofstream(out, std::ios::binary).flush();
  std::string list;
  while (true) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != event_base + XFixesSelectionNotify) continue;
    if (reinterpret_cast<XFixesSelectionNotifyEvent&>(e).owner == None) continue;
    std::string text;
    if (!copy_text(d, w, text)) continue;
    list += text + "\n";
    const auto part = out.string() + ".part";
    std::ofstream(part, std::ios::binary) << list;
    std::filesystem::rename(part, out);
  }
}
