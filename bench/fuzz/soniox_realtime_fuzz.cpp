// The replies of the Soniox real-time service, one session's frames in turn,
// read by the session's own reader (built into this harness to reach it), and
// the transcript they finish with.
#include <fuzzer/FuzzedDataProvider.h>

#include "providers/soniox_realtime.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  FuzzedDataProvider in(data, size);
  std::string end_marker = in.ConsumeRandomLengthString(8);
  Tokens tokens;
  while (in.remaining_bytes() > 0) {
    WebSocketFrame frame{in.ConsumeBool(), in.ConsumeRandomLengthString()};
    auto text = frame_text(std::move(frame));
    if (!text) break;
    auto reply = read_reply(*text, tokens);
    if (!reply || reply->error || reply->finished) break;
  }
  (void)finish_transcript(tokens, end_marker);
  return 0;
}
