#include "app/speech_commands.h"

#include <vector>

#include "app/child_process.h"
#include "app/speech.h"

namespace velmo::app {

namespace {

// Runs the client with `args`, standard streams inherited, and waits for it; what it answers, or
// whether it started at all, doesn't matter to the caller.
void run_client_to_end(const std::string& client, const std::vector<std::string>& args) {
  if (Result<pid_t> started = start_child(client, args, ChildOutput::Inherit); started.ok()) {
    wait_for_child(started.value());
  }
}

}  // namespace

std::optional<std::string> find_spd_say() {
  const std::string client(SPEECH_CLIENT);
  Result<pid_t> probe = start_child(std::string(SPEECH_PROBE), {client}, ChildOutput::Discard);
  if (!probe.ok()) return std::nullopt;
  // The answer is the name, not the path "which" prints: the client is started by name.
  if (wait_for_child(probe.value()) != 0) return std::nullopt;
  return client;
}

bool tts_available() {
  // Only the main thread reads or sets it, so it needs no lock.
  static std::optional<bool> speech_available;
  if (!speech_available) speech_available = find_spd_say().has_value();
  return *speech_available;
}

void tts_stop() {
  if (const std::optional<std::string> client = find_spd_say()) run_client_to_end(*client, {"-C"});
}

Result<Unit> tts_speak(const ArgReader& args) {
  Result<std::string> text = args.required_text("text");
  if (!text.ok()) return Err{text.error()};
  Result<std::optional<std::string>> lang = args.optional_text("lang");
  if (!lang.ok()) return Err{lang.error()};
  Result<std::optional<double>> rate = args.optional_number("rate");
  if (!rate.ok()) return Err{rate.error()};

  // The client is looked for before the text is: an empty text without it is refused too.
  const std::optional<std::string> client = find_spd_say();
  if (!client) return Err{std::string(NO_TTS_BACKEND_TEXT)};
  const std::optional<std::vector<std::string>> speak = speak_arguments(text.value(), lang.value(), rate.value());
  if (!speak) return Unit{};

  // What is being said stops before the new text starts.
  run_client_to_end(*client, {"-C"});
  Result<pid_t> started = start_child(*client, *speak, ChildOutput::Discard);
  if (!started.ok()) return Err{started.error()};
  reap_when_done(started.value());
  return Unit{};
}

}  // namespace velmo::app
