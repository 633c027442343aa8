/*
 * Carries an update from the release feed to the restarted program. An Updater holds only its
 * configuration and parsed key, and its const methods pass results through the caller: check gives
 * a release, download turns that into package bytes, and install needs both. Each request uses its
 * own HttpClient with a size limit, and the signature is checked after the download and again
 * before installing. Version comparison decides whether a release is offered at all, and the
 * process hand-over at the end lets a new program wait for the old one to finish.
 */
#include "services/updater.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/own_executable.h"
#include "config/update_constants.h"
#include "platform/process_environment.h"
#include "services/update_installer.h"

namespace orvane {
namespace {

constexpr const char* kProgramName = "orvane";
// One text for several causes: a status outside 200 to 299, malformed JSON, a missing or mistyped
// field, or a version that does not parse.
constexpr const char* kInvalidFeed = "Could not fetch a valid release JSON from the remote";

// An empty `pre` marks a full release. Build metadata is dropped in parsing, so it cannot affect a
// comparison.
struct Version {
  std::uint64_t core[3] = {};
  std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The build part is cut first because it may itself contain a dash. "1.2.0-beta.2+x7" becomes core
// 1, 2, 0 and the identifiers "beta" and "2".
std::optional<Version> parse_version(std::string_view text) {
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    std::string_view part = i < 2 ? text.substr(0, dot) : text;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    // Eighteen digits always fit in 64 bits, so std::stoull cannot throw here. The digit check
    // also keeps out the signs and leading spaces it would accept.
    if (!all_digits(part) || part.size() > 18) return std::nullopt;
    v.core[i] = std::stoull(std::string(part));
    if (i < 2) text.remove_prefix(dot + 1);
  }
  while (!pre.empty()) {
    auto dot = pre.find('.');
    std::string_view id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // Without this, a trailing dot as in "1.0.0-rc." would end the loop unnoticed and the text
    // would pass.
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

// Orders two pre-release identifiers: numbers before words, and words by their bytes.
int compare_identifiers(const std::string& a, const std::string& b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger, so 10 follows 9 with no conversion
    // that could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

const char* reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

// In place of libcurl's refusal, which names its own settings, not the cause.
constexpr const char* kHttpsOnly = "Download request failed: only https:// package addresses are accepted";

// An empty path means the executable could not be located; Updater::install refuses to work with
// one.
std::filesystem::path running_program_folder() {
  auto exe = own_executable_path();
  return exe ? exe->parent_path() : std::filesystem::path();
}

}  // namespace

// Gives -1, 0 or 1 for a before, equal to or after b. For example, 1.0.0-rc.1 comes before
// 1.0.0-rc.2, and both before 1.0.0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  }
  // A pre-release stands before its release.
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
  }
  // With all shared identifiers equal, the longer list is the later one: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  if (va->pre.size() != vb->pre.size()) return va->pre.size() < vb->pre.size() ? -1 : 1;
  return 0;
}

std::string download_status_error(long status) {
  return fmt::format("`Download request failed with status: {:03} {}`", status, reason_phrase(status));
}

UpdaterConfig default_updater_config(std::function<void(const std::filesystem::path&)> restart) {
  UpdaterConfig config;
  config.feed_url = kUpdateFeedUrl;
  config.public_key = kUpdatePublicKey;
  config.current_version = kOrvaneVersion;
  config.platform = kUpdatePlatform;
  config.max_feed_bytes = kMaxUpdateFeedBytes;
  config.max_package_bytes = kMaxUpdatePackageBytes;
  config.install_dir = running_program_folder();
  config.restart = std::move(restart);
  return config;
}

// Success means that the waiting child exists, not that the program started. The child runs execve
// after this process is gone, so its failure there reaches no caller.
std::expected<void, std::string> start_when_this_process_ends(const std::filesystem::path& program) {
  // Everything the child needs is made before the fork: after it, in a
  // process with other threads, only async-signal-safe calls are allowed.
  const std::string path = program.string();
  // A pidfd of this process turns readable only once the process has ended
  // whole (every thread gone, its children handed on), not when its files
  // close, which comes earlier on the way out. Without pidfds (before Linux
  // 5.3) a pipe whose writing end this process holds closes at its end, and
  // the hand-over of the waiting child to another parent marks the rest.
  int watch = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0u));
  const bool by_pidfd = watch >= 0;
  int ends[2] = {-1, -1};
  if (!by_pidfd) {
    // Close-on-exec matters for the writing end: a program started by another thread would
    // otherwise inherit it and hold back the end-of-file the child waits for.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected("could not start " + path + ": " + std::strerror(errno));
    watch = ends[0];
  }
  // Taken before the fork, so that the child can compare it with its current parent.
  const pid_t self = ::getpid();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // The new version starts with the user's environment and settles its own.
  const UserProgramEnvironment env;
  const int last_fd = descriptor_limit();
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first, because the close calls may overwrite errno.
    const int error = errno;
    ::close(watch);
    if (ends[1] >= 0) ::close(ends[1]);
    return std::unexpected("could not start " + path + ": " + std::strerror(error));
  }
  if (child == 0) {
    // Keep only what it waits on (as fd 3): the instance lock, the display
    // connection and the rest go, so nothing of the old program outlives it.
    if (::dup2(watch, 3) < 0) ::_exit(127);
    // In the pipe case this also closes the child's own copy of the writing end. Were it left
    // open, the read below would never return.
    close_descriptors_from(4, last_fd, false);
    ::setsid();
    // A signal mask survives execve, so signals blocked in the forking thread would stay blocked
    // in the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (by_pidfd) {
      pollfd ended{3, POLLIN, 0};
      while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
      }
    } else {
      char byte;
      // Nothing is ever written to the pipe, so the read returns only at end-of-file or on an
      // error; an interrupted read is repeated.
      while (::read(3, &byte, 1) < 0 && errno == EINTR) {
      }
      // Ten milliseconds between looks at the parent, which changes once the old process is gone.
      const timespec pause{0, 10'000'000};
      while (::getppid() == self) ::nanosleep(&pause, nullptr);
    }
    ::close(3);
    ::execve(argv[0], argv, env.envp());
    ::_exit(127);
  }
  // A pidfd's copy here is not needed; the pipe's writing end stays open,
  // unnoticed, until this process ends.
  ::close(watch);
  return {};
}

