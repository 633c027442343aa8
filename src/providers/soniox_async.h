#pragma once
// The Soniox asynchronous file job: upload, create, poll, fetch, clean up.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_settings.h"
#include "providers/provider_context.h"

namespace orvane {

// The "text" strings of a token array, concatenated in order.
std::string join_token_texts(const nlohmann::json& tokens);

// The compact creation body.
std::string soniox_creation_body(const AppSettings& settings, std::string_view file_id);

Task<TextResult> transcribe_with_soniox_async(const ProviderContext& ctx, AppSettings settings,
                                              std::filesystem::path recording, std::optional<std::string> soniox_key);

}  // namespace orvane
