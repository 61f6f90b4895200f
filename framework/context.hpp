// The application context: fixed facts about the program that the framework takes when it
// runs (identity, the access check of page calls and the default window icon).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/access.hpp"

namespace quelt::framework {

struct RgbaImage {
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel: red, green, blue, alpha; rows top down
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ApplicationContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  // Decides which page may call which command. Without one every page call is refused.
  AccessCheck access;
  // The icon of every window of the program and of its tray; absent when it could not be loaded.
  std::optional<RgbaImage> default_window_icon;
};

}  // namespace quelt::framework