std::expected<Updater, std::string> Updater::create(UpdaterConfig config) {
  auto key = parse_update_public_key(config.public_key);
  if (!key) return std::unexpected(key.error());
  // Comparing the version with itself is a test of its form: the result is empty only when the
  // text does not parse. After this, a failed comparison in check can only come from the feed's
  // version.
  if (!compare_versions(config.current_version, config.current_version)) {
    return std::unexpected("the running version " + config.current_version + " is not a version number");
  }
  return Updater(std::move(config), *key);
}

std::expected<std::optional<UpdateRelease>, std::string> Updater::check() const {
  HttpClient client(config_.http);
  HttpRequest request;
  request.url = config_.feed_url;
  request.headers.push_back({"Accept", "application/json"});
  request.follow_redirects = true;
  request.https_only = true;
  long status = 0;
  std::string body;
  bool too_large = false;
  request.on_response = [&](long s, std::optional<std::uint64_t> length) {
    status = s;
    if (length && *length > config_.max_feed_bytes) too_large = true;
  };
  request.on_body = [&](std::string_view chunk) {
    // Tested before the append, so `body` never exceeds the limit even when the server declares no
    // length or a false one.
    if (too_large || body.size() + chunk.size() > config_.max_feed_bytes) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto response = client.perform(request);
  // Looked at before `response`, because a transfer stopped by on_body may also come back as a
  // failure with a less useful message.
  if (too_large)
    return std::unexpected(fmt::format("the release feed is larger than {} bytes", config_.max_feed_bytes));
  if (!response) return std::unexpected(response.error().message);
  if (status < 200 || status > 299) return std::unexpected(std::string(kInvalidFeed));

  // The `false` turns exceptions off; malformed text gives a discarded value, tested next.
  nlohmann::json feed = nlohmann::json::parse(body, nullptr, false);
  if (feed.is_discarded() || !feed.is_object() || !feed.contains("version") || !feed["version"].is_string() ||
      !feed.contains("platforms") || !feed["platforms"].is_object()) {
    return std::unexpected(std::string(kInvalidFeed));
  }
  UpdateRelease release;
  release.version = feed["version"].get<std::string>();
  auto newer = compare_versions(release.version, config_.current_version);
  if (!newer) return std::unexpected(std::string(kInvalidFeed));
  // The same or an older version is no update and no error. This comes before the platform lookup,
  // so a feed without this platform is reported only when it has something newer.
  if (*newer <= 0) return std::optional<UpdateRelease>();
  // A value of the wrong type counts as absent, so bad notes or a bad date cannot block an update.
  auto optional_text = [&](const char* key) -> std::optional<std::string> {
    if (feed.contains(key) && feed[key].is_string()) return feed[key].get<std::string>();
    return std::nullopt;
  };
  release.notes = optional_text("notes");
  release.pub_date = optional_text("pub_date");
  const auto& platforms = feed["platforms"];
  if (!platforms.contains(config_.platform)) {
    return std::unexpected("the platform `" + config_.platform + "` was not found in the response `platforms` object");
  }
  const auto& entry = platforms[config_.platform];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
      !entry["signature"].is_string()) {
    return std::unexpected(std::string(kInvalidFeed));
  }
  // Kept with the release because the signed message includes it; download and install verify
  // against this copy.
  release.platform = config_.platform;
  release.url = entry["url"].get<std::string>();
  release.signature = entry["signature"].get<std::string>();
  return std::optional<UpdateRelease>(std::move(release));
}

