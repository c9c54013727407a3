// UTS #46 processing of non-ASCII domains. libidn2 maps and checks each label; where it refuses a
// label for a rule of IDNA2008 that UTS #46 with the URL standard's options does not apply
// (symbols outside IDNA2008, hyphen positions, label length), the label is processed here with
// the Unicode data of libunistring. Punycode, joiner and bidi checks over the whole domain are
// done here in either case.
#include "idna.h"

#include <idn2.h>
#include <unicase.h>
#include <unictype.h>
#include <uninorm.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "text.h"

namespace weburl::detail {
namespace {

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Punycode parameters (RFC 3492 section 5).
constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (((kBase - kTmin + 1) * delta) / (delta + kSkew));
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::uint32_t> decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return std::nullopt;
}

// Ignored code points: removed by the mapping.
bool is_ignored(char32_t c) {
  return c == 0x00AD || c == 0x034F || (c >= 0x180B && c <= 0x180F) || c == 0x200B ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x206A && c <= 0x206F) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

// Code points that are never valid in a label, after mapping.
bool is_disallowed(char32_t c) {
  if (c == kZwj || c == kZwnj) return false;
  if (c < 0x80) return false;  // ASCII is left to the forbidden-code-point check
  if (uc_is_general_category(c, UC_CATEGORY_Cn) || uc_is_general_category(c, UC_CATEGORY_Co) ||
      uc_is_general_category(c, UC_CATEGORY_Cs) || uc_is_general_category(c, UC_CATEGORY_Cc) ||
      uc_is_general_category(c, UC_CATEGORY_Cf) || uc_is_general_category(c, UC_CATEGORY_Z))
    return true;
  // Ideographic description characters and the replacement characters.
  return (c >= 0x2FF0 && c <= 0x2FFF) || c == 0xFFFC || c == 0xFFFD;
}

// Whether case folding with NFKC normalization leaves `c` as it is, known without doing it: `c`
// does not change when case folded, and it has no decomposition, or it is the composition of a
// canonical pair that itself maps to itself. (Checked against the full mapping for every code
// point: the shortcut never answers yes for one that changes.)
bool maps_to_itself(char32_t c, int depth = 0) {
  if (uc_is_property_changes_when_casefolded(c)) return false;
  ucs4_t parts[UC_DECOMPOSITION_MAX_LENGTH];
  int tag = 0;
  const int n = uc_decomposition(c, &tag, parts);
  if (n < 0) return true;
  if (tag != UC_DECOMP_CANONICAL || n != 2 || depth > 4) return false;
  if (uc_composition(parts[0], parts[1]) != c || uc_combining_class(parts[1]) == 0) return false;
  return maps_to_itself(parts[0], depth + 1) && maps_to_itself(parts[1], depth + 1);
}

// The mapping step for one code point: appends its mapping, or fails for a disallowed one.
bool map_code_point(char32_t c, std::u32string& out) {
  if (is_ignored(c)) return true;
  // The deviation characters stay as they are in non-transitional processing.
  if (c == 0x00DF || c == 0x03C2 || c == kZwj || c == kZwnj) {
    out.push_back(c);
    return true;
  }
  if (c == 0x1E9E) {  // capital sharp s maps to the small one, not to "ss"
    out.push_back(0x00DF);
    return true;
  }
  if (c < 0x80) {
    out.push_back(ascii_lower(c));
    return true;
  }
  if (is_disallowed(c)) return false;
  if (maps_to_itself(c)) {
    out.push_back(c);
    return true;
  }
  const auto in = static_cast<std::uint32_t>(c);
  std::uint32_t buffer[32];
  std::size_t length = 32;
  std::uint32_t* result = u32_casefold(&in, 1, nullptr, UNINORM_NFKC, buffer, &length);
  if (!result) return false;
  // The library writes into `buffer` when the mapping fits, else answers memory of its own.
  std::unique_ptr<std::uint32_t, FreeDeleter> owned(result == buffer ? nullptr : result);
  for (std::size_t i = 0; i < length; ++i) {
    const char32_t m = result[i];
    // A mapping that brings a full stop (such as "1.") or another disallowed code point fails.
    if (m == '.' || (m >= 0x80 && is_disallowed(m))) return false;
    out.push_back(m);
  }
  return true;
}

// The NFC form of `text` into `out` (whose memory is reused): false when the library fails.
bool normalize_nfc(std::u32string_view text, std::u32string& out) {
  out.clear();
  if (text.empty()) return true;
  out.resize(text.size() * 3 + 16);
  std::size_t length = out.size();
  auto* buffer = reinterpret_cast<std::uint32_t*>(out.data());
  std::uint32_t* result = u32_normalize(UNINORM_NFC, reinterpret_cast<const std::uint32_t*>(text.data()),
                                        text.size(), buffer, &length);
  if (!result) return false;
  if (result != buffer) {
    // Longer than the buffer: the library answered memory of its own.
    std::unique_ptr<std::uint32_t, FreeDeleter> owned(result);
    out.assign(reinterpret_cast<const char32_t*>(result), length);
  } else {
    out.resize(length);
  }
  return true;
}

// The label validity criteria on a mapped, normalized label.
bool label_is_valid(std::u32string_view label, bool from_punycode) {
  if (label.empty()) return true;
  // A decoded label must already be in NFC and must be stable under the mapping.
  if (from_punycode) {
    thread_local std::u32string nfc;
    if (!normalize_nfc(label, nfc) || nfc != label) return false;
    for (char32_t c : label) {
      std::u32string m;
      if (!map_code_point(c, m) || m.size() != 1 || m[0] != c) return false;
    }
  }
  for (char32_t c : label) {
    if (c == '.' || (c >= 0x80 && is_disallowed(c))) return false;
  }
  // No combining mark at the start.
  if (uc_is_general_category(label[0], UC_CATEGORY_M)) return false;
  // CheckJoiners: the contextual rules for ZWNJ and ZWJ.
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZwnj && label[i] != kZwj) continue;
    // Both are fine right after a virama.
    if (i > 0 && uc_combining_class(label[i - 1]) == UC_CCC_VR) continue;
    if (label[i] == kZwj) return false;
    // ZWNJ between a left- or dual-joining and a right- or dual-joining letter (transparent ones
    // skipped).
    bool left = false, right = false;
    for (std::size_t j = i; j-- > 0;) {
      const int t = uc_joining_type(label[j]);
      if (t == UC_JOINING_TYPE_T) continue;
      left = t == UC_JOINING_TYPE_L || t == UC_JOINING_TYPE_D;
      break;
    }
    for (std::size_t j = i + 1; j < label.size(); ++j) {
      const int t = uc_joining_type(label[j]);
      if (t == UC_JOINING_TYPE_T) continue;
      right = t == UC_JOINING_TYPE_R || t == UC_JOINING_TYPE_D;
      break;
    }
    if (!left || !right) return false;
  }
  return true;
}

