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
#include <unordered_map>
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

// The entries of one key that admitted a call: the key's entries in the table and which of them
// passed, in table order. A plain view into the table (it allocates nothing); it stays valid as
// long as the table does.
class AdmittedEntries {
 public:
  static constexpr std::size_t MAX_ENTRIES = 64;  // per key

  AdmittedEntries() = default;
  AdmittedEntries(const std::vector<AccessRule>* rules, std::uint64_t kept) : rules_(rules), kept_(kept) {}

  std::size_t size() const;
  bool empty() const { return kept_ == 0; }
  // The n-th admitting entry, in table order.
  const AccessRule& operator[](std::size_t n) const;
  const AccessRule& front() const { return (*this)[0]; }
  std::uint64_t kept() const { return kept_; }
  // The key's entries, all of them.
  const std::vector<AccessRule>* rules() const { return rules_; }

 private:
  const std::vector<AccessRule>* rules_ = nullptr;
  std::uint64_t kept_ = 0;  // bit i: entry i admitted the call
};

// Built once, never changed; the lock is held while one call is resolved.
class AccessTable {
 public:
  // At most AdmittedEntries::MAX_ENTRIES entries per key (std::length_error otherwise).
  AccessTable(AccessRules allowed, AccessRules denied, bool app_manifest);
  AccessTable(const AccessTable&) = delete;
  AccessTable& operator=(const AccessTable&) = delete;

  const AccessRules allowed_commands;
  const AccessRules denied_commands;
  const bool has_app_manifest;
  std::mutex& lock() const { return lock_; }

  // The table's own copy of `admitted`, for keys of up to eight entries (every combination of
  // their entries is made once, when the table is built); nullptr for larger keys.
  const AdmittedEntries* stored(const AdmittedEntries& admitted) const;

 private:
  mutable std::mutex lock_;
  static constexpr std::size_t STORED_UP_TO = 8;
  // Key's entries -> one AdmittedEntries for each combination of them, indexed by the bits.
  std::unordered_map<const std::vector<AccessRule>*, std::vector<AdmittedEntries>> combinations_;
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

// The table for the resolved commands: every key carries its own copy of the four entries. The
// patterns are compiled once for the whole table: copies of an entry share its compiled origin
// pattern and copy its compiled label patterns.
Result<std::shared_ptr<const AccessTable>> build_access_table(const ResolvedCommands& commands,
                                                              const CapabilityOrigins& origins);

// The entries under `command`, or nullptr when it has no key.
const std::vector<AccessRule>* find_access_rules(const AccessRules& rules, std::string_view command);

// Admission: a denied key refuses; otherwise the allowed key's entries that pass the call's
// context (a Local entry only a local call, a Remote entry only a remote call whose address its
// pattern matches) and labels (a web-view pattern matches the web view's label, or a window
// pattern the hosting window's label). None means no access. Takes the table's lock for the
// lookup; allocates nothing.
std::optional<AdmittedEntries> admit(const AccessTable& table, std::string_view command, bool is_local,
                                     const weburl::Url* remote, std::string_view window_label,
                                     std::string_view webview_label);

// `admitted` as a handle that keeps the table alive, for a request to carry: the table's own
// copy when it has one (no allocation), else a new one.
std::shared_ptr<const AdmittedEntries> admitted_handle(const std::shared_ptr<const AccessTable>& table,
                                                       const AdmittedEntries& admitted);

}  // namespace velmo::config
