/*
 * Gets the program's executable out of a downloaded release asset. extractExecutable chooses by
 * the asset name's ending: plain files are returned as they are, zip and tar archives go through
 * fromArchive, which reads the first regular entry whose base name matchesExecutableName accepts,
 * and single gzip, xz or bzip2 streams go through fromCompressed. Both read the bytes in memory
 * with libarchive, reached through the ArchiveApi table that la() loads once, and both check that
 * the stream carries the compression its name promises. Every path caps the result at
 * kMaxExecutableSize.
 */
#include "update/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

#include "core/strings.hpp"
#include "platform/dynlib.hpp"

namespace vr::update {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isIdentifierChar(char c) {
  return isAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Each part of `text` between dots is accepted by `part` (so none is empty
// when `part` refuses empty text).
template <class Part>
bool dotted(std::string_view text, Part part) {
  // Every dot splits, including a leading or trailing one, so "1..2" or "1.2." hands `part` an
  // empty piece.
  for (;;) {
    const size_t dot = text.find('.');
    if (!part(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// "0" or digits without a leading zero.
bool isNumber(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isAsciiDigit(c)) return false;
  // A lone "0" is a number; "00" and "07" are not.
  return s.size() == 1 || s[0] != '0';
}

bool isBuildIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isIdentifierChar(c)) return false;
  return true;
}

// A number, or letters, digits and "-" with at least one non-digit.
bool isPrereleaseIdentifier(std::string_view s) {
  // Digits-only text falls through to the number rule: "rc1" and "0a" pass, "01" fails.
  if (!isBuildIdentifier(s)) return false;
  for (char c : s)
    if (!isAsciiDigit(c)) return true;
  return isNumber(s);
}

// MAJOR.MINOR.PATCH, then optionally "-" and dot-separated pre-release
// identifiers, then optionally "+" and dot-separated build identifiers.
bool isSemver(std::string_view s) {
  // Build metadata is cut at the first "+" before looking for "-", so a "-" inside build
  // identifiers never starts a pre-release.
  const size_t plus = s.find('+');
  if (plus != std::string_view::npos) {
    if (!dotted(s.substr(plus + 1), isBuildIdentifier)) return false;
    s = s.substr(0, plus);
  }
  const size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    if (!dotted(s.substr(dash + 1), isPrereleaseIdentifier)) return false;
    s = s.substr(0, dash);
  }
  int parts = 0;
  return dotted(s, [&](std::string_view part) { return ++parts <= 3 && isNumber(part); }) && parts == 3;
}

bool isSeparator(char c) { return c == '_' || c == '-'; }

// Empty, or an optional "_" or "-", an optional "v" and a semantic version.
bool isVersionPart(std::string_view s) {
  // Empty text means the name carries no version. Only one separator and one lower-case "v" come
  // off, so "_v1.2.3" and "-1.2.3" pass and "__1.2.3" does not.
  if (s.empty()) return true;
  if (isSeparator(s[0])) s.remove_prefix(1);
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  return isSemver(s);
}

// libarchive (and the compression libraries it brings) is opened when an
// update first unpacks something (platform::kLibArchive): no other command
// needs it.

// The members hold the libarchive functions of the same names.
struct ArchiveApi {
  decltype(&archive_read_free) readFree = nullptr;
  decltype(&archive_error_string) errorString = nullptr;
  decltype(&archive_read_data) readData = nullptr;
  decltype(&archive_read_new) readNew = nullptr;
  decltype(&archive_read_support_format_zip) readSupportFormatZip = nullptr;
  decltype(&archive_read_support_filter_gzip) readSupportFilterGzip = nullptr;
  decltype(&archive_read_support_format_tar) readSupportFormatTar = nullptr;
  decltype(&archive_read_support_filter_xz) readSupportFilterXz = nullptr;
  decltype(&archive_read_support_format_raw) readSupportFormatRaw = nullptr;
  decltype(&archive_read_support_filter_bzip2) readSupportFilterBzip2 = nullptr;
  decltype(&archive_read_open_memory) readOpenMemory = nullptr;
  decltype(&archive_filter_code) filterCode = nullptr;
  decltype(&archive_read_next_header) readNextHeader = nullptr;
  decltype(&archive_entry_filetype) entryFiletype = nullptr;
  decltype(&archive_entry_pathname) entryPathname = nullptr;
  std::optional<core::Error> loadError;  // set when the library could not be used
};

// A failed bind is recorded in loadError instead of failing here; openArchive checks it before any
// other call, so later calls go through the bound pointers only after that check.
ArchiveApi loadArchiveApi() {
  ArchiveApi api;
  platform::LibraryBinder bind(platform::kLibArchive);
  bind("archive_read_free", api.readFree);
  bind("archive_error_string", api.errorString);
  bind("archive_read_data", api.readData);
  bind("archive_read_new", api.readNew);
  bind("archive_read_support_format_zip", api.readSupportFormatZip);
  bind("archive_read_support_filter_gzip", api.readSupportFilterGzip);
  bind("archive_read_support_format_tar", api.readSupportFormatTar);
  bind("archive_read_support_filter_xz", api.readSupportFilterXz);
  bind("archive_read_support_format_raw", api.readSupportFormatRaw);
  bind("archive_read_support_filter_bzip2", api.readSupportFilterBzip2);
  bind("archive_read_open_memory", api.readOpenMemory);
  bind("archive_filter_code", api.filterCode);
  bind("archive_read_next_header", api.readNextHeader);
  bind("archive_entry_filetype", api.entryFiletype);
  bind("archive_entry_pathname", api.entryPathname);
  if (!bind.status()) api.loadError = bind.status().error();
  return api;
}

// The function-local static runs loadArchiveApi on the first call only, once even with concurrent
// callers; a failed load is kept and not retried.
const ArchiveApi& la() {
  static const ArchiveApi api = loadArchiveApi();
  return api;
}

struct ArchiveDeleter {
  // An ArchivePtr exists only after openArchive has checked loadError, so readFree is bound
  // whenever this runs.
  void operator()(archive* a) const { la().readFree(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

enum class Kind { Zip, TarGz, Gz, TarXz, Xz, Bz2, Plain };

// ".tar.gz" and ".tar.xz" are tested before ".gz" and ".xz", so "tool.tar.gz" is a tarball and
// "tool.gz" a single stream. The test is case-sensitive; any other name counts as a plain
// executable.
Kind kindOf(std::string_view name) {
  if (endsWith(name, ".zip")) return Kind::Zip;
  if (endsWith(name, ".tar.gz") || endsWith(name, ".tgz")) return Kind::TarGz;
  if (endsWith(name, ".gzip") || endsWith(name, ".gz")) return Kind::Gz;
  if (endsWith(name, ".tar.xz")) return Kind::TarXz;
  if (endsWith(name, ".xz")) return Kind::Xz;
  if (endsWith(name, ".bz2")) return Kind::Bz2;
  return Kind::Plain;
}

core::Error archiveError(archive* a, std::string_view assetName) {
  const char* msg = la().errorString(a);
  return core::errorf("could not read {}: {}", core::quote(assetName), msg ? msg : "unknown archive error");
}

// Reads the current entry's data, at most kMaxExecutableSize bytes.
core::Result<std::string> readEntryData(archive* a, std::string_view assetName) {
  std::string out;
  // Each chunk is checked before it is appended, so `out` never passes the limit: with a limit of
  // 100 and 90 bytes read, a further 20-byte chunk fails.
  char buf[64 * 1024];
  for (;;) {
    la_ssize_t n = la().readData(a, buf, sizeof buf);
    if (n < 0) return core::fail(archiveError(a, assetName));
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxExecutableSize)
      return core::fail(core::errorf("could not read {}: executable larger than {} bytes", core::quote(assetName),
                                     kMaxExecutableSize));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

core::Result<ArchivePtr> openArchive(std::string_view asset, std::string_view assetName, Kind kind) {
  if (const auto& err = la().loadError)
    return core::fail(core::errorf("could not read {}: {}", core::quote(assetName), err->message()));
  ArchivePtr a(la().readNew());
  if (!a) return core::fail(core::errorf("could not read {}: out of memory", core::quote(assetName)));
  // A reader built without a decompressor falls back to running an external
  // program of that name (ARCHIVE_WARN), which Windows looks for in the
  // current folder too: only what is built in is used.
  bool builtIn = true;
  // Any result but ARCHIVE_OK, including ARCHIVE_WARN, clears builtIn; later calls still run but
  // cannot set it back.
  auto use = [&builtIn](int result) { builtIn = builtIn && result == ARCHIVE_OK; };
  switch (kind) {
    case Kind::Zip:
      use(la().readSupportFormatZip(a.get()));
      break;
    case Kind::TarGz:
      use(la().readSupportFilterGzip(a.get()));
      use(la().readSupportFormatTar(a.get()));
      break;
    case Kind::TarXz:
      use(la().readSupportFilterXz(a.get()));
      use(la().readSupportFormatTar(a.get()));
      break;
    case Kind::Gz:
      use(la().readSupportFilterGzip(a.get()));
      use(la().readSupportFormatRaw(a.get()));
      break;
    case Kind::Xz:
      use(la().readSupportFilterXz(a.get()));
      use(la().readSupportFormatRaw(a.get()));
      break;
    case Kind::Bz2:
      use(la().readSupportFilterBzip2(a.get()));
      use(la().readSupportFormatRaw(a.get()));
      break;
    case Kind::Plain:
      break;
  }
  if (!builtIn)
    return core::fail(
        core::errorf("could not read {}: this build cannot decompress it itself", core::quote(assetName)));
  // libarchive reads `asset` in place, so those bytes must outlive the returned ArchivePtr; both
  // callers keep them for the whole read.
  if (la().readOpenMemory(a.get(), asset.data(), asset.size()) != ARCHIVE_OK)
    return core::fail(archiveError(a.get(), assetName));
  return a;
}

// The filter the kind needs; libarchive would otherwise read an uncompressed
// stream through its pass-through filter without complaint.
int wantedFilter(Kind kind) {
  switch (kind) {
    case Kind::TarGz:
    case Kind::Gz:
      return ARCHIVE_FILTER_GZIP;
    case Kind::TarXz:
    case Kind::Xz:
      return ARCHIVE_FILTER_XZ;
    case Kind::Bz2:
      return ARCHIVE_FILTER_BZIP2;
    default:
      return ARCHIVE_FILTER_NONE;
  }
}

// A "tool.tar.xz" that holds gzip data reports the gzip filter where xz is wanted and is refused.
core::Status checkFilter(archive* a, std::string_view assetName, Kind kind) {
  if (la().filterCode(a, 0) != wantedFilter(kind))
    return core::fail(core::errorf("could not read {}: not compressed as its name says", core::quote(assetName)));
  return {};
}

core::Result<std::string> fromArchive(std::string_view asset, std::string_view assetName, Kind kind,
                                      const ExecutableName& want) {
  auto a = openArchive(asset, assetName, kind);
  if (!a) return core::fail(a.error());
  archive_entry* entry = nullptr;
  // The filter is checked once, at the first header; an archive with no entries reaches the
  // not-found error without that check.
  bool first = true;
  for (;;) {
    int rc = la().readNextHeader(a->get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Headers returned with ARCHIVE_WARN are still used; any other result but EOF ends the search
    // with libarchive's message.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return core::fail(archiveError(a->get(), assetName));
    if (first) {
      if (auto st = checkFilter(a->get(), assetName, kind); !st) return core::fail(st.error());
      first = false;
    }
    // Directories, links and other non-regular entries are skipped however they are named.
    if (la().entryFiletype(entry) != AE_IFREG) continue;
    const char* path = la().entryPathname(entry);
    if (!path) continue;
    std::string_view p(path);
    // Only the part after the last "/" is matched, so "pkg/bin/tool_linux_amd64" is tested as
    // "tool_linux_amd64"; the first match is read and later entries are never examined.
    std::string_view base = p.substr(p.find_last_of('/') == std::string_view::npos ? 0 : p.find_last_of('/') + 1);
    if (!matchesExecutableName(base, want)) continue;
    return readEntryData(a->get(), assetName);
  }
  // This error carries kErrExecutableNotFound, unlike the read errors above.
  return core::fail(core::wrapIdf(kErrExecutableNotFound, "no entry named like {} in {}", core::quote(want.command),
                                  core::quote(assetName)));
}

// The original file name a gzip header carries, or nullopt when the header
// has none; an error when the header is cut short or not gzip at all.
core::Result<std::optional<std::string>> gzipHeaderName(std::string_view data, std::string_view assetName) {
  // Checks the fixed 10-byte gzip header: the two signature bytes and compression method 8,
  // deflate.
  auto damaged = [&] { return core::fail(core::errorf("could not read {}: not a gzip file", core::quote(assetName))); };
  if (data.size() < 10 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b ||
      data[2] != 8)
    return damaged();
  // Only FEXTRA and FNAME are read; the extra field comes before the name, so it is skipped first.
  unsigned flags = static_cast<unsigned char>(data[3]);
  size_t pos = 10;
  if (flags & 0x04) {  // FEXTRA: two-byte length, then that many bytes
    if (data.size() < pos + 2) return damaged();
    // Little-endian length: bytes 0x05 0x01 give 261, so the name would start at 10 + 2 + 261 =
    // 273.
    size_t xlen =
        static_cast<unsigned char>(data[pos]) | (static_cast<size_t>(static_cast<unsigned char>(data[pos + 1])) << 8);
    pos += 2 + xlen;
    if (pos > data.size()) return damaged();
  }
  if (!(flags & 0x08)) return std::optional<std::string>();  // no FNAME
  // The name runs to the first zero byte; FNAME set with no zero byte anywhere counts as damaged.
  size_t end = data.find('\0', pos);
  if (end == std::string_view::npos) return damaged();
  return std::optional<std::string>(std::string(data.substr(pos, end - pos)));
}

core::Result<std::string> fromCompressed(std::string_view asset, std::string_view assetName, Kind kind,
                                         const ExecutableName& want) {
  // Only gzip stores a file name, so only .gz and .gzip assets are checked against the wanted
  // name, before any decompression, and a missing name fails too; .xz and .bz2 streams are taken
  // whatever they hold.
  if (kind == Kind::Gz) {
    auto name = gzipHeaderName(asset, assetName);
    if (!name) return core::fail(name.error());
    const std::optional<std::string>& stored = *name;
    if (!stored || !matchesExecutableName(*stored, want))
      return core::fail(core::wrapIdf(kErrExecutableNotFound, "gzip file name {} in {} does not match {}",
                                      core::quote(stored.value_or("")), core::quote(assetName),
                                      core::quote(want.command)));
  }
  auto a = openArchive(asset, assetName, kind);
  if (!a) return core::fail(a.error());
  archive_entry* entry = nullptr;
  // The raw format gives the whole stream as one entry, so only the first header is read.
  int rc = la().readNextHeader(a->get(), &entry);
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return core::fail(archiveError(a->get(), assetName));
  if (auto st = checkFilter(a->get(), assetName, kind); !st) return core::fail(st.error());
  return readEntryData(a->get(), assetName);
}

}  // namespace

bool matchesExecutableName(std::string_view name, const ExecutableName& want) {
  // Entry names come from the archive: long ones are refused unread.
  if (name.size() > 1024 || name.substr(0, want.command.size()) != want.command) return false;
  // The rest is VERSION PLATFORM EXE, each part optional. EXE and PLATFORM
  // are fixed texts at the end, so every way to take them off is tried and
  // what is left must be the version part.
  const std::string_view rest = name.substr(want.command.size());
  // With command "tool", os "linux", arch "amd64" and name "tool_1.2.0_linux-amd64": rest
  // "_1.2.0_linux-amd64" is no version part, the 11-character tail "linux-amd64" fits, head
  // becomes "_1.2.0_", which fails, and dropping its final "_" leaves "_1.2.0", which passes.
  for (const bool exe : {false, true}) {
    std::string_view head = rest;
    if (exe) {
      if (!endsWith(head, ".exe")) continue;
      head.remove_suffix(4);
    }
    // Covers names without a platform, such as "tool" or "tool-v1.2.0", and on the second pass the
    // same with ".exe".
    if (isVersionPart(head)) return true;
    // The os, one separator and the arch: 5 + 1 + 5 = 11 for linux and amd64.
    const size_t platform = want.os.size() + 1 + want.arch.size();
    if (head.size() < platform || !endsWith(head, want.arch)) continue;
    const std::string_view tail = head.substr(head.size() - platform);
    if (!tail.starts_with(want.os) || !isSeparator(tail[want.os.size()])) continue;
    head.remove_suffix(platform);
    if (isVersionPart(head)) return true;
    // A separator between version and platform belongs to neither, so it is dropped once here.
    if (!head.empty() && isSeparator(head.back()) && isVersionPart(head.substr(0, head.size() - 1))) return true;
  }
  return false;
}

core::Result<std::string> extractExecutable(std::string_view asset, std::string_view assetName,
                                            const ExecutableName& want) {
  // The choice rests on the name alone; checkFilter later refuses compressed kinds whose content
  // does not match.
  Kind kind = kindOf(assetName);
  switch (kind) {
    case Kind::Plain:
      // Plain assets get the same size cap the other paths apply while reading.
      if (asset.size() > kMaxExecutableSize)
        return core::fail(core::errorf("could not read {}: executable larger than {} bytes", core::quote(assetName),
                                       kMaxExecutableSize));
      return std::string(asset);
    case Kind::Zip:
    case Kind::TarGz:
    case Kind::TarXz:
      return fromArchive(asset, assetName, kind, want);
    case Kind::Gz:
    case Kind::Xz:
    case Kind::Bz2:
      return fromCompressed(asset, assetName, kind, want);
  }
  return core::fail(core::errorf("could not read {}", core::quote(assetName)));
}

}  // namespace vr::update
