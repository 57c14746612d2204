#include "skills/json_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/strings.hpp"
#include "skills/client.hpp"

namespace vr::skills {

namespace {

// Whether `s` is UTF-8: text of ASCII bytes only (the usual list and
// manifest) is, and is checked eight bytes at a time; anything else goes to
// the full check.
bool isUtf8(std::string_view s) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & kHighBits) != 0) return core::isValidUtf8(s);
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return core::isValidUtf8(s);
  return true;
}

// Nesting the quick readers follow; deeper documents go to the general reader.
constexpr int kMaxDepth = 16;
// Members of one object the quick readers track for repeated names.
constexpr size_t kMaxMembers = 64;

// A cursor over JSON text. Every reader returns false when the text leaves
// the shape the quick readers handle (or is not JSON at all).
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  // What is left to read.
  std::string_view rest() const { return t_.substr(p_); }

  bool atEnd() {
    skipSpace();
    return p_ == t_.size();
  }
  char peek() {
    skipSpace();
    return p_ < t_.size() ? t_[p_] : '\0';
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }
  bool word(std::string_view w) {
    skipSpace();
    if (t_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // A string with the short escapes only.
  bool string(std::string& out) {
    if (!eat('"')) return false;
    out.clear();
    size_t start = p_;
    for (; p_ < t_.size(); ++p_) {
      auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        out.append(t_.substr(start, p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') continue;
      out.append(t_.substr(start, p_ - start));
      if (++p_ == t_.size()) return false;
      switch (t_[p_]) {
        case '"':
        case '\\':
        case '/':
          out += t_[p_];
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!unicodeEscape(out)) return false;
          break;
        default:
          return false;
      }
      start = p_ + 1;
    }
    return false;
  }

  // A member name without escapes, as a view of the text.
  bool name(std::string_view& out) {
    if (!eat('"')) return false;
    size_t end = t_.find('"', p_);
    if (end == std::string_view::npos) return false;
    out = t_.substr(p_, end - p_);
    for (char c : out)
      if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
    p_ = end + 1;
    return true;
  }

  // An integer of at most 18 digits: no fraction, no exponent.
  bool integer(int64_t& out) {
    skipSpace();
    bool negative = p_ < t_.size() && t_[p_] == '-';
    size_t q = p_ + (negative ? 1 : 0);
    size_t first = q;
    int64_t v = 0;
    while (q < t_.size() && t_[q] >= '0' && t_[q] <= '9') {
      if (q - first == 18) return false;  // a 19th digit: past what v holds for sure
      v = v * 10 + (t_[q++] - '0');
    }
    size_t digits = q - first;
    if (digits == 0 || (digits > 1 && t_[first] == '0')) return false;
    if (q < t_.size() && (t_[q] == '.' || t_[q] == 'e' || t_[q] == 'E')) return false;
    p_ = q;
    out = negative ? -v : v;
    return true;
  }

  bool boolean(bool& out) {
    if (word("true")) {
      out = true;
      return true;
    }
    if (word("false")) {
      out = false;
      return true;
    }
    return false;
  }

  // Skips one number: integers of at most 18 digits with an optional
  // fraction of at most 15 digits, no exponent.
  bool number() {
    size_t q = p_;
    if (q < t_.size() && t_[q] == '-') ++q;
    const size_t first = q;
    while (q < t_.size() && t_[q] >= '0' && t_[q] <= '9') ++q;
    const size_t digits = q - first;
    if (digits == 0 || digits > 18 || (digits > 1 && t_[first] == '0')) return false;
    if (q < t_.size() && t_[q] == '.') {
      const size_t fraction = ++q;
      while (q < t_.size() && t_[q] >= '0' && t_[q] <= '9') ++q;
      if (q == fraction || q - fraction > 15) return false;
    }
    if (q < t_.size() && (t_[q] == 'e' || t_[q] == 'E')) return false;
    p_ = q;
    return true;
  }

  // Skips one value of any kind.
  bool skip(int depth) {
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '"':
        return string(scratch_);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      case '[':
        ++p_;
        if (eat(']')) return true;
        do {
          if (!skip(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      case '{':
        ++p_;
        if (eat('}')) return true;
        do {
          if (!string(scratch_) || !eat(':') || !skip(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      default:
        return number();
    }
  }

 private:
  // Four hex digits at p_ + 1 on; advances to the last one.
  bool hex4(uint32_t& out) {
    if (t_.size() - p_ < 5) return false;
    out = 0;
    for (size_t k = 1; k <= 4; ++k) {
      char c = t_[p_ + k];
      uint32_t d = 0;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
      out = out << 4 | d;
    }
    p_ += 4;
    return true;
  }

  // The code point of a \u escape (p_ on the 'u'), a surrogate pair taken
  // whole; a lone surrogate gives up. Leaves p_ on the escape's last digit.
  bool unicodeEscape(std::string& out) {
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (t_.substr(p_ + 1, 2) != "\\u") return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return true;
  }

  void skipSpace() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }

  std::string_view t_;
  size_t p_ = 0;
  std::string scratch_;
};

// The members of one object: `fn(name)` reads each value. A name given twice
// (the general reader keeps its first place and its last value) or too many
// members give up.
template <class Fn>
bool members(Scanner& s, Fn&& fn) {
  if (!s.eat('{')) return false;
  if (s.eat('}')) return true;
  // The names seen so far, as where each starts and its length (left
  // unset beyond `count`: a record has a handful of members).
  std::array<const char*, kMaxMembers> seenAt;
  std::array<size_t, kMaxMembers> seenSize;
  size_t count = 0;
  std::string_view key;
  do {
    if (!s.name(key) || !s.eat(':')) return false;
    if (count == kMaxMembers) return false;
    for (size_t k = 0; k < count; ++k)
      if (std::string_view(seenAt[k], seenSize[k]) == key) return false;
    seenAt[count] = key.data();
    seenSize[count++] = key.size();
    if (!fn(key)) return false;
  } while (s.eat(','));
  return s.eat('}');
}

// The elements of one array, `fn()` reading each.
template <class Fn>
bool elements(Scanner& s, Fn&& fn) {
  if (!s.eat('[')) return false;
  if (s.eat(']')) return true;
  do {
    if (!fn()) return false;
  } while (s.eat(','));
  return s.eat(']');
}

bool isNull(Scanner& s) { return s.peek() == 'n' && s.word("null"); }

// One list record: null members leave the field alone.
bool listRecord(Scanner& s, Metadata& m) {
  if (isNull(s)) return true;
  return members(s, [&](std::string_view key) {
    if (isNull(s)) return true;
    if (core::equalFoldAscii(key, "id")) return s.string(m.id);
    if (core::equalFoldAscii(key, "name")) return s.string(m.name);
    if (core::equalFoldAscii(key, "version")) return s.integer(m.version);
    if (core::equalFoldAscii(key, "fileCount")) return s.integer(m.fileCount);
    if (core::equalFoldAscii(key, "createdByRegistry")) return s.boolean(m.createdByRegistry);
    return s.skip(2);
  });
}

// One manifest entry: null members give the empty value.
bool manifestEntry(Scanner& s, ManifestSkill& e) {
  if (isNull(s)) return true;
  return members(s, [&](std::string_view key) {
    const bool null = isNull(s);
    if (core::equalFoldAscii(key, "id")) return null ? (e.id.clear(), true) : s.string(e.id);
    if (core::equalFoldAscii(key, "name")) return null ? (e.name.clear(), true) : s.string(e.name);
    if (core::equalFoldAscii(key, "version")) return null ? (e.version = 0, true) : s.integer(e.version);
    return null || s.skip(2);
  });
}

// An upper bound of the records in `text` (each opens with a brace), for
// sizing their vector once instead of doubling it; never more than a bound,
// whatever the text holds.
size_t recordsAtMost(std::string_view text) {
  constexpr size_t kMaxReserved = size_t{1} << 16;
  return std::min<size_t>(static_cast<size_t>(std::count(text.begin(), text.end(), '{')), kMaxReserved);
}

}  // namespace

std::optional<std::vector<Metadata>> scanListAnswer(std::string_view body) {
  if (!isUtf8(body)) return std::nullopt;
  Scanner s(body);
  std::vector<Metadata> out;
  if (isNull(s)) return out;
  bool ok = members(s, [&](std::string_view key) {
    if (!core::equalFoldAscii(key, "skills")) return s.skip(1);
    if (isNull(s)) return true;
    out.clear();
    out.reserve(recordsAtMost(body));
    return elements(s, [&] {
      // A longer list is left to the general reader, which refuses it.
      if (out.size() == kMaxListedSkills) return false;
      out.emplace_back();
      return listRecord(s, out.back());
    });
  });
  if (!ok) return std::nullopt;
  return out;
}

namespace {

// One top-level member of a manifest, by the rules of decodeManifest.
bool manifestMember(Scanner& s, std::string_view key, ManifestV1& m) {
  const bool null = isNull(s);
  if (core::equalFoldAscii(key, "lastSyncedAt")) {
    if (null) return true;
    std::string text;
    if (!s.string(text)) return false;
    auto t = parseTimestamp(text);
    if (!t) return false;
    m.lastSyncedAt = *t;
    return true;
  }
  if (core::equalFoldAscii(key, "description")) return null ? (m.description.clear(), true) : s.string(m.description);
  if (core::equalFoldAscii(key, "managedBy")) return null ? (m.managedBy.clear(), true) : s.string(m.managedBy);
  if (core::equalFoldAscii(key, "skills")) {
    m.skills.clear();
    if (!null) m.skills.reserve(recordsAtMost(s.rest()));
    return null || elements(s, [&] {
             m.skills.emplace_back();
             return manifestEntry(s, m.skills.back());
           });
  }
  if (core::equalFoldAscii(key, "schemaVersion"))
    return null ? (m.schemaVersion = 0, true) : s.integer(m.schemaVersion);
  if (core::equalFoldAscii(key, "syncSkillsVersion"))
    return null ? (m.syncSkillsVersion = 0, true) : s.integer(m.syncSkillsVersion);
  return null || s.skip(1);
}

}  // namespace

std::optional<ManifestV1> scanManifest(std::string_view text) {
  if (!isUtf8(text)) return std::nullopt;
  Scanner s(text);
  ManifestV1 m;
  if (isNull(s)) return s.atEnd() ? std::optional<ManifestV1>(m) : std::nullopt;
  bool ok = members(s, [&](std::string_view key) { return manifestMember(s, key, m); });
  if (!ok || !s.atEnd()) return std::nullopt;
  return m;
}

}  // namespace vr::skills
