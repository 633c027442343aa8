/*
 * Lets an address through only on a case-sensitive prefix match, then looks the opener up on each
 * call and passes the address as its single argument.
 */
#include "platform/url_opener.h"

#include "platform/folder_opener.h"
#include "platform/process_environment.h"

namespace orvane {

std::expected<void, std::string> open_uri_in_browser(const std::string& uri) {
  if (!(uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:"))) {
    return std::unexpected(std::string("only web and mail addresses are opened"));
  }
  auto opener = find_executable_in_path("xdg-open");
  if (!opener) return std::unexpected(opener.error());
  return start_user_program(*opener, uri);
}

}  // namespace orvane
