/*
 * Turns the path of a page request into the bytes of one compressed table entry. resolve_asset
 * decodes the path, builds its candidate keys and asks find for each in turn; the first hit goes
 * through lookup, which inflates the entry with brotli_decompress. The result carries the key that
 * matched, so mime_type_for can judge the file that was found and not the path asked for. Nothing
 * is cached, and a search without a hit or a stream that fails comes back as nullopt.
 */
#include "context/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace orvane {

const AssetEntry* AssetTable::find(std::string_view key) const {
  for (const AssetEntry& e : entries_) {
    // The pointer leads into the array behind the span, which the table does not own, so that
    // array must outlive its use.
    if (e.key == key) return &e;
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decompress(e->data, e->size);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 4096> chunk{};
  const std::uint8_t* next_in = data;
  std::size_t remaining = size;
  bool ok = false;
  while (true) {
    // Read and written in steps of 4096 bytes.
    const std::size_t step = std::min<std::size_t>(remaining, 4096);
    std::size_t step_left = step;
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state, &step_left, &next_in, &available_out, &next_out, nullptr);
    // The decoder lowers step_left by what it read and moves next_in along, so unread bytes are
    // offered again in the next round. With 5000 bytes, a first step read whole leaves 904.
    remaining -= step - step_left;
    out.insert(out.end(), chunk.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      ok = remaining == 0;  // bytes after the stream make it invalid
      break;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) break;
    // Input of size 0 also ends here, in the first round, and gives nullopt.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && remaining == 0) break;  // truncated
  }
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      const int hi = hex(text[i + 1]);
      const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a "/". An incomplete or non-hex escape such as "%4" or
        // "%zz" is copied as it stands, and a decoded "%" is not decoded again.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  auto key_for = [](std::string p) {
    std::ranges::replace(p, '\\', '/');
    return "/" + p;
  };
  for (const std::string& candidate :
       {key_for(path), key_for(path + ".html"), key_for(path + "/index.html"), std::string("/index.html")}) {
    if (table.find(candidate)) {
      auto bytes = table.lookup(candidate);
      // An entry that is found but does not decompress ends the search; going on would serve
      // index.html in its place. find runs first because lookup alone gives nullopt in both cases.
      if (!bytes) return std::nullopt;
      return ResolvedAsset{candidate, std::move(*bytes)};
    }
  }
  return std::nullopt;
}

std::string mime_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr std::array<Type, 14> types{{{".html", "text/html"},
                                               {".js", "text/javascript"},
                                               {".mjs", "text/javascript"},
                                               {".css", "text/css"},
                                               {".json", "application/json"},
                                               {".png", "image/png"},
                                               {".svg", "image/svg+xml"},
                                               {".ico", "image/x-icon"},
                                               {".woff2", "font/woff2"},
                                               {".woff", "font/woff"},
                                               {".ttf", "font/ttf"},
                                               {".wav", "audio/wav"},
                                               {".txt", "text/plain"},
                                               {".webp", "image/webp"}}};
  // Endings are compared with case, so "A.PNG" gets the fallback type. No ending in the list is
  // the tail of another, so their order does not matter.
  for (const Type& t : types) {
    if (key.ends_with(t.ext)) return std::string(t.mime);
  }
  return "application/octet-stream";
}

}  // namespace orvane
