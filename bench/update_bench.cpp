// The self-updater's native side on a 64 MiB installer: the chunk decoder alone, a plain write of
// the same bytes, and the chunk command's body (decode, then open, append and close under the
// slot's lock). Prints MB/s of installer bytes; asserts nothing. Files go to a fresh folder in
// TMPDIR (or /tmp), removed at the end.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/updater.h"
#include "reference_base64.h"

namespace {

namespace fs = std::filesystem;
using velmo::app::ArgReader;

constexpr std::size_t TOTAL = 64u << 20;
constexpr int ROUNDS = 5;

// The best of ROUNDS runs of `work`, in MB/s of TOTAL bytes.
template <typename Work>
double best_mb_per_s(Work&& work) {
  double best = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto started = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    best = std::max(best, static_cast<double>(TOTAL) / seconds / 1e6);
  }
  return best;
}

}  // namespace

int main() {
  std::vector<std::uint8_t> installer(TOTAL);
  std::uint32_t seed = 12345;
  for (auto& byte : installer) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/velmo-update-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;

  std::printf("64 MiB installer, native side, best of %d (MB/s of installer bytes; files in %s)\n", ROUNDS,
              folder.c_str());
  std::printf("%-10s %14s %20s %22s %18s\n", "chunk", "decoder", "plain write (1 open)", "plain open+append+close",
              "chunk command body");
  for (std::size_t chunk : {std::size_t{256} << 10, std::size_t{1} << 20}) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < TOTAL; at += chunk) {
      chunks.push_back(velmo::app::testing::reference_base64(installer.data() + at, chunk));
    }

    std::size_t decoded = 0;
    const double decoder = best_mb_per_s([&] {
      for (const std::string& text : chunks) decoded += velmo::app::decode_update_chunk(text)->size();
    });

    const fs::path plain = folder / "plain.bin";
    const double one_open = best_mb_per_s([&] {
      const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      for (std::size_t at = 0; at < TOTAL; at += chunk) {
        if (::write(fd, installer.data() + at, chunk) != static_cast<ssize_t>(chunk)) std::perror("write");
      }
      ::close(fd);
    });
    const double per_chunk_open = best_mb_per_s([&] {
      ::close(::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      for (std::size_t at = 0; at < TOTAL; at += chunk) {
        const int fd = ::open(plain.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (::write(fd, installer.data() + at, chunk) != static_cast<ssize_t>(chunk)) std::perror("write");
        ::close(fd);
      }
    });

    // The arguments as the bridge hands them on, built before the clock starts.
    std::vector<nlohmann::json> calls;
    for (const std::string& text : chunks) calls.push_back(nlohmann::json{{"data", text}});
    velmo::app::UpdateSlot slot;
    const fs::path updates = folder / "velmo-update";
    const double command = best_mb_per_s([&] {
      const nlohmann::json begin{{"filename", "bench.deb"}, {"total", TOTAL}};
      if (!velmo::app::begin_update(slot, ArgReader("velmo_update_begin", &begin, false), updates).ok()) {
        std::fputs("begin failed\n", stderr);
      }
      for (const nlohmann::json& args : calls) {
        if (!velmo::app::append_update_chunk(slot, ArgReader("velmo_update_chunk", &args, false)).ok()) {
          std::fputs("chunk failed\n", stderr);
        }
      }
    });
    std::printf("%-10s %14.0f %20.0f %22.0f %18.0f\n", (std::to_string(chunk >> 10) + " KiB").c_str(), decoder,
                one_open, per_chunk_open, command);
    if (decoded != TOTAL * ROUNDS) std::printf("NOTE: the decoder gave %zu bytes\n", decoded);
  }
  fs::remove_all(folder);
  return 0;
}
