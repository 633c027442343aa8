#pragma once
// Start at login: an XDG autostart entry that runs the program with
// "--autostart".
#include <expected>
#include <filesystem>
#include <string>

namespace orvane {

inline constexpr const char* kAutostartArgument = "--autostart";

class LoginAutostart {
 public:
  virtual ~LoginAutostart() = default;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

class XdgLoginAutostart : public LoginAutostart {
 public:
  // `config_home` is $XDG_CONFIG_HOME (~/.config); the entry goes to
  // config_home/autostart/app.orvane.desktop.desktop.
  XdgLoginAutostart(std::filesystem::path config_home, std::filesystem::path executable);
  static std::expected<std::filesystem::path, std::string> config_home_from_environment();

  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;
  std::filesystem::path entry_path() const;
  std::string entry_text() const;

 private:
  std::filesystem::path config_home_;
  std::filesystem::path executable_;
};

}  // namespace orvane
