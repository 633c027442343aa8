#include "base/json_reading.h"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace orvane {
namespace {

// The ordinary document builder with the checks in front of it. Not
// nlohmann's callback parser: that one scans the whole parent container at
// every closing brace, which made a text of many small objects quadratic.
template <class Json>
class CheckedReader {
 public:
  using json = Json;
  CheckedReader(json& root, JsonReadRules rules) : dom_(root, false), rules_(rules) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    if (!deeper()) return false;
    // The names met so far in each open object, hashed so that an object
    // with many members stays linear.
    if (rules_.unique_keys) seen_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(json::string_t& name) {
    if (rules_.unique_keys && !seen_.back().insert(name).second) {
      return refuse(fmt::format("duplicate field `{}`", name));
    }
    return dom_.key(name);
  }
  bool end_object() {
    --depth_;
    if (rules_.unique_keys) seen_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return refuse(e.what()); }

  const std::string& error() const { return error_; }

 private:
  bool deeper() { return ++depth_ <= rules_.nesting_limit || refuse("recursion limit exceeded"); }
  bool refuse(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  JsonReadRules rules_;
  std::vector<std::unordered_set<std::string>> seen_;
  std::size_t depth_ = 0;
  std::string error_;
};

template <class Json>
std::expected<Json, std::string> read_within(std::string_view text, JsonReadRules rules) {
  Json root;
  CheckedReader<Json> reader(root, rules);
  // The first refusal (or syntax error) ends the reading.
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::unexpected(reader.error());
  return root;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_within(std::string_view text, JsonReadRules rules) {
  return read_within<nlohmann::json>(text, rules);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json_within(std::string_view text,
                                                                             JsonReadRules rules) {
  return read_within<nlohmann::ordered_json>(text, rules);
}

}  // namespace orvane
