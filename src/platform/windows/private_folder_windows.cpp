// On Windows the key folders lie in the user's profile, whose access list
// already keeps other users out; the keys themselves are bound to the user
// by DPAPI.
#include "platform/atomic_file.h"
#include "services/private_folder.h"

namespace orvane {

std::expected<void, int> make_private_folder(const std::filesystem::path& folder) {
  return create_folders(folder, 0700);
}

}  // namespace orvane
