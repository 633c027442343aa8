#pragma once
// The focused object of another application as AT-SPI reports it, through a
// private connection to the accessibility bus. Every call has a time limit:
// without a bus, or with a peer that does not answer, a probe reaches
// nothing instead of waiting.
#include <sys/types.h>

#include <chrono>
#include <memory>

#include "text_delivery/editability_probe.h"

namespace orvane::x11 {

// What fills the accessibility side of a probe.
class AccessibleFocus {
 public:
  virtual ~AccessibleFocus() = default;
  // Fills textEditPattern, caretPresent, editClassMatched, enabled,
  // valueWritable and classVerdict from the focused object of the process
  // `pid`, and `terminal` with whether that object is a terminal; false,
  // leaving both as they are, when none was reached.
  virtual bool probe_focused_object(pid_t pid, EditabilityProbe& probe, bool& terminal) = 0;
};

struct AtspiLimits {
  std::chrono::milliseconds call = std::chrono::milliseconds(250);
  std::chrono::milliseconds probe = std::chrono::milliseconds(500);
  // Objects one probe looks at before it gives up.
  int objects = 3000;
};

class AtspiFocus : public AccessibleFocus {
 public:
  explicit AtspiFocus(AtspiLimits limits = {});
  ~AtspiFocus() override;
  bool probe_focused_object(pid_t pid, EditabilityProbe& probe, bool& terminal) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::x11
