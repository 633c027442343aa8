#pragma once
// The key files' encryption on Windows: DPAPI for the current user, with no
// description, entropy or prompt, and CRYPTPROTECT_UI_FORBIDDEN alone. The
// blob carries its own integrity check, so a truncated or altered file is
// refused by the system rather than decoded.
#include "services/key_protector.h"

namespace orvane {

class DpapiKeyProtector : public KeyProtector {
 public:
  std::expected<std::string, std::string> protect(std::string_view plain) const override;
  std::expected<std::string, std::string> unprotect(std::string_view sealed) const override;
};

}  // namespace orvane
