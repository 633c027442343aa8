// The records of a Soniox file job (upload, creation, status, transcript),
// read by the job's own helpers (built into this harness to reach them).
#include "providers/soniox_async.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto record = nlohmann::json::parse(body, nullptr, false);
  if (record.is_discarded()) return 0;
  (void)non_empty_id(record);
  if (record.is_object()) {
    if (auto tokens = record.find("tokens"); tokens != record.end()) {
      (void)apply_end_marker(trim(join_token_texts(*tokens)), "<end>");
    }
  }
  return 0;
}
