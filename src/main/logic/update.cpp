#include "app/update.h"

#include <array>
#include <cmath>

#include "unicode.h"

namespace velmo::app {

namespace {

// What one input byte means to the chunk decoder: a value 0..63, or one of the markers below.
constexpr std::uint8_t SKIPPED = 64;
constexpr std::uint8_t END = 65;
constexpr std::uint8_t REFUSED = 66;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = REFUSED;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::uint8_t>(i);
    table['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  for (unsigned char c : {'\t', '\n', '\r', ' '}) table[c] = SKIPPED;
  table['='] = END;
  return table;
}

constexpr std::array<std::uint8_t, 256> DECODE_TABLE = make_decode_table();

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_update_chunk(std::string_view data) {
  // At most three bytes come of every four input bytes.
  std::vector<std::uint8_t> out(3 * (data.size() / 4) + 3);
  std::uint8_t* write = out.data();
  std::uint32_t accumulator = 0;
  unsigned pending = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t size = data.size();
  std::size_t i = 0;
  while (i < size) {
    // Whole groups of four plain values, the common case, go four at a time.
    while (pending == 0 && i + 4 <= size) {
      const std::uint8_t a = DECODE_TABLE[bytes[i]], b = DECODE_TABLE[bytes[i + 1]], c = DECODE_TABLE[bytes[i + 2]],
                         d = DECODE_TABLE[bytes[i + 3]];
      if ((a | b | c | d) >= 64) break;
      const std::uint32_t group = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
      write[0] = static_cast<std::uint8_t>(group >> 16);
      write[1] = static_cast<std::uint8_t>(group >> 8);
      write[2] = static_cast<std::uint8_t>(group);
      write += 3;
      i += 4;
    }
    if (i >= size) break;
    // Otherwise one byte: a 16-bit accumulator and a count of pending bits.
    const std::uint8_t value = DECODE_TABLE[bytes[i++]];
    if (value == SKIPPED) continue;
    if (value == END) break;
    if (value == REFUSED) return std::nullopt;
    accumulator = ((accumulator << 6) | value) & 0xFFFF;
    if (pending < 2) {
      pending += 6;
    } else {
      pending -= 2;
      *write++ = static_cast<std::uint8_t>(accumulator >> pending);
    }
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
  return out;
}

std::string clean_installer_name(std::string_view filename) {
  const std::size_t cut = filename.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  std::string kept;
  for (char c : last) {
    if (is_name_char(c)) kept.push_back(c);
  }
  const std::size_t first = kept.find_first_not_of('.');
  if (first == std::string::npos) return {};
  const std::size_t end = kept.find_last_not_of('.');
  return kept.substr(first, end - first + 1);
}

std::optional<InstallerKind> installer_kind(std::string_view name) {
  const std::string lower = ascii_lower(name);
  const std::string_view view(lower);
  if (view.ends_with(".exe")) return InstallerKind::Exe;
  if (view.ends_with(".msi")) return InstallerKind::Msi;
  if (view.ends_with(".appimage")) return InstallerKind::AppImage;
  if (view.ends_with(".deb")) return InstallerKind::Deb;
  return std::nullopt;
}

LaunchWay launch_way(std::string_view name) {
  switch (installer_kind(name).value_or(InstallerKind::Deb)) {
    case InstallerKind::Exe:
    case InstallerKind::Msi: return LaunchWay::RunWithInstallerFlags;
    case InstallerKind::AppImage: return LaunchWay::MakeExecutableAndRun;
    case InstallerKind::Deb: return LaunchWay::OpenWithDesktop;
  }
  return LaunchWay::OpenWithDesktop;
}

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  // std::round takes halves away from zero.
  const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return percent >= 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

nlohmann::ordered_json update_progress_payload(const UpdateProgress& progress) {
  return nlohmann::ordered_json{{"received", progress.received}, {"total", progress.total}, {"percent", progress.percent}};
}

std::string text_with_replacements(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) unicode::append_utf8(out, unicode::next_code_point(bytes, pos));
  return out;
}

}  // namespace velmo::app
