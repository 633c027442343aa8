/*
 * Runs the current GoogleTest case a second time in a forked child that has network and mount
 * namespaces of its own. The parent first prepares whatever needs memory: a merged hosts file, a
 * merged CA bundle, and the argument and environment arrays. The child then enters the namespaces,
 * mounts the two files over the system's and executes the same binary, filtered to that one test.
 * A pipe tells the parent whether the set-up got as far as the exec, and the child's wait status
 * becomes the result.
 */
#include "e2e/private_network.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/temp_dir.h"

extern char** environ;

namespace orvane::e2e {
namespace {

// Where both libcurl (its built-in bundle) and OpenSSL's default verify
// paths ("/usr/lib/ssl/cert.pem" links here) read the system's CAs.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kHostsFile = "/etc/hosts";

// The steps of the child's set-up, named in the report of a failed one.
enum Stage : char { Unshare, PrivateMounts, Loopback, Hosts, Bundle, Exec };

// The argument is the first byte of the child's report. Exec has no case of its own, so a stage
// added without one would also read as the inner run.
const char* stage_name(char stage) {
  switch (stage) {
    case Unshare: return "creating the namespaces";
    case PrivateMounts: return "making the mounts private";
    case Loopback: return "bringing the loopback interface up";
    case Hosts: return "mapping the host names";
    case Bundle: return "adding the test CA";
    default: return "starting the inner run";
  }
}

bool loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // The current flags are read first so that setting these two keeps the rest.
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  // close() may change errno, which the caller's fail() reports.
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

// Only system calls from here to exec: the child of a forked test process.
[[noreturn]] void set_up_and_exec(int report, const char* hosts, const char* bundle, char* const* argv,
                                  char* const* envp) {
  // errno is copied before write() can replace it. _exit() skips the exit handlers and stdio
  // buffers inherited from the parent.
  auto fail = [report](Stage stage) {
    const int error = errno;
    char message[1 + sizeof error];
    message[0] = stage;
    std::memcpy(message + 1, &error, sizeof error);
    (void)!::write(report, message, sizeof message);
    ::_exit(126);
  };
  // The inner run ends with the outer one, which a timed-out test run kills.
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // This comes first, as the later steps would otherwise change the machine's own interface and
  // mounts. A new network namespace starts with its loopback interface down.
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) fail(Unshare);
  // Nothing mounted here may reach the machine's own mount table.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(PrivateMounts);
  if (!loopback_up()) fail(Loopback);
  // A bind mount covers the path in this namespace only; the file beneath stays unchanged.
  if (::mount(hosts, kHostsFile, nullptr, MS_BIND, nullptr) != 0) fail(Hosts);
  if (::mount(bundle, kSystemBundle, nullptr, MS_BIND, nullptr) != 0) fail(Bundle);
  ::execve(argv[0], argv, envp);
  // Reached only when execve() fails, since a successful one doesn't return.
  fail(Exec);
  ::_exit(126);
}

}  // namespace

bool inside_private_network() {
  const char* value = std::getenv(kInsidePrivateNetwork);
  return value && std::strcmp(value, "1") == 0;
}

std::expected<int, std::string> rerun_in_private_network(const PrivateNetwork& network) {
  if (!std::filesystem::exists(kSystemBundle)) {
    return std::unexpected(std::string("no system CA bundle at ") + kSystemBundle);
  }
  testing::TempDir dir;
  const auto hosts = dir / "hosts", bundle = dir / "ca-certificates.crt";
  std::string mapped = testing::read_file(kHostsFile);
  // Without a final newline, the first added mapping would run on from the file's last line.
  if (!mapped.empty() && mapped.back() != '\n') mapped += '\n';
  for (const auto& host : network.hosts) mapped += host.address + " " + host.name + "\n";
  testing::write_file(hosts, mapped);
  std::string trusted = testing::read_file(kSystemBundle);
  if (!trusted.empty() && trusted.back() != '\n') trusted += '\n';
  testing::write_file(bundle, trusted + testing::read_file(network.ca));
  std::filesystem::permissions(hosts, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  std::filesystem::permissions(bundle, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);

  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> args{std::filesystem::read_symlink("/proc/self/exe").string(),
                                std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kInsidePrivateNetwork) + "=1");
  env.insert(env.end(), network.environment.begin(), network.environment.end());
  // These point into the strings of args and env, so neither vector may change from here until the
  // fork.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  // Puts out what is buffered so far before the inner run writes to the same output.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(errno));
  }
  if (child == 0) {
    ::close(report[0]);
    set_up_and_exec(report[1], hosts.c_str(), bundle.c_str(), argv.data(), envp.data());
  }
  ::close(report[1]);
  // A successful exec closes the report unwritten.
  char message[1 + sizeof(int)];
  ssize_t got;
  // Blocks until the child reports or execs; end of file needs every write end closed, the
  // parent's included.
  do {
    got = ::read(report[0], message, sizeof message);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof message)) {
    int error = 0;
    std::memcpy(&error, message + 1, sizeof error);
    const std::string why = std::string(stage_name(message[0])) + ": " + std::strerror(error);
    // Only a refused unshare is returned as an error text; a later failure fails the test.
    if (message[0] == Unshare) return std::unexpected("no private network here (" + why + ")");
    ADD_FAILURE() << "the private network could not be set up, " << why;
    return 126;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL, signal 9, gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace orvane::e2e
