/*
 * Reads and writes the JSON manifest that records the last sync: its time, a description and a
 * managedBy text, the synced skills and two version numbers. Writing builds the text by hand in a
 * fixed member order with HTML-safe escaping, and ManifestReadWriter puts it in place through a
 * temporary read-only file renamed over the old one. Reading first tries the quick scanner, then
 * falls back to an ordered JSON tree decoded member by member, matching names regardless of letter
 * case, taking nulls as defaults and ignoring unknown members. readManifest treats a manifest that
 * cannot be decoded as absent, but one that cannot be read as an error.
 */
#include "skills/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/rfc3339.hpp"
#include "core/strings.hpp"
#include "net/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "skills/json_scan.hpp"

namespace vr::skills {

namespace {

using core::errorf;
using core::fail;

// A JSON string the way the manifest has always been written: HTML-sensitive
// characters and the two separators escaped, so the file is safe to embed.
void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The usual text, printable ASCII with nothing to escape, goes in whole.
  if (std::all_of(s.begin(), s.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
      })) {
    out += s;
    out += '"';
    return;
  }
  // Bytes below 0x80 are handled one at a time; any higher byte starts a UTF-8 sequence that is
  // decoded as a whole.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = core::decodeUtf8(s, i, cp);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

// Member matching as the manifest reader has always done it: the exact name,
// else the same name in another letter case.
bool memberIs(const std::string& key, std::string_view name) { return key == name || core::equalFoldAscii(key, name); }

// A null member yields an empty string, the same as a missing one.
core::Result<std::string> asString(const nlohmann::ordered_json& v, std::string_view what) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return fail(errorf("{} is not a string", what));
  return v.get<std::string>();
}

// Signed integers pass directly; unsigned ones only up to the int64 maximum, so
// 9223372036854775807 is accepted and 9223372036854775808 fails. Fractional numbers, strings and
// other types fail, while null gives 0.
core::Result<int64_t> asInt(const nlohmann::ordered_json& v, std::string_view what) {
  if (v.is_null()) return int64_t{0};
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  }
  return fail(errorf("{} is not a 64-bit integer", what));
}

// A null entry decodes to a default skill that is still kept in the list. When a name appears in
// two letter cases, the later member in document order wins, since the ordered tree keeps the
// order of insertion.
core::Result<ManifestSkill> decodeSkill(const nlohmann::ordered_json& v) {
  ManifestSkill s;
  if (v.is_null()) return s;
  if (!v.is_object()) return fail(errorf("skills entry is not an object"));
  for (const auto& [key, val] : v.items()) {
    if (memberIs(key, "id")) {
      auto r = asString(val, "id");
      if (!r) return fail(r.error());
      s.id = *r;
    } else if (memberIs(key, "name")) {
      auto r = asString(val, "name");
      if (!r) return fail(r.error());
      s.name = *r;
    } else if (memberIs(key, "version")) {
      auto r = asInt(val, "version");
      if (!r) return fail(r.error());
      s.version = *r;
    }
  }
  return s;
}

