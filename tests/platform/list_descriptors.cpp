// Stands in for a program we start (the speech server, the browser opener,
// the restarted program): writes the descriptors it was started with, one
// line each as "fd target", to its own path + ".descriptors", then ends.
// Link it under the name the caller looks for.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int, char** argv) {
  std::string text;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 2;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == ::dirfd(dir)) continue;
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    text += std::string(entry->d_name) + " " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
  }
  ::closedir(dir);
  const std::string out = std::string(argv[0]) + ".descriptors";
  const std::string part = out + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 3;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written && ::rename(part.c_str(), out.c_str()) == 0 ? 0 : 4;
}