bool is_rtl_class(int b) { return b == UC_BIDI_R || b == UC_BIDI_AL || b == UC_BIDI_AN; }

// The bidi rule (RFC 5893 section 2) on one label of a bidi domain.
bool label_passes_bidi_rule(std::u32string_view label) {
  if (label.empty()) return true;
  const int first = uc_bidi_category(label[0]);
  // 1. The first character is L, R or AL.
  if (first != UC_BIDI_L && first != UC_BIDI_R && first != UC_BIDI_AL) return false;
  // The end, trailing NSMs skipped.
  std::size_t end = label.size();
  while (end > 0 && uc_bidi_category(label[end - 1]) == UC_BIDI_NSM) --end;
  if (end == 0) return false;
  const int last = uc_bidi_category(label[end - 1]);
  if (first == UC_BIDI_R || first == UC_BIDI_AL) {
    // 2-4. Right-to-left labels: a limited set of classes, end in R, AL, EN or AN, not both EN
    // and AN.
    bool en = false, an = false;
    for (char32_t c : label) {
      const int b = uc_bidi_category(c);
      if (b != UC_BIDI_R && b != UC_BIDI_AL && b != UC_BIDI_AN && b != UC_BIDI_EN &&
          b != UC_BIDI_ES && b != UC_BIDI_CS && b != UC_BIDI_ET && b != UC_BIDI_ON &&
          b != UC_BIDI_BN && b != UC_BIDI_NSM)
        return false;
      en = en || b == UC_BIDI_EN;
      an = an || b == UC_BIDI_AN;
    }
    if (en && an) return false;
    return last == UC_BIDI_R || last == UC_BIDI_AL || last == UC_BIDI_EN || last == UC_BIDI_AN;
  }
  // 5-6. Left-to-right labels: a limited set of classes, end in L or EN.
  for (char32_t c : label) {
    const int b = uc_bidi_category(c);
    if (b != UC_BIDI_L && b != UC_BIDI_EN && b != UC_BIDI_ES && b != UC_BIDI_CS &&
        b != UC_BIDI_ET && b != UC_BIDI_ON && b != UC_BIDI_BN && b != UC_BIDI_NSM)
      return false;
  }
  return last == UC_BIDI_L || last == UC_BIDI_EN;
}

