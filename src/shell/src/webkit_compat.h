#pragma once
// The WebKit and JavaScriptCore specifics of the page bridge: scripts and the message handler of
// a named script world, reading a JSC value's members, and the holders of replies and scheme
// requests. Main thread only.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::shell::compat {

// Adds `source` to the top frame of every document at document start, in the script world
// `world`, or in the page's own world when `world` is empty.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source, std::string_view world);

// Registers the script message handler `name` with replies in the script world `world` only:
// in every other world, the page's own included, window.webkit.messageHandlers has no such
// member. `on_message` gets `data`, which must outlive the connection.
void register_world_handler(WebKitUserContentManager* content, std::string_view name, std::string_view world,
                            GCallback on_message, gpointer data);

// The UTF-8 bytes of the string member `name` of an object value; nothing when the value is no
// object or the member is no string. Only this member is converted.
std::optional<std::string> string_member(JSCValue* object, const char* name);

// The same bytes left in the engine's own buffer, for a member that may be large (a call's
// text): no copy of them is made. Move-only.
class MemberText {
 public:
  explicit MemberText(GBytes* bytes) : bytes_(bytes) {}  // adopts the reference
  MemberText(MemberText&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = nullptr; }
  MemberText& operator=(MemberText&&) = delete;
  MemberText(const MemberText&) = delete;
  MemberText& operator=(const MemberText&) = delete;
  ~MemberText() {
    if (bytes_ != nullptr) g_bytes_unref(bytes_);
  }
  std::string_view view() const;

 private:
  GBytes* bytes_;
};
std::optional<MemberText> text_member(JSCValue* object, const char* name);

// One reply of the message transport. Holds the reply and its context; answers once.
class MessageReply {
 public:
  MessageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;
  ~MessageReply();
  // The page's promise resolves with `text` as a string.
  void return_text(const std::string& text);
  // The page's promise rejects with an error whose message is `text` (no NUL bytes).
  void return_error(const std::string& text);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// One request of a scheme the shell serves, kept referenced until it is answered.
class SchemeRequest {
 public:
  explicit SchemeRequest(WebKitURISchemeRequest* request);
  SchemeRequest(const SchemeRequest&) = delete;
  SchemeRequest& operator=(const SchemeRequest&) = delete;
  ~SchemeRequest();
  WebKitURISchemeRequest* get() const { return request_; }

 private:
  WebKitURISchemeRequest* request_;
};

// Answers a scheme request. `allow_origin`, when not empty, is the one origin the answer may be
// read by.
void respond(WebKitURISchemeRequest* request, unsigned status, std::string_view content_type, std::string body,
             const std::string& allow_origin);

}  // namespace velmo::shell::compat
