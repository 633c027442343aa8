/*
 * Starts programs for the user with an environment, streams and signal dispositions kept apart
 * from this process's own. Names set through set_own_environment_variable go into one process-wide
 * list, and an environment built later is the current environ minus those names.
 * start_user_program joins that environment with its descriptor and signal settings in a single
 * posix_spawn call. Neither environ nor the list is locked, so the setter has to run before other
 * threads exist.
 */
#include "platform/process_environment.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace orvane {
namespace {

// Written only before other threads exist, read-only afterwards.
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

int descriptor_limit() {
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  // sysconf gives -1 when there is no fixed limit; that and larger values become 1048576, which
  // bounds the fallback loop in close_descriptors_from.
  return open_max > 0 && open_max < 1048576 ? static_cast<int>(open_max) : 1048576;
}

void close_descriptors_from(int first, int limit, bool at_exec) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, at_exec ? CLOSE_RANGE_CLOEXEC : 0u) == 0) return;
  for (int fd = first; fd < limit; ++fd) {  // kernels before 5.9 (5.11 for close-on-exec)
    // Numbers that are not open fail with EBADF, which is ignored.
    if (at_exec) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    else ::close(fd);
  }
}

void set_own_environment_variable(const char* name, const char* value) {
  // An empty value also counts as set: it stays, is not recorded as ours, and so still reaches the
  // user's programs.
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value, 0) == 0) own_names().emplace_back(name);
}

void set_file_size_signal_aside() { (void)std::signal(SIGXFSZ, SIG_IGN); }

std::vector<std::string> environment_for_user_programs() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool ours = false;
    for (const std::string& own : own_names()) ours = ours || name == own;
    if (!ours) out.emplace_back(text);
  }
  return out;
}

UserProgramEnvironment::UserProgramEnvironment() : entries_(environment_for_user_programs()) {
  pointers_.reserve(entries_.size() + 1);
  // Taken only once entries_ is complete: if it grew afterwards, its strings could move and leave
  // these pointers dangling.
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

std::expected<void, std::string> start_user_program(const std::filesystem::path& program, const std::string& argument) {
  std::string path = program.string();
  std::string arg = argument;
  char* argv[] = {path.data(), arg.data(), nullptr};
  const UserProgramEnvironment env;
  // The browser or file manager outlives us: it gets none of our files, and
  // no copy of our output that would keep a reader of it waiting after we end.
  posix_spawn_file_actions_t files;
  if (int rc = posix_spawn_file_actions_init(&files); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Each later step runs only while rc is 0, so the first error is the one reported.
  int rc = posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
  // An ignored signal stays ignored across exec: the file-size signal the
  // program set aside is the default again for the user's own programs.
  posix_spawnattr_t attributes;
  if (rc == 0) rc = posix_spawnattr_init(&attributes);
  // The attributes are not initialised on this path, so only the file actions are destroyed.
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&files);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &files, &attributes, argv, env.envp());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Without a wait the ended child would stay a zombie. The pid is captured by value because this
  // function returns before the thread is done.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace orvane
