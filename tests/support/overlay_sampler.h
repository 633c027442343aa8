#pragma once
// What a user sees of a program's windows, looked at from outside every
// 20 ms: each look takes the pixels the screen shows where a window of the
// program is mapped (and not shaped away) and sorts them by the card they
// show. While it looks, the desktop has a colour of its own: a window that
// lets it through everywhere is not on screen; one that shows no card, or
// only the transparent base around it, is blank. Each look holds the server
// for its few requests, so that it is one moment of the screen.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace orvane::testing {

enum class Look {
  blank,  // on screen with no card in it
  error,  // the error card: its red mark
  live,   // a card of a dictation under way: the accent's meter or outline, no red
  other,  // some other card
  none,   // nothing of it on screen: the desktop shows where it is
};

// The desktop's colour while a sampler looks (0xRRGGBB); no card has it.
inline constexpr unsigned long kDesktopColour = 0x2E7D32;

const char* look_name(Look look);

// One window as one look found it.
struct WindowLook {
  unsigned long window = 0;  // the X window's id
  int width = 0, height = 0;
  Look look = Look::blank;
  std::size_t card_pixels = 0;
  // Its shape is empty, which takes it off the screen as far as the
  // program's own requests go.
  bool shaped_away = false;
};

struct Sample {
  double at_ms = 0;  // steady clock, from the sampler's start
  // Once the look had its answers. The server read the screen between the
  // two; beside a loaded machine that can be far from at_ms.
  double done_ms = 0;
  std::vector<WindowLook> shown;
  // Mapped and not shaped away, so on screen as far as the program's own
  // requests go, yet the screen shows the desktop there: a window manager's
  // frame still hides it.
  std::vector<WindowLook> covered;
  // Shaped away, yet the screen shows something other than the desktop
  // there: a window manager's frame that has not yet taken the shape.
  std::vector<WindowLook> framed;
};

// The look of pixels in 0xAARRGGBB form, `width` × `height`, row by row,
// and how many of them are the card's.
Look classify_pixels(const std::vector<std::uint32_t>& pixels, int width, int height,
                     std::size_t* card_pixels = nullptr);

class OverlaySampler {
 public:
  // Samples the windows whose _NET_WM_PID is `pid` on the display of
  // DISPLAY. With `pictures`, the first look of each kind and size is also
  // saved there as a PNG.
  explicit OverlaySampler(pid_t pid, std::chrono::milliseconds every = std::chrono::milliseconds(20),
                          std::optional<std::filesystem::path> pictures = std::nullopt);
  ~OverlaySampler();
  OverlaySampler(const OverlaySampler&) = delete;
  OverlaySampler& operator=(const OverlaySampler&) = delete;

  bool connected() const { return connected_; }
  std::vector<Sample> samples() const;
  std::size_t count() const;
  double now_ms() const;

 private:
  void run();
  std::vector<WindowLook> look(_XDisplay* display);

  pid_t pid_;
  std::chrono::milliseconds every_;
  std::optional<std::filesystem::path> pictures_;
  std::vector<std::string> saved_;
  std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  mutable std::mutex mutex_;
  std::vector<Sample> samples_;
  std::thread thread_;
};

// The samples as spans of one look each: of the window of one of `widths`
// (the overlay's), or none of them on screen (no look). A span keeps the
// size of its first look.
struct Shown {
  std::optional<Look> look;
  double from_ms = 0, last_ms = 0, to_ms = 0;  // its first and last sample; the first after it
  // The end of the first look after it: the latest it can have gone.
  double until_ms = 0;
  int width = 0, height = 0;
  std::size_t samples = 0;
};
std::vector<Shown> spans(const std::vector<Sample>& samples, const std::vector<int>& widths);

}  // namespace orvane::testing
