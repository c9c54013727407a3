// The path facility: lexical path operations; the one that reads the process's folder is resolve.
#include <unistd.h>

#include <climits>

#include "answer.h"
#include "facilities/facilities.h"
#include "facilities/path_ops.h"

namespace velmo::shell::facilities {
namespace {

// One bad entry discards the whole list: ["a", 1] gives nothing, not {"a"}. An empty array is
// still a valid list, which join answers with "." and resolve with the current folder.
std::optional<std::vector<std::string>> text_list_arg(const InvokeRequest& req, std::string_view key) {
  const nlohmann::json* list = detail::member_arg(req, key);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *list) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// An empty optional becomes a rejection here, so the lexical functions need no error texts of
// their own; `failure` is given without the "path: " prefix.
void answer_optional(const InvokeRequest& req, const std::optional<std::string>& value, std::string_view failure) {
  if (!value) return req.reject("path: " + std::string(failure));
  req.resolve(*value);
}

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }

  // False is returned only while the request is still unanswered; once a command is recognised the
  // result is true, even when the answer is a rejection.
  bool handle(InvokeRequest&& req, std::string_view command) override {
    if (command == "join" || command == "resolve") {
      const auto pieces = text_list_arg(req, "paths");
      if (!pieces) {
        req.reject("path: `paths` must be a list of texts");
      } else if (command == "join") {
        req.resolve(path_ops::join(*pieces));
      } else {
        char cwd[PATH_MAX];
        // The folder is read on each call, so a later change of folder is followed. getcwd gives
        // null when the folder was removed or its path does not fit the buffer.
        if (getcwd(cwd, sizeof cwd) == nullptr) {
          req.reject("path: the current folder is unknown");
        } else {
          req.resolve(path_ops::resolve(cwd, *pieces));
        }
      }
      return true;
    }
    // This test runs before `path` is read, so an unknown command is declined instead of being
    // rejected for a missing argument. It also leaves basename as the only command that can reach
    // the last branch below.
    if (command != "normalize" && command != "dirname" && command != "extname" && command != "basename" &&
        command != "is_absolute") {
      return false;
    }
    const auto path = detail::text_arg(req, "path");
    if (!path) {
      req.reject("path: `path` must be a text");
    } else if (command == "normalize") {
      req.resolve(path_ops::normalize(*path));
    } else if (command == "dirname") {
      answer_optional(req, path_ops::dirname(*path), "the path has no parent");
    } else if (command == "extname") {
      answer_optional(req, path_ops::extname(*path), "the path has no extension");
    } else if (command == "is_absolute") {
      req.resolve(path_ops::is_absolute(*path));
    } else {
      auto base = path_ops::basename(*path);
      // With `ext`, a base name that ends in it loses it (unless nothing would be left).
      const auto ext = detail::text_arg(req, "ext");
      // The ending is compared as plain text, dot included: "report.txt" with ".txt" gives
      // "report", while ".txt" with ".txt" stays whole because of the strict size test.
      if (base && ext && !ext->empty() && base->size() > ext->size() && base->ends_with(*ext)) {
        base->resize(base->size() - ext->size());
      }
      answer_optional(req, base, "the path has no base name");
    }
    return true;
  }
};

// No command of this shell hands out resources, so there is never one to close.
class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(InvokeRequest&& req, std::string_view command) override {
    if (command != "close") return false;
    const nlohmann::json* rid = detail::member_arg(req, "rid");
    if (rid == nullptr || !rid->is_number_integer()) {
      req.reject("resources: `rid` must be a whole number");
    } else {
      // A well-formed id is rejected too, with the number in the text: 7 gives "no resource with
      // id 7".
      req.reject("resources: no resource with id " + rid->dump());
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }
std::unique_ptr<Plugin> make_resources_plugin() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace velmo::shell::facilities