bool is_ascii(std::u32string_view s) {
  for (char32_t c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool has_ace_prefix(std::u32string_view s) {
  return s.size() >= 4 && ascii_lower(s[0]) == 'x' && ascii_lower(s[1]) == 'n' && s[2] == '-' &&
         s[3] == '-';
}

// libidn2's answer for one label, or the error code it gave.
struct Idn2Answer {
  int rc = IDN2_OK;
  std::string ascii;
};

Idn2Answer idn2_label(std::u32string_view label) {
  const std::string utf8 = utf8_encode(label);
  uint8_t* raw = nullptr;
  Idn2Answer answer;
  answer.rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8.c_str()), &raw,
                             IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::unique_ptr<uint8_t, FreeDeleter> owned(raw);
  if (answer.rc == IDN2_OK && owned) answer.ascii = reinterpret_cast<const char*>(owned.get());
  return answer;
}

// Errors of libidn2 for IDNA2008 rules that the URL standard's processing does not apply.
bool is_idna2008_only_error(int rc) {
  return rc == IDN2_DISALLOWED || rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND ||
         rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_UNASSIGNED ||
         rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE || rc == IDN2_INVALID_NONTRANSITIONAL;
}

// One processed label: its Unicode form (for the domain-wide bidi check) and its ASCII form.
struct Label {
  std::u32string unicode;
  std::string ascii;
};

// The longest A-label whose libidn2 answer is known without the call: libidn2 refuses longer
// ones with errors of its own.
constexpr std::size_t kMaxKnownLabel = 63;

// Whether libidn2 would answer the Punycode of `normalized` for `label`: the label is its own
// mapping and NFC form, every non-ASCII code point maps to itself by case folding and NFKC, and
// there is no right-to-left code point and no joiner (libidn2 applies its own bidi and joiner
// rules to those), nor ASCII beyond lower-case letters, digits and '-', nor "--" in the third
// and fourth places. For such labels
// libidn2 either answers that Punycode or refuses for an IDNA2008 rule, after which the same
// Punycode is used. (Compared with libidn2 for every such single code point, and for random
// labels of them, by the IDNA shortcut test.)
bool answer_is_known(std::u32string_view label, std::u32string_view normalized) {
  if (label != normalized) return false;
  // Hyphens in the third and fourth places ("xn--") are judged by libidn2 on their own.
  if (label.size() >= 4 && label[2] == '-' && label[3] == '-') return false;
  for (char32_t c : label) {
    if (c < 0x80) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
      continue;
    }
    if (c == kZwj || c == kZwnj || !maps_to_itself(c)) return false;
    const int b = uc_bidi_category(c);
    if (b == UC_BIDI_R || b == UC_BIDI_AL || b == UC_BIDI_AN) return false;
  }
  return true;
}

