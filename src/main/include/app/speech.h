#pragma once
// The pure side of the speech commands: the argument list of one utterance of the speech client,
// built from the page's text, language and rate.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::app {

// The speech dispatcher's command-line client, and the probe that looks for it on the PATH.
inline constexpr std::string_view SPEECH_CLIENT = "spd-say";
inline constexpr std::string_view SPEECH_PROBE = "which";
inline constexpr std::string_view NO_TTS_BACKEND_TEXT = "no tts backend";

// Most Unicode scalar values of a text that are handed to the speech client.
inline constexpr std::size_t SPOKEN_TEXT_LIMIT = 400;

// The value of "-r": the rate factor (1.0 when absent) in single precision, held within 0.1..2.0,
// as (r - 1) * 100 brought to the nearest integer with halves away from zero: "-90" to "100",
// "0" for zero.
std::string rate_argument(std::optional<double> rate);

// The value of "-l": the bytes of `lang` before its first "-" or "_" (all of it when it has
// neither, possibly empty); nothing when `lang` is absent, and then no "-l" is passed.
std::optional<std::string> language_argument(const std::optional<std::string>& lang);

// The first SPOKEN_TEXT_LIMIT scalar values of `text`, untrimmed.
std::string_view spoken_part(std::string_view text);

// The speech client's arguments for one utterance: "-r" R, then "-l" L when `lang` is present,
// then "--" and the spoken part. Nothing when the spoken part is empty or only White_Space: then
// nothing is to be started, not even the cancel.
std::optional<std::vector<std::string>> speak_arguments(std::string_view text, const std::optional<std::string>& lang,
                                                        std::optional<double> rate);

}  // namespace velmo::app
