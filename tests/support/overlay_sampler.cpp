#include "support/overlay_sampler.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace orvane::testing {

const char* look_name(Look look) {
  switch (look) {
    case Look::blank: return "blank";
    case Look::error: return "error";
    case Look::live: return "live";
    case Look::other: return "other";
    case Look::none: return "none";
  }
  return "?";
}

Look classify_pixels(const std::vector<std::uint32_t>& pixels, int width, int height, std::size_t* card_pixels) {
  // The card's frosted white, the error mark's red and the accent's violet
  // (the default accent), as they come out over the base of an uncomposited
  // desktop; counts in pixels of a 250 × 73 card in a 298 × 121 window.
  std::size_t card = 0, red = 0, violet = 0, desktop = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
      if ((p & 0xFFFFFF) == kDesktopColour) ++desktop;
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (r > 190 && g > 190 && b > 190 && std::max({r, g, b}) - std::min({r, g, b}) < 12) ++card;
      if (r > 120 && r - g > 60 && r - b > 40) ++red;
      if (b > 90 && b - g > 45 && b - r > 10) ++violet;
    }
  }
  if (card_pixels) *card_pixels = card;
  // Not drawn on screen at all: the window manager's frame still hides it.
  if (desktop * 10 >= static_cast<std::size_t>(width) * height * 9) return Look::none;
  // Half the compact card's area; a card on screen fills its window but for
  // the margin.
  if (card < 250u * 73u / 2u) return Look::blank;
  if (red >= 12) return Look::error;
  if (violet >= 40) return Look::live;
  return Look::other;
}

namespace {

// The windows of the tree below `window` with _NET_WM_PID `pid`: clients
// are top-level, or one level down in a window manager's frame.
void windows_of(Display* d, Window window, pid_t pid, Atom pid_atom, int depth, std::vector<Window>& out) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data) {
    if (items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
      out.push_back(window);
    XFree(data);
  }
  if (depth == 0) return;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, window, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) windows_of(d, children[i], pid, pid_atom, depth - 1, out);
  if (children) XFree(children);
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::uint32_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long max = mask >> shift;
  return static_cast<std::uint32_t>(value * 255 / max);
}

}  // namespace

OverlaySampler::OverlaySampler(pid_t pid, std::chrono::milliseconds every,
                               std::optional<std::filesystem::path> pictures)
    : pid_(pid), every_(every), pictures_(std::move(pictures)) {
  if (pictures_) std::filesystem::create_directories(*pictures_);
  thread_ = std::thread([this] { run(); });
}

OverlaySampler::~OverlaySampler() {
  stop_ = true;
  thread_.join();
}

double OverlaySampler::now_ms() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin_).count();
}

std::vector<Sample> OverlaySampler::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

std::size_t OverlaySampler::count() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

void OverlaySampler::run() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  connected_ = true;
  // A window may go between finding it and reading it.
  XSetErrorHandler(&ignore_errors);
  // A desktop of a colour no card has, so that what shows through where a
  // window is not drawn tells itself apart from a window drawn empty.
  const ::Window root = DefaultRootWindow(display);
  XSetWindowBackground(display, root, kDesktopColour);
  XClearWindow(display, root);
  XSync(display, False);
  auto next = std::chrono::steady_clock::now();
  while (!stop_) {
    const double at = now_ms();
    // One look is one moment: no other client's request comes between the
    // look's own (a shape taken away between reading it and reading the
    // screen would pass for what the window itself shows).
    XGrabServer(display);
    std::vector<WindowLook> shown = look(display);
    XUngrabServer(display);
    XFlush(display);
    const double done = now_ms();
    std::vector<WindowLook> covered, framed;
    std::erase_if(shown, [&](const WindowLook& w) {
      if (w.shaped_away) framed.push_back(w);
      else if (w.look == Look::none) covered.push_back(w);
      else return false;
      return true;
    });
    {
      std::lock_guard lock(mutex_);
      samples_.push_back({at, done, std::move(shown), std::move(covered), std::move(framed)});
    }
    next += every_;
    const auto now = std::chrono::steady_clock::now();
    // A late look is not made up for with a burst.
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
  XSetWindowBackground(display, root, BlackPixel(display, DefaultScreen(display)));
  XClearWindow(display, root);
  XCloseDisplay(display);
}