// Working memory of the domain mapping, kept per thread so that a domain's mapping allocates
// little once the thread has mapped a few.
struct Workspace {
  std::u32string text;        // the domain, its full stops unified
  std::u32string mapped;      // one label after the mapping step
  std::u32string normalized;  // and after NFC
  std::vector<Label> labels;  // the processed labels; the first `used` hold this domain's
  std::size_t used = 0;
};
thread_local Workspace g_workspace;

// Processes one label into `out`: false when UTS #46 processing reports an error.
bool process_label(std::u32string_view label, LibraryUse library, Label& out) {
  out.unicode.clear();
  out.ascii.clear();
  if (is_ascii(label)) {
    for (char32_t c : label) out.ascii.push_back(static_cast<char>(ascii_lower(c)));
    if (!has_ace_prefix(label)) {
      out.unicode.assign(out.ascii.begin(), out.ascii.end());
      return true;
    }
    // An A-label must decode to a valid, non-empty, non-ASCII U-label.
    if (!punycode_decode_into(std::string_view(out.ascii).substr(4), out.unicode)) return false;
    if (out.unicode.empty() || is_ascii(out.unicode)) return false;
    return label_is_valid(out.unicode, /*from_punycode=*/true);
  }
  // The mapping and normalization of our own, used for the checks below either way.
  std::u32string& mapped = g_workspace.mapped;
  std::u32string& normalized = g_workspace.normalized;
  mapped.clear();
  for (char32_t c : label) {
    if (!map_code_point(c, mapped)) return false;
  }
  if (!normalize_nfc(mapped, normalized)) return false;
  if (is_ascii(normalized)) {
    // Mapped to ASCII ("Ｇｏ" becomes "go"): an ASCII label, with the A-label check when it reads
    // "xn--". The copy keeps it apart from the working memory.
    const std::u32string ascii_label = normalized;
    return process_label(ascii_label, library, out);
  }
  if (!label_is_valid(normalized, /*from_punycode=*/false)) return false;
  out.unicode = normalized;
  // A label that is already in its mapped form and holds nothing that libidn2 judges apart from
  // these checks gets from libidn2 the Punycode of itself: it is encoded here without the call.
  if (library == LibraryUse::WhereNeeded && answer_is_known(label, normalized)) {
    out.ascii = "xn--";
    if (punycode_encode_append(normalized, out.ascii) && out.ascii.size() <= kMaxKnownLabel) return true;
    out.ascii.clear();
  }
  // libidn2 maps by its UTS #46 table; its answer stands unless it refused for an IDNA2008 rule.
  // Its table maps capital sharp s to "ss"; the current mapping is to the small sharp s.
  std::u32string for_idn2(label);
  for (char32_t& c : for_idn2) {
    if (c == 0x1E9E) c = 0x00DF;
  }
  const Idn2Answer answer = idn2_label(for_idn2);
  if (answer.rc == IDN2_OK && !answer.ascii.empty() && answer.ascii.find('.') == std::string::npos) {
    out.ascii = answer.ascii;
    // Check the bidi rule on what libidn2 actually encoded.
    if (out.ascii.rfind("xn--", 0) == 0) {
      std::u32string decoded;
      if (punycode_decode_into(std::string_view(out.ascii).substr(4), decoded)) out.unicode = std::move(decoded);
    }
    return true;
  }
  if (answer.rc != IDN2_OK && !is_idna2008_only_error(answer.rc)) return false;
  out.ascii = "xn--";
  return punycode_encode_append(normalized, out.ascii);
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  if (!punycode_encode_append(input, output)) return std::nullopt;
  return output;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string output;
  if (!punycode_decode_into(input, output)) return std::nullopt;
  return output;
}

