// The shell's own plugins: "event" (pages listen for and send events) and "__channel"
// (the page channel's queued-data fetch; this shell queues no channel data).
#include "app_impl.h"
#include "routing.h"

namespace velmo::shell {

namespace {

constexpr std::size_t MAX_LISTENED_EVENTS = 1024;

// Event names are short words of letters, digits and "-/:_" ("velmo://update-progress").
bool valid_event_name(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 128) return false;
  for (unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

class EventPlugin final : public Plugin {
 public:
  explicit EventPlugin(App& app) : app_(app) {}
  std::string_view name() const override { return "event"; }

  bool handle(InvokeRequest&& req, std::string_view command) override {
    if (command == "listen") {
      listen(req, +1);
    } else if (command == "unlisten") {
      listen(req, -1);
    } else if (command == "emit") {
      emit(req, false);
    } else if (command == "emit_to") {
      emit(req, true);
    } else {
      return false;
    }
    return true;
  }

 private:
  void listen(const InvokeRequest& req, int change) {
    const nlohmann::json* args = req.args_object();
    if (args == nullptr || !args->is_object()) return req.reject("event: the arguments must be an object");
    const auto event = args->find("event");
    if (event == args->end() || !valid_event_name(*event)) return req.reject("event: invalid event name");
    WindowRecord* record = app_.impl().find(req.webview_label());
    if (record == nullptr) return req.reject("event: the calling web view is gone");
    const std::string& name = event->get_ref<const std::string&>();
    if (change > 0) {
      // A page can't grow the registry without bound.
      if (record->event_listeners.size() >= MAX_LISTENED_EVENTS && record->event_listeners.count(name) == 0) {
        return req.reject("event: too many events listened for");
      }
      ++record->event_listeners[name];
      return req.resolve(nullptr);
    }
    const auto it = record->event_listeners.find(name);
    if (it != record->event_listeners.end() && --it->second <= 0) record->event_listeners.erase(it);
    req.resolve(nullptr);
  }

  void emit(const InvokeRequest& req, bool targeted) {
    const nlohmann::json* args = req.args_object();
    if (args == nullptr || !args->is_object()) return req.reject("event: the arguments must be an object");
    const auto event = args->find("event");
    if (event == args->end() || !valid_event_name(*event)) return req.reject("event: invalid event name");
    const auto payload = args->find("payload");
    const nlohmann::json value = payload == args->end() ? nlohmann::json(nullptr) : *payload;
    const std::string& name = event->get_ref<const std::string&>();
    if (!targeted) {
      app_.emit(name, value);
      return req.resolve(nullptr);
    }
    // The target: a label, or an object carrying one.
    const auto target = args->find("target");
    const nlohmann::json* label = nullptr;
    if (target != args->end() && target->is_string()) label = &*target;
    if (target != args->end() && target->is_object()) {
      const auto inner = target->find("label");
      if (inner != target->end() && inner->is_string()) label = &*inner;
    }
    if (label == nullptr) return req.reject("event: invalid target");
    app_.emit_to(label->get_ref<const std::string&>(), name, value);
    req.resolve(nullptr);
  }

  App& app_;
};

class ChannelPlugin final : public Plugin {
 public:
  std::string_view name() const override { return detail::CHANNEL_PLUGIN; }
  bool handle(InvokeRequest&& req, std::string_view command) override {
    if (command != "fetch") return false;
    // No part of this shell sends data through page channels, so nothing is queued.
    req.reject("channel data not found");
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin(App& app) { return std::make_unique<EventPlugin>(app); }

std::unique_ptr<Plugin> make_channel_plugin(App&) { return std::make_unique<ChannelPlugin>(); }

}  // namespace velmo::shell
