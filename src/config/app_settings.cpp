/*
 * Fills the settings records from the shared constants. The field macros expand to one take call
 * per member, and the member's type selects the overload, so a new field of a known type needs no
 * code here. A missing key makes the JSON library throw.
 */
#include "config/app_settings.h"

#include "config/shared_constants.h"

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

void take(const Json& j, std::string& out) { out = j.get<std::string>(); }
void take(const Json& j, bool& out) { out = j.get<bool>(); }
// The conversion has no range check, so the number must lie within 0 to 255; 300 would arrive as
// 44.
void take(const Json& j, std::uint8_t& out) { out = j.get<std::uint8_t>(); }
// Null is a value here and clears the member, but the key itself must be present because callers
// use at().
void take(const Json& j, std::optional<std::string>& out) {
  if (j.is_null()) out.reset();
  else out = j.get<std::string>();
}
// Declared early because the list overload below calls it, while its own body needs the take
// overloads.
ProofreadingMode mode_from(const Json& j);
void take(const Json& j, std::vector<ProofreadingMode>& out) {
  out.clear();
  for (const auto& m : j) out.push_back(mode_from(m));
}

ProofreadingMode mode_from(const Json& j) {
  ProofreadingMode m;
#define ORVANE_TAKE(field) take(j.at(#field), m.field);
  ORVANE_PROOFREADING_MODE_FIELDS(ORVANE_TAKE)
#undef ORVANE_TAKE
  return m;
}

}  // namespace

ProofreadingMode builtin_proofreading_mode() { return mode_from(shared_constants().at("builtinProofreadingMode")); }

AppSettings default_app_settings() {
  const Json& j = shared_constants().at("defaultSettings");
  AppSettings s;
#define ORVANE_TAKE(field) take(j.at(#field), s.field);
  ORVANE_APP_SETTINGS_FIELDS(ORVANE_TAKE)
#undef ORVANE_TAKE
  return s;
}

// The result points into the settings' own list, so it is valid only until that list changes or
// goes.
const ProofreadingMode* find_proofreading_mode(const AppSettings& settings, std::string_view id) {
  for (const auto& mode : settings.proofreadingModes) {
    if (mode.id == id) return &mode;
  }
  return nullptr;
}

std::string_view default_proofreading_prompt() {
  // Read once, on the first call; the static text keeps the returned view valid afterwards.
  static const std::string text = shared_constants().at("defaultProofreadingPrompt").get<std::string>();
  return text;
}

std::string_view legacy_proofreading_prompt() {
  static const std::string text = shared_constants().at("legacyProofreadingPrompt").get<std::string>();
  return text;
}

}  // namespace orvane
