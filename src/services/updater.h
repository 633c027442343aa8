#pragma once
// The updater service: asks the release feed (HTTPS JSON) for a newer
// release, downloads its package for this platform with a verified
// signature, and installs it. Blocking calls; run them on a worker thread.
//
// Feed: {"version": "0.2.0", "notes": "...", "pub_date": "...",
//        "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "services/update_signature.h"
#include "state/update_status.h"

namespace orvane {

struct UpdaterConfig {
  std::string feed_url;
  std::string public_key;  // the Base64 key file text
  std::string current_version;
  std::string platform;
  HttpClient::Options http;
  std::uint64_t max_feed_bytes = 0;
  std::uint64_t max_package_bytes = 0;
  // The program's folder, <prefix>/lib/orvane; the package replaces it.
  std::filesystem::path install_dir;
  // Once the new files are in place: ends this program through its exit
  // steps and has `program` started when this process has ended.
  std::function<void(const std::filesystem::path& program)> restart;
};

// The configuration from the build's settings, for the running program.
UpdaterConfig default_updater_config(std::function<void(const std::filesystem::path&)> restart);

// Starts `program` (no arguments, this environment) as soon as this process
// has ended, whatever ends it: a waiting child that holds none of this
// process's files, locks or connections. Call it last, just before the end.
std::expected<void, std::string> start_when_this_process_ends(const std::filesystem::path& program);

// Semantic versions: MAJOR.MINOR.PATCH, an optional "-pre.release" and
// "+build" (ignored in comparisons). None when the text is not one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

class Updater {
 public:
  using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> declared_total)>;

  static std::expected<Updater, std::string> create(UpdaterConfig config);

  // A release newer than the running version, none, or an error text.
  std::expected<std::optional<UpdateRelease>, std::string> check() const;
  // The verified package bytes. `on_chunk` runs before each chunk is added.
  std::expected<std::string, std::string> download(const UpdateRelease& release, const ChunkCallback& on_chunk,
                                                   const std::function<void()>& on_finish) const;
  // Puts the package's files in place of the installed ones, then hands the
  // new program to `restart`, which ends this one. An error text on failure,
  // with the installed files unchanged.
  std::expected<void, std::string> install(const UpdateRelease& release, const std::string& package) const;

 private:
  Updater(UpdaterConfig config, UpdatePublicKey key) : config_(std::move(config)), key_(key) {}
  UpdaterConfig config_;
  UpdatePublicKey key_;
};

using UpdaterFactory = std::function<std::expected<Updater, std::string>()>;

// "Download request failed with status: 404 Not Found" in backquotes.
std::string download_status_error(long status);

}  // namespace orvane
