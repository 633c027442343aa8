/*
 * Gives access to the linked-in constants as raw text and as JSON; the first JSON access parses
 * them and throws if they are malformed.
 */
#include "config/shared_constants.h"

extern const unsigned char orvane_shared_constants[];
extern const std::size_t orvane_shared_constants_size;

namespace orvane {

std::string_view shared_constants_text() {
  return {reinterpret_cast<const char*>(orvane_shared_constants), orvane_shared_constants_size};
}

const nlohmann::ordered_json& shared_constants() {
  static const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(shared_constants_text());
  return parsed;
}

}  // namespace orvane
