#pragma once
// Every name the page bridge uses on the wire, in one place: the shell's script world and its
// message handler, the DOM events between the two halves of the page API, the members of a
// message and the request transport's headers. The schemes are in <shell/app.h>, since the
// program names them too. See page_api/PROTOCOL.md for how the pieces meet.
#include <string_view>

#include <shell/app.h>

namespace velmo::shell::wire {

// The script world of the shell's own half of the page API. Page scripts never run in it, so
// nothing they change (prototypes, getters, built-ins) reaches the objects of this world.
inline constexpr std::string_view SHELL_WORLD = "velmo-shell";
// The script message handler, registered in the shell's world only.
inline constexpr std::string_view MESSAGE_HANDLER = "velmoShell";

// DOM events on the top document, each carrying text in `detail`.
inline constexpr std::string_view CALL_EVENT = "velmo-shell-call";      // page half -> shell half
inline constexpr std::string_view ANSWER_EVENT = "velmo-shell-answer";  // shell half -> page half
inline constexpr std::string_view HELLO_EVENT = "velmo-shell-hello";    // page half asks: is the shell half there?
inline constexpr std::string_view READY_EVENT = "velmo-shell-ready";    // shell half: here now

// Members of a message the shell half posts: the per-run key, the calling document's address
// and the call text.
inline constexpr const char* KEY_MEMBER = "k";
inline constexpr const char* DOCUMENT_MEMBER = "u";
inline constexpr const char* TEXT_MEMBER = "t";

// Request transport.
inline constexpr const char* KEY_HEADER = "Velmo-Invoke-Key";

}  // namespace velmo::shell::wire
