// The speech commands against a recording stand-in for the speech client, placed first on the
// PATH: which processes run, with which arguments and in which order, what the page is answered,
// and that no finished speech process stays behind as a zombie.
#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <shell/invoke.h>

#include "app/dispatcher.h"

namespace velmo::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// One start of the stand-in: when, and with which arguments.
struct Record {
  double time = 0;
  Args args;
};

// The one answer of one dispatched call.
velmo::Result<json> call(std::string command, shell::InvokeArgs args = json::object()) {
  auto answers = std::make_shared<std::vector<velmo::Result<json>>>();
  shell::InvokeRequest::Parts parts{
      .command = std::move(command),
      .args = std::move(args),
      .webview_label = "main",
      .app = nullptr,
      .admitting_entries = nullptr,
      .resolver = shell::Resolver([answers](velmo::Result<json> answer) { answers->push_back(std::move(answer)); }),
  };
  EXPECT_TRUE(dispatch_command(shell::InvokeRequest(std::move(parts))));
  // Inline commands have answered by the time the dispatcher returns.
  EXPECT_EQ(answers->size(), 1u);
  if (answers->empty()) return velmo::Err{std::string("<no answer>")};
  return answers->front();
}

std::string error_of(const velmo::Result<json>& answer) { return answer.ok() ? "<resolved " + answer->dump() + ">" : answer.error(); }

// The process ids of this process's children, and which of them are zombies.
struct Children {
  std::vector<int> all;
  std::vector<int> zombies;
};

Children children_of_this_process() {
  Children out;
  const std::string me = std::to_string(::getpid());
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the command's closing parenthesis: state, then the parent's id.
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (std::to_string(parent) != me) continue;
    out.all.push_back(std::stoi(name));
    if (state == 'Z') out.zombies.push_back(std::stoi(name));
  }
  return out;
}

class SpeechProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmo-speech-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    original_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // The stand-in under the client's name, alone in a folder of its own.
    fs::create_directory(dir_ / "standin");
    fs::copy_file(SPD_SAY_RECORDER, dir_ / "standin" / "spd-say");
    // A folder with nothing but the probe, so that a speech client installed on this machine
    // can't be found through the PATH.
    fs::create_directory(dir_ / "probe-only");
    const std::string which = find_on_path("which");
    ASSERT_FALSE(which.empty()) << "no which on the PATH";
    fs::create_symlink(which, dir_ / "probe-only" / "which");
    record_ = dir_ / "record";
    ::setenv("SPD_SAY_RECORD", record_.c_str(), 1);
  }

  void TearDown() override {
    ::setenv("PATH", original_path_.c_str(), 1);
    ::unsetenv("SPD_SAY_RECORD");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string find_on_path(const std::string& program) const {
    std::string rest = original_path_;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return "";
  }

  void with_standin() const { ::setenv("PATH", ((dir_ / "standin").string() + ":" + original_path_).c_str(), 1); }
  void without_client() const { ::setenv("PATH", (dir_ / "probe-only").c_str(), 1); }
  void without_probe() const { ::setenv("PATH", (dir_ / "standin").c_str(), 1); }

  std::vector<Record> records() const {
    std::ifstream in(record_, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t nul; (nul = data.find('\0', start)) != std::string::npos; start = nul + 1) {
      fields.push_back(data.substr(start, nul - start));
    }
    std::vector<Record> out;
    for (std::size_t i = 0; i + 1 < fields.size();) {
      Record record;
      record.time = std::stod(fields[i]);
      const std::size_t count = std::stoul(fields[i + 1]);
      i += 2;
      for (std::size_t k = 0; k < count && i < fields.size(); ++k) record.args.push_back(fields[i++]);
      out.push_back(std::move(record));
    }
    return out;
  }

  // The argument lists recorded once `count` records are in, or whatever is there after 10 s.
  std::vector<Args> wait_for_records(std::size_t count) const {
    const auto end = Clock::now() + std::chrono::seconds(10);
    std::vector<Record> got = records();
    while (got.size() < count && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      got = records();
    }
    std::vector<Args> args;
    for (const Record& record : got) args.push_back(record.args);
    return args;
  }

  fs::path dir_;
  fs::path record_;
  std::string original_path_;
};

