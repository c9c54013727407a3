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

// RFC 3492 Punycode of one label (without the "xn--" prefix), or nothing on overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);
// The code points that `text` (without "xn--") encodes, or nothing when it is not Punycode.
std::optional<std::u32string> punycode_decode(std::string_view text);

}  // namespace weburl::detail
