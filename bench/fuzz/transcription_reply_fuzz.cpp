// 2xx replies of OpenRouter transcription and the local speech server, and
// the body of a failed reply as its message quotes it. The first line is the
// reply's Content-Type, the rest its body.
#include <cstdint>
#include <string_view>

#include "providers/provider_http.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)read_transcription_response(input);
  auto line = input.find('\n');
  HttpResponse failed;
  failed.status = 500;
  if (line != std::string_view::npos) {
    failed.headers.push_back({"Content-Type", std::string(input.substr(0, line))});
    input.remove_prefix(line + 1);
  }
  failed.body = std::string(input);
  static constexpr ProviderMessages kMessages{"接続できませんでした: {}", "失敗しました（{}）: {}",
                                              "解釈できませんでした: {}"};
  (void)kMessages.status_failed(failed);
  return 0;
}
