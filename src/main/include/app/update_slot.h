#pragma once
// The self-updater's shared state: one per process, registered by the setup hook and found by
// its type.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmo/result.h"

namespace velmo::app {

// The slot's fields, reached only while its lock is held.
struct UpdateFields {
  // The file being downloaded; none means no download in progress. Never cleared once set.
  std::optional<std::filesystem::path> download_path;
  // The size the page announced; 0 means not announced.
  std::uint64_t total = 0;
  // Bytes appended to the file since the last begin.
  std::uint64_t received = 0;
};

inline constexpr std::string_view STATE_POISONED = "state poisoned";

// A lock over the fields that remembers a holder which failed (left by an exception) while holding
// it: every later take() then answers "state poisoned", as the fields may be half updated.
class UpdateSlot {
 public:
  // Holds the lock while it lives; move-only.
  class Held {
   public:
    Held(Held&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (slot_ != nullptr && std::uncaught_exceptions() > exceptions_) slot_->poisoned_ = true;
    }

    UpdateFields& operator*() const { return slot_->fields_; }
    UpdateFields* operator->() const { return &slot_->fields_; }

   private:
    friend class UpdateSlot;
    explicit Held(UpdateSlot& slot) : slot_(&slot), lock_(slot.mutex_), exceptions_(std::uncaught_exceptions()) {}
    UpdateSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Takes the lock, or answers "state poisoned" (and releases it) when a holder failed before.
  Result<Held> take() {
    Held held(*this);
    if (poisoned_) return Err{std::string(STATE_POISONED)};
    return held;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  UpdateFields fields_;    // guarded by mutex_
};

}  // namespace velmo::app
