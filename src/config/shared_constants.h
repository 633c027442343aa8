#pragma once
// Constants the front end shares with the native side (default prompt, the
// earlier prompt, the built-in mode, the default record, the speech-model
// catalogue), compiled in from common/constants.json, their one source.
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvane {

std::string_view shared_constants_text();
// Parsed once, on first use.
const nlohmann::ordered_json& shared_constants();

}  // namespace orvane
