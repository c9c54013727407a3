#pragma once
// Host parsing: domains (through IDNA), IPv4 in all numeric forms, IPv6, opaque hosts.
#include <string>
#include <string_view>
#include <variant>

#include "weburl/url.h"

namespace weburl::detail {

using HostResult = std::variant<std::string, ParseError>;

// The host parser. `input` is the host text as code points; `is_opaque` is true for the hosts of
// non-special schemes. The answer is the host in its serialized form.
HostResult parse_host(std::u32string_view input, bool is_opaque);

// Domain to ASCII with the forbidden domain code point check, on decoded code points.
HostResult domain_to_ascii_code_points(std::u32string_view domain);

}  // namespace weburl::detail
