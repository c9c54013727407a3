#pragma once
// The access table: which commands may be called from which windows and page origins, and the
// admission of one page call against it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/manifests.h"
#include "urlpattern/urlpattern.h"
#include "velmo/result.h"
#include "weburl/url.h"
#include "wildcard/wildcard.h"

namespace velmo::config {

enum class RuleContextKind { Local, Remote };

struct RuleContext {
  RuleContextKind kind = RuleContextKind::Local;
  std::optional<urlpattern::RemoteAddressPattern> remote;  // set when Remote
};

struct AccessRule {
  std::optional<std::uint64_t> scope_id;
  std::vector<wildcard::WildcardPattern> windows;   // matched against the hosting window's label
  std::vector<wildcard::WildcardPattern> webviews;  // matched against the calling web view's label
  RuleContext context;
};

// Command key -> its entries; looked up by the whole name, byte for byte.
using AccessRules = std::map<std::string, std::vector<AccessRule>, std::less<>>;

// Built once, never changed; the lock is held while one call is resolved.
class AccessTable {
 public:
  AccessTable(AccessRules allowed, AccessRules denied, bool app_manifest)
      : allowed_commands(std::move(allowed)), denied_commands(std::move(denied)), has_app_manifest(app_manifest) {}
  AccessTable(const AccessTable&) = delete;
  AccessTable& operator=(const AccessTable&) = delete;

  const AccessRules allowed_commands;
  const AccessRules denied_commands;
  const bool has_app_manifest;
  std::mutex& lock() const { return lock_; }

 private:
  mutable std::mutex lock_;
};

// The remote origins the capability admits, as pattern texts' inputs.
struct CapabilityOrigins {
  std::string platform_origin;  // "https://app.velmo.ir": the platform host, default port
  std::string second_host;      // "www.velmo.ir"
  std::string domain;           // "velmo.ir": every sub-domain at any depth
};
// The build's values (velmo/platform.h).
CapabilityOrigins platform_capability_origins();

// The four entries every key carries, in order: local pages; the platform origin; the second
// host; every sub-domain of the domain. Each with the window patterns "main", "velmo-skarn-*",
// "private-*" and no web-view pattern. A pattern that does not compile is an error.
Result<std::vector<AccessRule>> capability_entries(const CapabilityOrigins& origins);

// The table for the resolved commands: every allowed key with its own copy of the entries.
Result<std::shared_ptr<const AccessTable>> build_access_table(const ResolvedCommands& commands,
                                                              const CapabilityOrigins& origins);

// The entries under `command`, or nullptr when it has no key.
const std::vector<AccessRule>* find_access_rules(const AccessRules& rules, std::string_view command);

// Admission: a denied key refuses; otherwise the allowed key's entries that pass the call's
// context (a Local entry only a local call, a Remote entry only a remote call whose address its
// pattern matches) and labels (a web-view pattern matches the web view's label, or a window
// pattern the hosting window's label). The kept entries are copied out; none means no access.
// Takes the table's lock for the lookup.
std::optional<std::vector<AccessRule>> admit(const AccessTable& table, std::string_view command, bool is_local,
                                             const weburl::Url* remote, std::string_view window_label,
                                             std::string_view webview_label);

}  // namespace velmo::config
