// The key folders' permissions on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "services/private_folder.h"

namespace orvane {

std::expected<void, int> make_private_folder(const std::filesystem::path& folder) {
  if (auto made = create_folders(folder, 0700); !made) return made;
  // Not through a symbolic link: only a real folder of ours is changed.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat st{};
  int rc = ::fstat(fd, &st);
  if (rc == 0 && (st.st_mode & 077) != 0) rc = ::fchmod(fd, 0700);
  int error = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(error);
  return {};
}

}  // namespace orvane
