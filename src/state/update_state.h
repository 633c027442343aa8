#pragma once
// The updater's part of the shared state.
#include <optional>

#include "state/update_status.h"

namespace orvane {

// Read and written under the state's lock.
struct UpdateState {
  std::optional<UpdateStatus> update_status;
  std::optional<DownloadedUpdate> downloaded_update;
};

}  // namespace orvane
