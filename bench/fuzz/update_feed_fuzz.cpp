// The release feed as the updater's check reads it, and the signature text it
// names checked against the build's key. The feed arrives through a stand-in
// for the HTTP client (linked in place of the real one) that replies 200 with
// the input, handed over in chunks as the network would.
#include <cstdint>
#include <string_view>

#include "config/update_constants.h"
#include "net/http_client.h"
#include "services/update_signature.h"
#include "services/updater.h"

namespace orvane {
namespace {
std::string_view g_feed;
}

HttpClient::HttpClient() = default;
HttpClient::HttpClient(Options options) : options_(std::move(options)) {}

std::expected<HttpResponse, HttpError> HttpClient::perform(const HttpRequest& request) const {
  HttpResponse response;
  response.status = 200;
  if (request.on_response) request.on_response(200, g_feed.size());
  std::string_view rest = g_feed;
  while (!rest.empty()) {
    auto chunk = rest.substr(0, 1000);
    rest.remove_prefix(chunk.size());
    if (request.on_body) {
      if (!request.on_body(chunk)) return std::unexpected(HttpError{HttpError::Kind::Aborted, "aborted"});
    } else {
      response.body.append(chunk);
    }
  }
  return response;
}

std::optional<std::string_view> HttpResponse::header(std::string_view) const { return std::nullopt; }
bool is_safe_header_name(std::string_view name) { return !name.empty(); }
bool is_safe_header_value(std::string_view) { return true; }

}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  static const Updater updater = [] {
    return *Updater::create(default_updater_config([](const std::filesystem::path&) {}));
  }();
  static const UpdatePublicKey key = *parse_update_public_key(kUpdatePublicKey);
  g_feed = std::string_view(reinterpret_cast<const char*>(data), size);
  auto release = updater.check();
  if (release && *release) {
    (void)verify_update_signature(key, (*release)->signature, (*release)->version, (*release)->platform, "package");
  }
  return 0;
}