// Appends the decimal digits of `v`.
void appendInt(std::string& out, int64_t v) {
  // 24 bytes hold any int64, including the 20 characters of its minimum with the sign.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

std::string formatTimestamp(const Timestamp& t) {
  return core::formatRfc3339(core::Rfc3339Time{t.unixSeconds, t.nanos});
}

core::Result<Timestamp> parseTimestamp(std::string_view s) {
  // Accepts a dot or a comma before up to nine fraction digits; the result is marked present so
  // that encoding writes it back.
  auto t = core::parseRfc3339(s, core::Rfc3339Fraction::DotOrCommaUpToNine);
  if (!t) return fail(errorf("parsing time {}: not an RFC 3339 time", core::quote(s)));
  return Timestamp{t->unixSeconds, t->nanos, true};
}

Timestamp nowTimestamp() {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // Division truncates toward zero, so a negative fraction is moved into range: ns = -1 gives secs
  // 0 and frac -1, corrected to secs -1 and frac 999999999.
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  return Timestamp{secs, static_cast<int32_t>(frac), true};
}

namespace {

// encodeManifest with the skills taken from `skills` (ManifestSkill or
// Metadata records: id, name, version) instead of m.skills.
template <class Skill>
std::string encodeWith(const ManifestV1& m, const std::vector<Skill>& skills) {
  std::string out = "{";
  // A rough size: 256 for the fixed members plus 48 and the id and name lengths per skill;
  // escaping can exceed it, since reserve only avoids regrowth.
  size_t size = 256;
  for (const Skill& s : skills) size += s.id.size() + s.name.size() + 48;
  out.reserve(size);
  // An absent time is left out entirely rather than written as null.
  if (m.lastSyncedAt.present) {
    out += "\"lastSyncedAt\":";
    appendJsonString(out, formatTimestamp(m.lastSyncedAt));
    out += ',';
  }
  out += "\"description\":";
  appendJsonString(out, m.description);
  out += ",\"managedBy\":";
  appendJsonString(out, m.managedBy);
  out += ",\"skills\":[";
  for (size_t i = 0; i < skills.size(); ++i) {
    if (i) out += ',';
    out += "{\"id\":";
    appendJsonString(out, skills[i].id);
    out += ",\"name\":";
    appendJsonString(out, skills[i].name);
    out += ",\"version\":";
    appendInt(out, skills[i].version);
    out += '}';
  }
  // The doubled brace is a literal "}" in fmt, closing the whole object after the two version
  // numbers.
  out += fmt::format("],\"schemaVersion\":{},\"syncSkillsVersion\":{}}}", m.schemaVersion, m.syncSkillsVersion);
  return out;
}

}  // namespace

std::string encodeManifest(const ManifestV1& m) { return encodeWith(m, m.skills); }

namespace {

core::Result<std::vector<ManifestSkill>> decodeSkills(const nlohmann::ordered_json& val) {
  // A null skills member gives an empty list.
  if (val.is_null()) return std::vector<ManifestSkill>{};
  if (!val.is_array()) return fail(errorf("skills is not an array"));
  std::vector<ManifestSkill> skills;
  for (const auto& item : val) {
    auto s = decodeSkill(item);
    if (!s) return fail(s.error());
    skills.push_back(std::move(*s));
  }
  return skills;
}

// Reads one member of the manifest into `m`; members it does not know are left alone.
core::Status decodeMember(const std::string& key, const nlohmann::ordered_json& val, ManifestV1& m) {
  if (memberIs(key, "lastSyncedAt")) {
    // A null time leaves whatever an earlier member in another letter case set.
    if (val.is_null()) return {};
    if (!val.is_string()) return fail(errorf("lastSyncedAt is not a string"));
    auto t = parseTimestamp(val.get<std::string>());
    if (!t) return fail(t.error());
    m.lastSyncedAt = *t;
  } else if (memberIs(key, "description") || memberIs(key, "managedBy")) {
    const bool description = memberIs(key, "description");
    auto r = asString(val, description ? "description" : "managedBy");
    if (!r) return fail(r.error());
    (description ? m.description : m.managedBy) = std::move(*r);
  } else if (memberIs(key, "skills")) {
    auto skills = decodeSkills(val);
    if (!skills) return fail(skills.error());
    m.skills = std::move(*skills);
  } else if (memberIs(key, "schemaVersion") || memberIs(key, "syncSkillsVersion")) {
    const bool schema = memberIs(key, "schemaVersion");
    auto r = asInt(val, schema ? "schemaVersion" : "syncSkillsVersion");
    if (!r) return fail(r.error());
    (schema ? m.schemaVersion : m.syncSkillsVersion) = *r;
  }
  return {};
}

}  // namespace

// Parse errors arrive as exceptions and become an error carrying their text; a document that is
// just null gives a default manifest with no time.
core::Result<ManifestV1> decodeManifestByTree(std::string_view json) {
  nlohmann::ordered_json doc;
  try {
    doc = net::parseOrderedJson(json);
  } catch (const std::exception& e) {
    return fail(core::Error(e.what()));
  }
  ManifestV1 m;
  if (doc.is_null()) return m;
  if (!doc.is_object()) return fail(errorf("manifest is not an object"));
  for (const auto& [key, val] : doc.items()) {
    if (auto st = decodeMember(key, val, m); !st) return fail(st.error());
  }
  return m;
}

core::Result<ManifestV1> decodeManifest(std::string_view json) {
  // A manifest as this program writes it is read without building a tree.
  if (auto quick = scanManifest(json)) return std::move(*quick);
  return decodeManifestByTree(json);
}

bool ManifestReadWriter::exists() const { return platform::statPath(path).has_value(); }

core::Result<ManifestV1> ManifestReadWriter::readManifest() const {
  // Only a missing file gives an empty manifest; other stat errors fall through to readFile, which
  // reports its own failure.
  if (auto st = platform::statPath(path); !st && core::isNotExist(st.error())) return ManifestV1{};
  // Reading is capped at maxBytes, the same limit writing enforces.
  auto data = platform::readFile(path, maxBytes);
  if (!data) return fail(errorf("manifest file exists at {} but cannot be read: {}", path, data.error().message()));
  auto m = decodeManifest(*data);
  if (!m) return ManifestV1{};  // a damaged manifest counts as none
  return std::move(*m);
}

core::Status ManifestReadWriter::writeManifest(const std::vector<Metadata>& skills, int64_t syncSkillsVersion) const {
  ManifestV1 m;
  m.lastSyncedAt = nowTimestamp();
  m.description = std::string(kManifestDescription);
  m.managedBy = std::string(kManifestManagedBy);
  m.schemaVersion = kManifestSchemaVersion;
  m.syncSkillsVersion = syncSkillsVersion;
  std::string data = encodeWith(m, skills);  // the records as they are, not copied
  // Checked before anything touches the disk, so an oversize manifest leaves the old file as it
  // was.
  if (data.size() > maxBytes)
    return fail(errorf("failed to write manifest at {}: {} bytes, more than {}", path, data.size(), maxBytes));

  // On failure the read-only temporary file is removed all the same: removing
  // a name needs no write permission on the file itself.
  using platform::ReplaceStep;
  // The temporary file is written with mode 0600 and set to 0444 before the rename, which goes
  // through replaceManifest so that a read-only target can be overwritten.
  return platform::replaceFile(
      path, data,
      {.pattern = ".skill-lock-*.json.tmp",
       .mode = 0600,
       .finalMode = 0444,
       .rename = [](const std::string& from, const std::string& to) { return replaceManifest(from, to); }},
      [&](ReplaceStep step, const std::string& tmp, const core::Error& cause) {
        // Gives each failed step its own message naming the temporary file; only the rename
        // message names the target path.
        switch (step) {
          case ReplaceStep::Create:
            return errorf("failed to create temp file for manifest write: {}", cause.message());
          case ReplaceStep::Write:
            return errorf("failed to write temp manifest file at {}: {}", tmp, cause.message());
          case ReplaceStep::Close:
            return errorf("failed to close temp manifest file at {}: {}", tmp, cause.message());
          case ReplaceStep::SetMode:
            return errorf("failed to toggle temp manifest file {} read-only: {}", tmp, cause.message());
          case ReplaceStep::Rename:
            break;
        }
        return errorf("failed to move temp manifest file into place at {}: {}", path, cause.message());
      });
}

core::Status replaceManifest(const std::string& tmp, const std::string& target) {
  return replaceManifest(tmp, target,
                         [](const std::string& from, const std::string& to) { return platform::renamePath(from, to); });
}

// A retry happens only after a permission error and only on a regular target without the owner
// write bit: an existing 0444 manifest is set to 0600 and renamed over again, and if that second
// rename fails its old mode is put back and the errors are joined.
core::Status replaceManifest(const std::string& tmp, const std::string& target, const RenameFn& rename) {
  auto first = rename(tmp, target);
  if (first || !core::isPermission(first.error())) return first;
  auto info = platform::lstatPath(target);
  // lstat does not follow a link at the target, so a link there is never made writable; in every
  // unmet case the first error is returned unchanged.
  if (!info || !info->isRegular || (info->mode & 0200) != 0) return first;
  mode_t previous = info->mode & 0777;
  if (auto st = platform::chmodPath(target, 0600); !st)
    return fail(core::join(std::vector<core::Error>{first.error(), st.error()}).value_or(first.error()));
  auto second = rename(tmp, target);
  if (second) return {};
  std::vector<core::Error> errs{second.error()};
  if (auto st = platform::chmodPath(target, previous); !st) errs.push_back(st.error());
  return fail(core::join(errs).value_or(second.error()));
}

}  // namespace vr::skills
