#include "signin/cli.h"

#include <cstdio>

#include "shared_signin/jobs.h"
#include "shared_signin/record.h"
#include "shared_signin/state.h"

namespace velmo::signin {

namespace {

void print_line(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fflush(stream);
}

}  // namespace

int run_signin_action(SigninAction action, std::string origin) {
  SigninContext context = make_signin_context(signin_state_dir(), std::move(origin));
  switch (action) {
    case SigninAction::PrintState: {
      // A secret-store failure reads as signed out, like no record.
      const auto loaded = load_shared_record(context);
      const bool signed_in = loaded.ok() && loaded->has_value();
      print_line(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n");
      return 0;
    }
    case SigninAction::SignOut: {
      const Result<bool, SigninError> out = sign_out_everywhere(context);
      if (!out) {
        print_line(stderr, "shared sign-in: sign-out failed (" + std::string(out.error().text()) + ")\n");
        return 2;
      }
      print_line(stdout, std::string("shared sign-in: signed out (") + (out.value() ? "record removed" : "no record") +
                             ")\n");
      return 0;
    }
  }
  return 2;
}

}  // namespace velmo::signin
