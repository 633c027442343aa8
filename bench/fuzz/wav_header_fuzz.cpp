// The WAV header that paces the real-time file streaming.
#include <cstdint>
#include <string_view>

#include "providers/soniox_realtime.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view wav(reinterpret_cast<const char*>(data), size);
  (void)wav_byte_rate(wav);
  (void)soniox_slice_pause(wav);
  return 0;
}
