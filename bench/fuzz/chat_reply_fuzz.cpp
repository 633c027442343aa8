// 2xx replies of the chat-completions endpoint of text correction.
#include <cstdint>
#include <string_view>

#include "providers/text_correction.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto content = read_chat_response(body);
  if (content && *content) (void)extract_chat_content(**content);
  return 0;
}
