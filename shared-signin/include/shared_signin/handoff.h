#pragma once
// The session hand-off address: the platform page that signs the web view in with a ticket
// and then goes on to a local path. Pure text functions; none fails.
#include <string>
#include <string_view>

namespace velmo::signin {

// Every byte except A-Z a-z 0-9 - . _ ~ becomes "%XX" (upper-case hex).
std::string pct_encode(std::string_view text);

// Reduces an address or path to a path, query and fragment on the platform's own host:
// always starts with exactly one "/".
std::string normalize_next_path(std::string_view address);

// origin + "/api/sso/session?ticket=" + pct(ticket) + "&next=" + pct(next_path).
// `next_path` is passed through as given: callers normalise it first.
std::string session_handoff_url(std::string_view origin, std::string_view ticket, std::string_view next_path);

}  // namespace velmo::signin
