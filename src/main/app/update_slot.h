#pragma once
// The self-updater's shared state: one per process, registered by the setup hook.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace velmo::app {

struct UpdateSlot {
  std::mutex lock;
  // Guarded by `lock`. No path means no download in progress.
  std::optional<std::filesystem::path> download_path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
};

}  // namespace velmo::app
