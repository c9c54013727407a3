#pragma once
// Domain to ASCII for domains that hold non-ASCII code points (UTS #46 ToASCII with the URL
// standard's options: non-transitional, CheckBidi, CheckJoiners, no CheckHyphens, no STD3
// rules, no DNS length check).
#include <optional>
#include <string>
#include <string_view>

namespace weburl::detail {

// Whether libidn2 is asked about every non-ASCII label, or only where its answer is not known
// beforehand (the default; the other is for the test that compares the two).
enum class LibraryUse { WhereNeeded, Always };

// The ASCII form of `domain`, or nothing when UTS #46 processing reports an error.
std::optional<std::string> idna_to_ascii(std::u32string_view domain, LibraryUse library = LibraryUse::WhereNeeded);

// Appends the ASCII form of `domain` to `out`; false when UTS #46 processing reports an error.
bool idna_to_ascii_append(std::u32string_view domain, std::string& out, LibraryUse library = LibraryUse::WhereNeeded);

// RFC 3492 Punycode of one label (without the "xn--" prefix), or nothing on overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);
// Appends that Punycode to `out`; false on overflow (`out` then holds part of it).
bool punycode_encode_append(std::u32string_view label, std::string& out);
// The code points that `text` (without "xn--") encodes, or nothing when it is not Punycode.
std::optional<std::u32string> punycode_decode(std::string_view text);
// The same into `out`; false when `text` is not Punycode.
bool punycode_decode_into(std::string_view text, std::u32string& out);

}  // namespace weburl::detail
