// Fuzz entry: any bytes as a URL (alone and against a base), as a domain, and as pattern texts.
// Faults: a crash or sanitizer report, an exception, or a serialization that does not parse
// back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "urlpattern/urlpattern.h"
#include "weburl/url.h"
#include "wildcard/wildcard.h"

namespace {

void check_round_trip(const weburl::ParseResult& result) {
  if (!result.ok()) {
    if (result.error().empty()) __builtin_trap();
    return;
  }
  const std::string& href = result->href();
  for (unsigned char c : href) {
    if (c >= 0x80) __builtin_trap();  // serializations are ASCII
  }
  const auto again = weburl::parse(href);
  if (!again.ok() || again->href() != href || again->origin() != result->origin()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = weburl::parse("https://app.velmo.ir/app/trovella?standalone=1#top");
  static const auto file_base = weburl::parse("file:///C:/dir/file");

  check_round_trip(weburl::parse(input));
  check_round_trip(weburl::parse(input, &base.value()));
  check_round_trip(weburl::parse(input, &file_base.value()));

  // Domain to ASCII answers ASCII that maps to itself.
  const auto domain = weburl::domain_to_ascii(input);
  if (const auto* ascii = std::get_if<std::string>(&domain)) {
    const auto twice = weburl::domain_to_ascii(*ascii);
    if (!std::holds_alternative<std::string>(twice) || std::get<std::string>(twice) != *ascii) __builtin_trap();
  }

  // The pattern compilers take any text; a compiled pattern can be tested.
  const auto origin = urlpattern::url_pattern_parse(input);
  if (const auto* pattern = std::get_if<urlpattern::RemoteAddressPattern>(&origin)) {
    (void)urlpattern::url_pattern_test(*pattern, base.value());
  } else if (std::get<std::string>(origin).empty()) {
    __builtin_trap();  // a refusal always says why
  }
  const auto label = wildcard::wildcard_pattern_new(input);
  if (const auto* pattern = std::get_if<wildcard::WildcardPattern>(&label)) {
    (void)wildcard::wildcard_pattern_match(*pattern, input);
    // A pattern without '*', '?' or '[' matches exactly its own text.
    if (input.find_first_of("*?[") == std::string_view::npos && !wildcard::wildcard_pattern_match(*pattern, input))
      __builtin_trap();
  }
  return 0;
}