std::vector<WindowLook> OverlaySampler::look(Display* d) {
  std::vector<Window> windows;
  windows_of(d, DefaultRootWindow(d), pid_, XInternAtom(d, "_NET_WM_PID", False), 2, windows);
  std::vector<WindowLook> out;
  int shape_event = 0, shape_error = 0;
  const bool shapes = XShapeQueryExtension(d, &shape_event, &shape_error);
  for (Window w : windows) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) continue;
    // An empty shape takes the window off the screen as far as the
    // program's own requests go; the screen is read all the same, since a
    // window manager's frame around it may still show there.
    bool shaped_away = false;
    if (shapes) {
      Bool bounding = False, clip = False;
      int bx, by, cx, cy;
      unsigned int bw, bh, cw, ch;
      if (XShapeQueryExtents(d, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch) && bounding) {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
        shaped_away = count == 0;
        if (rects) XFree(rects);
      }
    }
    // What the screen shows there: with a window manager the frame around
    // the window may hide it still, or show it before it is painted.
    int x = 0, y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) continue;
    if (x < 0 || y < 0 || x + attrs.width > DisplayWidth(d, DefaultScreen(d)) ||
        y + attrs.height > DisplayHeight(d, DefaultScreen(d)))
      continue;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) continue;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(attrs.width) * attrs.height, 0);
    for (int y = 0; y < attrs.height; ++y) {
      for (int x = 0; x < attrs.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        pixels[static_cast<std::size_t>(y) * attrs.width + x] = 0xFF000000u | channel(p, image->red_mask) << 16 |
                                                                channel(p, image->green_mask) << 8 |
                                                                channel(p, image->blue_mask);
      }
    }
    XDestroyImage(image);
    std::size_t card = 0;
    const Look seen = classify_pixels(pixels, attrs.width, attrs.height, &card);
    if (seen == Look::none && shaped_away) continue;
    out.push_back({w, attrs.width, attrs.height, seen, card, shaped_away});
    if (pictures_ && seen != Look::none) {
      const std::string name = fmt::format("{}-{}x{}", look_name(seen), attrs.width, attrs.height);
      if (std::find(saved_.begin(), saved_.end(), name) == saved_.end()) {
        saved_.push_back(name);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attrs.width, attrs.height);
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < attrs.height; ++y)
          std::memcpy(data + y * stride, &pixels[static_cast<std::size_t>(y) * attrs.width], attrs.width * 4);
        cairo_surface_mark_dirty(surface);
        (void)cairo_surface_write_to_png(surface, (*pictures_ / (name + ".png")).c_str());
        cairo_surface_destroy(surface);
      }
    }
  }
  return out;
}

std::vector<Shown> spans(const std::vector<Sample>& samples, const std::vector<int>& widths) {
  std::vector<Shown> out;
  for (const Sample& s : samples) {
    Shown now{std::nullopt, s.at_ms, s.at_ms, s.at_ms, s.done_ms, 0, 0, 1};
    for (const WindowLook& w : s.shown) {
      if (std::find(widths.begin(), widths.end(), w.width) == widths.end()) continue;
      now.look = w.look;
      now.width = w.width;
      now.height = w.height;
    }
    if (!out.empty()) {
      out.back().to_ms = s.at_ms;
      out.back().until_ms = s.done_ms;
    }
    if (!out.empty() && out.back().look == now.look) {
      ++out.back().samples;
      out.back().last_ms = s.at_ms;
      continue;
    }
    out.push_back(now);
  }
  return out;
}

}  // namespace orvane::testing
