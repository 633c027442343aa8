// settings.json and the earlier product's file: both record forms (by key and
// by position), a proofreading mode on its own, and the migration of old
// values that loading applies. A record that reads must write back to the
// same record, and migrating twice must change nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/settings_json.h"
#include "config/settings_load.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto settings = parse_app_settings_text(text)) {
    auto again = parse_app_settings_text(serialize_app_settings_pretty(*settings));
    if (!again || !(*again == *settings)) std::abort();
    AppSettings migrated = migrate_settings(*settings);
    if (!(migrate_settings(migrated) == migrated)) std::abort();
    (void)serialize_app_settings(migrated);
  }
  if (auto mode = parse_proofreading_mode_text(text)) {
    auto again = parse_proofreading_mode_text(serialize_proofreading_mode(*mode));
    if (!again || !(*again == *mode)) std::abort();
  }
  return 0;
}