std::expected<std::string, std::string> Updater::download(const UpdateRelease& release, const ChunkCallback& on_chunk,
                                                          const std::function<void()>& on_finish) const {
  HttpClient client(config_.http);
  HttpRequest request;
  request.url = release.url;
  request.headers.push_back({"Accept", "application/octet-stream"});
  request.follow_redirects = true;
  request.https_only = true;
  long status = 0;
  std::optional<std::uint64_t> declared;
  std::string package;
  bool too_large = false;
  request.on_response = [&](long s, std::optional<std::uint64_t> length) {
    status = s;
    declared = length;
    if (length && *length > config_.max_package_bytes) too_large = true;
  };
  request.on_body = [&](std::string_view chunk) {
    // The body of an error reply is neither stored nor reported as progress; the status gives the
    // error after the transfer.
    if (status < 200 || status > 299) return false;
    if (too_large || package.size() + chunk.size() > config_.max_package_bytes) {
      too_large = true;
      return false;
    }
    if (on_chunk) on_chunk(chunk.size(), declared);
    package.append(chunk);
    return true;
  };
  auto response = client.perform(request);
  // A status of 0 means that no response arrived, which leaves the transport's error to be
  // reported below. A bad status goes first, since on_body refuses such a body itself.
  if (status != 0 && (status < 200 || status > 299)) return std::unexpected(download_status_error(status));
  if (too_large) {
    return std::unexpected(fmt::format("the update package is larger than {} bytes", config_.max_package_bytes));
  }
  if (!response)
    return std::unexpected(response.error().not_https ? std::string(kHttpsOnly) : response.error().message);
  // Marks the end of the transfer, not acceptance: the signature check follows and can still fail.
  if (on_finish) on_finish();
  if (auto verified = verify_update_signature(key_, release.signature, release.version, release.platform, package);
      !verified) {
    return std::unexpected(verified.error());
  }
  return package;
}

std::expected<void, std::string> Updater::install(const UpdateRelease& release, const std::string& package) const {
  // Checked again: the bytes have lain in memory since the download.
  if (auto verified = verify_update_signature(key_, release.signature, release.version, release.platform, package);
      !verified) {
    return std::unexpected(verified.error());
  }
  if (config_.install_dir.empty()) return std::unexpected(std::string("the program's folder could not be determined"));
  if (auto installed = install_update_package(package, config_.install_dir); !installed) return installed;
  // Reached only after a successful installation. With no `restart` set, the new files are in
  // place and the caller simply gets success.
  if (config_.restart) config_.restart(config_.install_dir / kProgramName);
  return {};
}

}  // namespace orvane
