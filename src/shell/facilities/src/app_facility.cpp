// The app facility: the program's identity and the shell's own version.
#include "answer.h"
#include "facilities/facilities.h"

namespace velmo::shell::facilities {
namespace {

class AppPlugin final : public Plugin {
 public:
  explicit AppPlugin(AppIdentity identity) : identity_(std::move(identity)) {}
  std::string_view name() const override { return "app"; }

  bool handle(InvokeRequest&& req, std::string_view command) override {
    if (command == "version") {
      req.resolve(identity_.version);
    } else if (command == "name") {
      req.resolve(identity_.name);
    } else if (command == "identifier") {
      req.resolve(identity_.identifier);
    } else if (command == "shell_version") {
      req.resolve(std::string(shell_version()));
    } else if (command == "bundle_type") {
      // The shell cannot tell which installer put the program in place.
      req.resolve(nullptr);
    } else if (command == "register_listener" || command == "remove_listener") {
      // The desktop sends no app-level events (such as a back button) that a page could hear,
      // so registering or removing a listener has nothing to do.
      if (req.args_object() == nullptr || !req.args_object()->is_object()) {
        req.reject("app: the arguments must be an object");
      } else {
        req.resolve(nullptr);
      }
    } else if (command == "supports_multiple_windows") {
      req.resolve(true);
    } else {
      return false;
    }
    return true;
  }

 private:
  AppIdentity identity_;
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin(AppIdentity identity) { return std::make_unique<AppPlugin>(std::move(identity)); }

}  // namespace velmo::shell::facilities
