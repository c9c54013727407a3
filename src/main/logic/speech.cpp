#include "app/speech.h"

#include <algorithm>
#include <cmath>

#include "unicode.h"

namespace velmo::app {

std::string rate_argument(std::optional<double> rate) {
  // Any rate beyond -1..3 gives the same answer as those bounds; holding it there first keeps the
  // conversion to single precision inside its range.
  double wide = rate.value_or(1.0);
  if (!(wide >= -1.0)) wide = -1.0;
  if (wide > 3.0) wide = 3.0;
  // The whole rule runs in single precision: 0.995 gives "0" here, where doubles would give "-1".
  float r = static_cast<float>(wide);
  r = std::max(r, 0.1f);
  r = std::min(r, 2.0f);
  const float v = (r - 1.0f) * 100.0f;
  // lroundf rounds halves away from zero; an integer zero has no sign, so "-0" can't come out.
  return std::to_string(std::lroundf(v));
}

std::optional<std::string> language_argument(const std::optional<std::string>& lang) {
  if (!lang) return std::nullopt;
  return lang->substr(0, lang->find_first_of("-_"));
}

std::string_view spoken_part(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < SPOKEN_TEXT_LIMIT && end < text.size(); ++taken) {
    unicode::next_code_point(text, end);
  }
  return text.substr(0, end);
}

std::optional<std::vector<std::string>> speak_arguments(std::string_view text, const std::optional<std::string>& lang,
                                                        std::optional<double> rate) {
  const std::string_view part = spoken_part(text);
  if (unicode::trim_white_space(part).empty()) return std::nullopt;
  std::vector<std::string> args{"-r", rate_argument(rate)};
  if (std::optional<std::string> language = language_argument(lang)) {
    args.push_back("-l");
    args.push_back(std::move(*language));
  }
  // The end of the options: a text beginning with "-" is said, never read as an option.
  args.push_back("--");
  args.emplace_back(part);
  return args;
}

}  // namespace velmo::app
