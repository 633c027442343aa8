/*
 * Declares the settings records together with field-list macros that let code visit their members
 * by name. The defaults are read through those macros, while equality is generated from the
 * structs themselves. A new member therefore has to be added in two places, the struct and its
 * list. If the list is forgotten, the member keeps its initialiser when defaults are loaded, yet
 * still counts in comparisons.
 */
#pragma once
// The user's settings record and its correction modes. Plain values: a copy
// copies every text and the whole mode list. Member names are the JSON keys
// and their order is the declaration, writing and positional order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct ProofreadingMode {
  // find_proofreading_mode takes the first match, so a repeated id hides the later mode.
  std::string id;
  std::string name;
  std::string prompt;
  std::string shortcut;
  bool includeClipboard = false;
  // The id of a correction provider in the shared list; it selects the rule the catalogue applies
  // to this mode.
  std::string provider;
  std::string openrouterModel;
  // Must not be blank when the provider is "openai-compatible".
  std::string compatibleBaseUrl;
  std::string compatibleModel;
  std::string compatibleHeaders;
  std::string reasoningEffort;
  bool useForPaste = false;
  bool useForObsidian = false;
  std::string outputMode;

  bool operator==(const ProofreadingMode&) const = default;
};

// A plainly constructed record holds empty texts, false and zero, which are not the program's
// defaults; default_app_settings reads those.
struct AppSettings {
  std::string shortcut;
  std::string pasteShortcut;
  std::string inputMode;
  std::string pasteInputMode;
  std::string pasteDeliveryMode;
  bool pasteAutoPasteOnFocus = false;
  bool pasteDragDropEnabled = false;
  std::string microphoneDevice;
  // The id of a transcription provider in the shared list. It decides which provider's when_chosen
  // rule applies.
  std::string transcriptionProvider;
  std::string transcriptionModel;
  std::string transcriptionLanguage;
  std::string sonioxModel;
  // Either "realtime" or "async". This and the end marker are checked even when another provider
  // is chosen.
  std::string sonioxMode;
  // Either "newline" or "remove".
  std::string sonioxEndMarker;
  // An id from the shared whisperModels list, or "custom", in which case whisperCppModel must not
  // be blank.
  std::string whisperModel;
  std::string whisperCppBinary;
  std::string whisperCppModel;
  bool proofreadingEnabled = false;
  std::string proofreadingProvider;
  std::string openrouterProofreadingModel;
  std::string proofreadingReasoningEffort;
  std::string compatibleBaseUrl;
  std::string compatibleModel;
  std::string compatibleHeaders;
  std::string proofreadingPrompt;
  // Order matters: it settles which of two equal ids is found, and two lists with the same modes
  // in another order compare unequal.
  std::vector<ProofreadingMode> proofreadingModes;
  std::string defaultProofreadingMode;
  std::string pasteProofreadingMode;
  bool pasteProofreadingEnabled = false;
  std::string pasteProofreadingProvider;
  std::string pasteOpenrouterProofreadingModel;
  std::string pasteProofreadingReasoningEffort;
  std::string pasteCompatibleBaseUrl;
  std::string pasteCompatibleModel;
  std::string pasteCompatibleHeaders;
  std::string pasteProofreadingPrompt;
  std::string obsidianFolder;
  bool includeTime = false;
  std::string noteFormat;
  bool autostart = false;
  std::string accentColor;
  std::string customAccentColor;
  bool soundEffects = false;
  std::uint8_t soundEffectsVolume = 0;
  // No value and an empty text are different states: JSON null gives the first, "" the second.
  std::optional<std::string> soundEffectsCustomStart;
  std::optional<std::string> soundEffectsCustomStop;
  bool historyEnabled = false;

  // Compares member by member, including each mode in the list.
  bool operator==(const AppSettings&) const = default;
};

// Every member in declaration order, for code that walks the record.
#define ORVANE_PROOFREADING_MODE_FIELDS(X) \
  X(id) \
  X(name) \
  X(prompt) \
  X(shortcut) \
  X(includeClipboard) \
  X(provider) \
  X(openrouterModel) \
  X(compatibleBaseUrl) \
  X(compatibleModel) \
  X(compatibleHeaders) \
  X(reasoningEffort) \
  X(useForPaste) \
  X(useForObsidian) \
  X(outputMode)

// X is applied to each name with nothing in between, so the macro passed in must bring its own
// semicolon. A name without a member generally fails to compile where it is used, but a member
// without a name here goes unnoticed.
#define ORVANE_APP_SETTINGS_FIELDS(X) \
  X(shortcut) \
  X(pasteShortcut) \
  X(inputMode) \
  X(pasteInputMode) \
  X(pasteDeliveryMode) \
  X(pasteAutoPasteOnFocus) \
  X(pasteDragDropEnabled) \
  X(microphoneDevice) \
  X(transcriptionProvider) \
  X(transcriptionModel) \
  X(transcriptionLanguage) \
  X(sonioxModel) \
  X(sonioxMode) \
  X(sonioxEndMarker) \
  X(whisperModel) \
  X(whisperCppBinary) \
  X(whisperCppModel) \
  X(proofreadingEnabled) \
  X(proofreadingProvider) \
  X(openrouterProofreadingModel) \
  X(proofreadingReasoningEffort) \
  X(compatibleBaseUrl) \
  X(compatibleModel) \
  X(compatibleHeaders) \
  X(proofreadingPrompt) \
  X(proofreadingModes) \
  X(defaultProofreadingMode) \
  X(pasteProofreadingMode) \
  X(pasteProofreadingEnabled) \
  X(pasteProofreadingProvider) \
  X(pasteOpenrouterProofreadingModel) \
  X(pasteProofreadingReasoningEffort) \
  X(pasteCompatibleBaseUrl) \
  X(pasteCompatibleModel) \
  X(pasteCompatibleHeaders) \
  X(pasteProofreadingPrompt) \
  X(obsidianFolder) \
  X(includeTime) \
  X(noteFormat) \
  X(autostart) \
  X(accentColor) \
  X(customAccentColor) \
  X(soundEffects) \
  X(soundEffectsVolume) \
  X(soundEffectsCustomStart) \
  X(soundEffectsCustomStop) \
  X(historyEnabled)

// Every default; one fresh copy of the built-in mode in the list.
AppSettings default_app_settings();
// Built anew from the shared constants on each call, so the caller may change its copy freely.
ProofreadingMode builtin_proofreading_mode();
// First mode whose id has exactly these bytes.
const ProofreadingMode* find_proofreading_mode(const AppSettings& settings, std::string_view id);

// This view and the next refer to texts kept in static storage, so callers need not copy them.
std::string_view default_proofreading_prompt();
std::string_view legacy_proofreading_prompt();

}  // namespace orvane