TEST_F(SpeechProcess, EachSpeakCancelsFirstThenSpeaksWithItsArguments) {
  with_standin();
  struct Case {
    const char* name;
    json args;
    Args speak;
  };
  const std::vector<Case> cases = {
      {"no rate: -r 0", json{{"text", "salam"}}, {"-r", "0", "--", "salam"}},
      {"empty lang: -l and an empty argument", json{{"text", "salam"}, {"lang", ""}}, {"-r", "0", "-l", "", "--", "salam"}},
      {"null lang: no -l", json{{"text", "salam"}, {"lang", nullptr}, {"rate", nullptr}}, {"-r", "0", "--", "salam"}},
      {"a text beginning with -", json{{"text", "-h"}, {"lang", "fa-IR"}, {"rate", 3}}, {"-r", "100", "-l", "fa", "--", "-h"}},
      {"spaces kept, rate in single precision", json{{"text", " hi "}, {"lang", "en_US"}, {"rate", 0.995}},
       {"-r", "0", "-l", "en", "--", " hi "}},
  };
  std::vector<Args> expected;
  for (const Case& c : cases) {
    const velmo::Result<json> answer = call("tts_speak", c.args);
    ASSERT_TRUE(answer.ok()) << c.name << ": " << error_of(answer);
    EXPECT_EQ(answer.value(), nullptr) << c.name;
    expected.push_back({"-C"});
    expected.push_back(c.speak);
    // The utterance isn't waited for by the command; wait here so that the next cancel can't
    // overtake it in the record.
    EXPECT_EQ(wait_for_records(expected.size()), expected) << c.name;
  }
  const std::vector<Record> all = records();
  for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
    EXPECT_LE(all[i].time, all[i + 1].time) << "the cancel of call " << i / 2 << " started after its speak";
  }
}

TEST_F(SpeechProcess, WhiteSpaceOnlyTextRunsNothing) {
  with_standin();
  for (const char* text : {"", " \n\r\t ", "\xC2\xA0\xE2\x80\xA8"}) {
    const velmo::Result<json> answer = call("tts_speak", json{{"text", text}});
    ASSERT_TRUE(answer.ok()) << error_of(answer);
    EXPECT_EQ(answer.value(), nullptr);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(wait_for_records(0), std::vector<Args>{});
}

TEST_F(SpeechProcess, NoBackendBeforeTheTextIsLookedAt) {
  // Without the client, and without "which" (then the client on the PATH is never looked for).
  for (const bool probe_there : {true, false}) {
    probe_there ? without_client() : without_probe();
    for (const char* text : {"", "salam", " "}) {
      EXPECT_EQ(error_of(call("tts_speak", json{{"text", text}})), "no tts backend") << '"' << text << '"';
    }
    const velmo::Result<json> stop = call("tts_stop");
    ASSERT_TRUE(stop.ok());
    EXPECT_EQ(stop.value(), nullptr);
  }
  EXPECT_EQ(wait_for_records(0), std::vector<Args>{});
}

TEST_F(SpeechProcess, ArgumentErrorsComeBeforeTheProbe) {
  without_client();
  EXPECT_EQ(error_of(call("tts_speak")),
            "invalid args `text` for command `tts_speak`: command tts_speak missing required key text");
  EXPECT_EQ(error_of(call("tts_speak", json{{"text", 5}})),
            "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(call("tts_speak", json{{"text", "x"}, {"lang", 1}})),
            "invalid args `lang` for command `tts_speak`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(call("tts_speak", json{{"text", "x"}, {"rate", "fast"}})),
            "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected a number");
  EXPECT_EQ(error_of(call("tts_speak", std::vector<std::uint8_t>{1})),
            "invalid args `text` for command `tts_speak`: command tts_speak expected a value for key text but the "
            "IPC call used a bytes payload");
}

TEST_F(SpeechProcess, ANulInTheTextFailsAfterTheCancelRan) {
  with_standin();
  EXPECT_EQ(error_of(call("tts_speak", json{{"text", std::string("sa\0lam", 6)}})), "Invalid argument (os error 22)");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(wait_for_records(1), (std::vector<Args>{{"-C"}}));
}

// The one test of this program that asks for availability: the answer is kept for the process.
TEST_F(SpeechProcess, AvailabilityIsAskedOnceForTheLifeOfTheProcess) {
  without_client();
  const velmo::Result<json> first = call("tts_available");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), false);
  // The client appears: speak and stop find it, availability keeps its first answer.
  with_standin();
  EXPECT_TRUE(call("tts_speak", json{{"text", "salam"}}).ok());
  EXPECT_EQ(wait_for_records(2), (std::vector<Args>{{"-C"}, {"-r", "0", "--", "salam"}}));
  EXPECT_TRUE(call("tts_stop").ok());
  EXPECT_EQ(wait_for_records(3).back(), Args{"-C"});
  const velmo::Result<json> later = call("tts_available");
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later.value(), false);
}

TEST_F(SpeechProcess, NoZombieStaysBehindQuickSpeaks) {
  with_standin();
  constexpr int SPEAKS = 50;
  for (int i = 0; i < SPEAKS; ++i) ASSERT_TRUE(call("tts_speak", json{{"text", "n" + std::to_string(i)}}).ok());
  EXPECT_EQ(wait_for_records(2 * SPEAKS).size(), 2u * SPEAKS);
  // The program's main loop runs meanwhile; here it is turned by hand until every child is gone.
  const auto end = Clock::now() + std::chrono::seconds(10);
  Children left = children_of_this_process();
  while (!left.all.empty() && Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = children_of_this_process();
  }
  EXPECT_EQ(left.zombies, std::vector<int>{});
  EXPECT_EQ(left.all, std::vector<int>{});
}

}  // namespace
}  // namespace velmo::app
