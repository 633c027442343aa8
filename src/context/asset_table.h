#pragma once
// The web front end compiled into the program: each file of the build
// output as one Brotli stream, by its path with a leading "/".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/index-….js"
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;           // compressed bytes
  std::size_t original_size = 0;  // bytes once decompressed
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}
  std::span<const AssetEntry> entries() const { return entries_; }
  const AssetEntry* find(std::string_view key) const;
  // Exact, case-sensitive key; decompressed anew on every call; none when
  // the key is absent or the stream does not decompress.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

 private:
  std::span<const AssetEntry> entries_;
};

std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size);

struct ResolvedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// The page resolver: path of the request (no query), percent-decoded; one
// leading "/" dropped, empty means index.html; then key, key + ".html",
// key + "/index.html", and finally index.html itself.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

std::string percent_decode(std::string_view text);
std::string mime_type_for(std::string_view key);

// The table compiled into this program (the front end's build, or a small
// test page when the front end is not built).
const AssetTable& embedded_asset_table();

}  // namespace orvane
