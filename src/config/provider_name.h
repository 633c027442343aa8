#pragma once
// The records of the generated config/shared_provider_names.h: the API keys
// and the providers as common/constants.json names them, and the checks a
// native table makes against them at compile time.
#include <cstddef>
#include <stdexcept>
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

// A native table holds its entries by the id of a shared entry, and
// static_asserts one of the checks below: a provider the JSON loses or
// renames, or (for a table every provider needs) one it gains, then fails
// the build until the table follows.

// Counted and indexed, not compared with a null pointer: a sanitized GCC
// build cannot evaluate such a comparison at compile time.

// How many entries of `table` have this id.
template <class Table>
constexpr std::size_t count_id(const Table& table, std::string_view id) {
  std::size_t count = 0;
  for (const auto& entry : table) count += entry.id == id ? 1 : 0;
  return count;
}

// The entry of `table` with this id, which it must have.
template <class Table>
constexpr const auto& entry_for(const Table& table, std::string_view id) {
  for (const auto& entry : table) {
    if (entry.id == id) return entry;
  }
  throw std::logic_error("no entry with this id");
}

// Every entry of `table` names one of `names`, none twice.
template <class Table, class Names>
constexpr bool only_shared_ids(const Table& table, const Names& names) {
  for (const auto& entry : table) {
    if (count_id(names, entry.id) == 0 || count_id(table, entry.id) != 1) return false;
  }
  return true;
}

// The same, and every one of `names` has its entry.
template <class Table, class Names>
constexpr bool each_shared_id_once(const Table& table, const Names& names) {
  if (!only_shared_ids(table, names)) return false;
  for (const auto& name : names) {
    if (count_id(table, name.id) == 0) return false;
  }
  return true;
}

}  // namespace orvane
