#pragma once
// Host parsing: domains (through IDNA), IPv4 in all numeric forms, IPv6, opaque hosts.
#include <string>
#include <string_view>

namespace weburl::detail {

// The host parser. `input` is the host text as well-formed UTF-8; `is_opaque` is true for the
// hosts of non-special schemes. The serialized host is appended to `out`; the answer is null, or
// the reason of the failure (and `out` then holds anything after its old end).
const char* parse_host(std::string_view input, bool is_opaque, std::string& out);

// Domain to ASCII with the forbidden domain code point check, on any bytes (ill-formed UTF-8
// reads as U+FFFD): the ASCII domain is appended to `out`, or the reason of the failure answered.
const char* domain_to_ascii_bytes(std::string_view domain, std::string& out);

}  // namespace weburl::detail
