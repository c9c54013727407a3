#pragma once
// The speech commands over the speech dispatcher's command-line client. They run inline on the
// main thread, one at a time; the probe and the cancel are waited for there, an utterance never.
#include <optional>
#include <string>

#include "app/commands.h"
#include "velmo/result.h"

namespace velmo::app {

// "spd-say" when "which" finds the speech client on the PATH, otherwise nothing.
std::optional<std::string> find_spd_say();

// Whether speech is available, probed on the first call and then kept for the life of the process.
bool tts_available();

// Cancels all speech when the client is installed; never fails.
void tts_stop();

// Reads "text", "lang" and "rate", cancels what is being said and starts the utterance without
// waiting for it. The error is the argument error, "no tts backend" or the system's text.
Result<Unit> tts_speak(const ArgReader& args);

}  // namespace velmo::app
