#pragma once
// The pure side of the two window commands: the operations of the window command, the clamped
// sizes of both commands, and the label and title of a further window.
#include <optional>
#include <string>
#include <string_view>

namespace velmo::app {

// The operations `velmo_window_ctl` knows, selected by the exact text of `op`.
enum class WindowOp { Size, Close, Front, Framed, Frameless, Maximize, Fullscreen };

// The operation named by `op`, compared byte for byte (case and spaces count); nothing otherwise.
std::optional<WindowOp> parse_window_op(std::string_view op);

inline constexpr std::string_view UNKNOWN_OP_TEXT = "velmo_window_ctl: unknown op";

// A size in logical pixels.
struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Default and bounds of one dimension.
struct DimensionLimits {
  int fallback;
  int minimum;
  int maximum;
};

// The given value, or the fallback when absent, then held inside [minimum, maximum]; a fraction
// is cut off. A value that is no number at all counts as absent.
int clamp_dimension(std::optional<double> value, DimensionLimits limits);

// The size the "size" operation sets: 1280 x 800 by default, within 320..7680 x 240..4320.
WindowSize window_ctl_size(std::optional<double> width, std::optional<double> height);
// The inner size of a further window: 1280 x 800 by default, within 480..7680 x 360..4320.
WindowSize open_window_size(std::optional<double> width, std::optional<double> height);

inline constexpr std::string_view DEFAULT_WINDOW_LABEL = "velmo-game";
// The answer of `velmo_open_window` for the label "main" once the main window is gone: no
// further window may take the main window's label.
inline constexpr std::string_view NO_MAIN_WINDOW_TEXT = "velmo_open_window: the main window is closed";
inline constexpr std::size_t MAX_WINDOW_LABEL = 48;

// The label of a further window: the ASCII letters, digits, "-" and "_" of `label`, in order, at
// most 48 of them; "velmo-game" when absent or when nothing is kept.
std::string window_label(const std::optional<std::string>& label);

// The platform's name in Persian script, the title of a further window opened without one.
inline constexpr std::string_view PLATFORM_NAME_PERSIAN = "\u0648\u0644\u0645\u0648";

// The title of a further window: the given one (empty included), else the platform's Persian name.
std::string default_window_title(const std::optional<std::string>& title);

}  // namespace velmo::app
