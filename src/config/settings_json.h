#pragma once
// The JSON form of AppSettings and ProofreadingMode.
//
// Writing: every member, in declaration order; texts escaped by the JSON
// writer (control characters as escapes, everything else as UTF-8); absent
// optional texts as null. Compact for replies and events, indented by two
// spaces for settings.json (no line feed after the closing brace).
//
// Reading: a record is an object (by key: unknown keys skipped, a known key
// twice refused, missing members from the default record) or an array (by
// position: missing tail from the default record, excess refused). Types are
// never converted. Every failure ends the whole read with one message.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_settings.h"

namespace orvane {

// Containers nested deeper than this fail a text read.
inline constexpr std::size_t kSettingsNestingLimit = 128;

nlohmann::ordered_json settings_to_json(const AppSettings& settings);
nlohmann::ordered_json proofreading_mode_to_json(const ProofreadingMode& mode);

// Compact text: the get_settings reply and the "settings-updated" payload.
std::string serialize_app_settings(const AppSettings& settings);
// Indented text: the whole content of settings.json.
std::string serialize_app_settings_pretty(const AppSettings& settings);
std::string serialize_proofreading_mode(const ProofreadingMode& mode);
std::string serialize_proofreading_mode_pretty(const ProofreadingMode& mode);

// Reads one record from a whole text: optional JSON blanks, the record as an
// object or an array, optional blanks, nothing else. A byte-order mark is not
// a blank. Messages end in " at line L column C".
std::expected<AppSettings, std::string> parse_app_settings_text(std::string_view text);
std::expected<ProofreadingMode, std::string> parse_proofreading_mode_text(std::string_view text);

// Reads a record from an already parsed value (the save_settings argument).
// Object members are taken in the byte order of their keys. Messages carry
// no position.
std::expected<AppSettings, std::string> settings_from_value(const nlohmann::ordered_json& value);
std::expected<ProofreadingMode, std::string> mode_from_value(const nlohmann::ordered_json& value);

// Position of the member a key names (declaration order), none for any other
// text. Exact bytes, case-sensitive.
std::optional<std::size_t> match_app_settings_key(std::string_view key);
std::optional<std::size_t> match_proofreading_mode_key(std::string_view key);

// Expected-type texts of the records in type errors.
std::string_view expecting_app_settings();
std::string_view expecting_proofreading_mode();

}  // namespace orvane