bool punycode_encode_append(std::u32string_view input, std::string& output) {
  const std::size_t start = output.size();
  for (char32_t c : input) {
    if (c < 0x80) output.push_back(static_cast<char>(c));
  }
  const std::uint32_t basic = static_cast<std::uint32_t>(output.size() - start);
  std::uint32_t handled = basic;
  if (basic > 0) output.push_back('-');
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  const std::uint32_t length = static_cast<std::uint32_t>(input.size());
  while (handled < length) {
    // The smallest code point not yet handled.
    std::uint32_t m = 0xFFFFFFFF;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    if (static_cast<std::uint64_t>(m - n) * (handled + 1) > 0xFFFFFFFFu - delta) return false;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return false;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
          if (q < t) break;
          output.push_back(encode_digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        output.push_back(encode_digit(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

bool punycode_decode_into(std::string_view input, std::u32string& output) {
  output.clear();
  // Basic code points come before the last '-'.
  const std::size_t dash = input.rfind('-');
  std::size_t pos = 0;
  if (dash != std::string_view::npos) {
    for (std::size_t i = 0; i < dash; ++i) {
      const auto c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return false;
      output.push_back(c);
    }
    pos = dash + 1;
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (pos < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return false;
      auto digit = decode_digit(input[pos++]);
      if (!digit) return false;
      if (*digit > (0xFFFFFFFFu - i) / w) return false;
      i += *digit * w;
      const std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
      if (*digit < t) break;
      if (w > 0xFFFFFFFFu / (kBase - t)) return false;
      w *= kBase - t;
    }
    const std::uint32_t count = static_cast<std::uint32_t>(output.size()) + 1;
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > 0xFFFFFFFFu - n) return false;
    n += i / count;
    i %= count;
    // Code points must be Unicode scalar values, and basic ones come only before the '-'.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < 0x80) return false;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

bool idna_to_ascii_append(std::u32string_view domain, std::string& out, LibraryUse library) {
  // Departure on purpose: Punycode's work grows with the square of a label's length, so a
  // non-ASCII domain longer than this fails instead of taking unbounded time. No DNS name comes
  // near it (253 bytes); the standard sets no limit.
  constexpr std::size_t kMaxUnicodeDomain = 4096;
  if (domain.size() > kMaxUnicodeDomain) return false;
  Workspace& work = g_workspace;
  // The ideographic and full-width full stops separate labels like '.'.
  std::u32string& text = work.text;
  text.assign(domain);
  for (char32_t& c : text) {
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) c = '.';
  }
  work.used = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find(U'.', start);
    if (work.used == work.labels.size()) work.labels.emplace_back();
    Label& label = work.labels[work.used++];
    if (!process_label(std::u32string_view(text).substr(start, dot == std::u32string::npos ? std::u32string::npos : dot - start), library, label))
      return false;
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  // CheckBidi: in a domain with any right-to-left label, every label obeys the bidi rule.
  bool bidi_domain = false;
  for (std::size_t i = 0; i < work.used; ++i) {
    for (char32_t c : work.labels[i].unicode) bidi_domain = bidi_domain || is_rtl_class(uc_bidi_category(c));
  }
  const std::size_t out_start = out.size();
  for (std::size_t i = 0; i < work.used; ++i) {
    if (bidi_domain && !label_passes_bidi_rule(work.labels[i].unicode)) {
      out.resize(out_start);
      return false;
    }
    if (i > 0) out.push_back('.');
    out += work.labels[i].ascii;
  }
  // Labels of a very long domain are not kept for the next one.
  if (work.labels.size() > 64) std::vector<Label>().swap(work.labels);
  return true;
}

std::optional<std::string> idna_to_ascii(std::u32string_view domain, LibraryUse library) {
  std::string out;
  if (!idna_to_ascii_append(domain, out, library)) return std::nullopt;
  return out;
}

}  // namespace weburl::detail
