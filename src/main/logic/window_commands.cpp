#include "app/window_commands.h"

#include <array>
#include <cmath>
#include <utility>

namespace velmo::app {

namespace {

constexpr std::array<std::pair<std::string_view, WindowOp>, 7> OPS{{
    {"size", WindowOp::Size},
    {"close", WindowOp::Close},
    {"front", WindowOp::Front},
    {"framed", WindowOp::Framed},
    {"frameless", WindowOp::Frameless},
    {"maximize", WindowOp::Maximize},
    {"fullscreen", WindowOp::Fullscreen},
}};

constexpr DimensionLimits CTL_WIDTH{1280, 320, 7680};
constexpr DimensionLimits CTL_HEIGHT{800, 240, 4320};
constexpr DimensionLimits OPEN_WIDTH{1280, 480, 7680};
constexpr DimensionLimits OPEN_HEIGHT{800, 360, 4320};

bool allowed_label_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<WindowOp> parse_window_op(std::string_view op) {
  for (const auto& [name, value] : OPS) {
    if (name == op) return value;
  }
  return std::nullopt;
}

int clamp_dimension(std::optional<double> value, DimensionLimits limits) {
  // Compared as a double, so huge or infinite values never reach the integer conversion.
  if (!value || std::isnan(*value)) return limits.fallback;
  if (*value < limits.minimum) return limits.minimum;
  if (*value > limits.maximum) return limits.maximum;
  return static_cast<int>(*value);
}

WindowSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_dimension(width, CTL_WIDTH), clamp_dimension(height, CTL_HEIGHT)};
}

WindowSize open_window_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_dimension(width, OPEN_WIDTH), clamp_dimension(height, OPEN_HEIGHT)};
}

std::string window_label(const std::optional<std::string>& label) {
  std::string kept;
  if (label) {
    // Bytes of multi-byte characters are all outside ASCII, so whole characters are skipped.
    for (const char c : *label) {
      if (kept.size() == MAX_WINDOW_LABEL) break;
      if (allowed_label_char(c)) kept.push_back(c);
    }
  }
  if (kept.empty()) return std::string(DEFAULT_WINDOW_LABEL);
  return kept;
}

std::string default_window_title(const std::optional<std::string>& title) {
  if (title) return *title;
  return std::string(PLATFORM_NAME_PERSIAN);
}

}  // namespace velmo::app
