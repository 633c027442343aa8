#pragma once
// JSON texts that come from outside the program (service replies, files a
// user or another program may have written), read into a document with a
// ceiling on nesting: a deeper text is refused at the first container past
// it, before anything builds or recurses through the rest.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane {

struct JsonReadRules {
  std::size_t nesting_limit;
  // Refuse an object that names a member twice, which the ordinary reader
  // would resolve silently by keeping one of them.
  bool unique_keys = false;
};

// The whole text as one value (JSON blanks around it allowed). Errors:
// "recursion limit exceeded", "duplicate field `name`", or the reader's own
// syntax message.
std::expected<nlohmann::json, std::string> parse_json_within(std::string_view text, JsonReadRules rules);
// The same, its objects' members in the order the text gives them.
std::expected<nlohmann::ordered_json, std::string> parse_ordered_json_within(std::string_view text,
                                                                             JsonReadRules rules);

}  // namespace orvane
