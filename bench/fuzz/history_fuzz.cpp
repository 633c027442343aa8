// history.json: a file that reads must write back to the same list.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/history_store.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = parse_history_text(text);
  if (!entries) return 0;
  auto again = parse_history_text(history_file_text(*entries));
  if (!again || *again != *entries) std::abort();
  for (const auto& entry : *entries) (void)history_entry_to_json(entry).dump();
  return 0;
}
