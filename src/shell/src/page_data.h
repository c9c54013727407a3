#pragma once
// Reading what a page sends, apart from GTK: bounded in size and nesting before anything is
// parsed, with text repaired the way the web platform reads a USVString (lone surrogates and
// malformed UTF-8 become U+FFFD), so no page can make the shell recurse without bound or drop
// a keyed call it could not read.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <velmo/result.h>

namespace velmo::shell::detail {

// Far above any real call: the largest call text or request body, in bytes, and the deepest
// nesting of arrays and objects in it.
inline constexpr std::size_t MAX_CALL_BYTES = 64u * 1024 * 1024;
inline constexpr std::size_t MAX_CALL_DEPTH = 512;

inline constexpr std::string_view CALL_TOO_LARGE = "the call is too large";
inline constexpr std::string_view BODY_TOO_LARGE = "the request body is too large";
inline constexpr std::string_view CALL_TOO_DEEP = "the call is nested too deeply";
inline constexpr std::string_view CALL_NOT_JSON = "the call is not JSON";
inline constexpr std::string_view CALL_BAD_SHAPE = "the call is not a command name with its arguments";
// A call whose document is not the one the window has committed (a frame, or a document the
// window has just left).
inline constexpr std::string_view NOT_THE_DOCUMENT = "the call does not come from the window's document";

// JSON text from a page, parsed once its size and depth are known to be within the bounds.
// Lone surrogate escapes ("\ud800") and bytes that are not UTF-8 are read as U+FFFD.
velmo::Result<nlohmann::json> read_page_json(std::string_view text);

// The call text of the message transport: the JSON array [command, arguments]. Arguments that
// are null or absent are an empty object; any other value is handed on for the router to judge.
struct TextCall {
  std::string command;
  nlohmann::json args;
};
velmo::Result<TextCall> read_call_text(std::string_view text);

}  // namespace velmo::shell::detail
