#pragma once
// The records of the generated config/shared_provider_names.h: the API keys
// and the providers as common/constants.json names them, and the check a
// native table makes against them at compile time.
#include <cstddef>
#include <iterator>
#include <string_view>

namespace orvane {

// A stored API key: the id commands and providers name it by, and the stem
// of its file.
struct ApiKeyId {
  std::string_view id;
  std::string_view file_stem;
};

// A provider: the value a settings record names it by, and the id of the API
// key it reads (empty: none).
struct ProviderName {
  std::string_view id;
  std::string_view key_id;
};

// Whether `table` has one entry per name, with its id, in the names' order.
// A table of the native side static_asserts this, so a provider the JSON
// gains, loses or renames fails the build until the table follows.
template <class Table, class Names>
constexpr bool same_provider_ids(const Table& table, const Names& names) {
  if (std::size(table) != std::size(names)) return false;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (table[i].id != names[i].id) return false;
  }
  return true;
}

}  // namespace orvane
