#include "update/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "platform/dynlib.hpp"

namespace vr::update {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string regexEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}-/").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// libarchive (and the compression libraries it brings) is opened when an
// update first unpacks something (platform::kLibArchive): no other command
// needs it.

// The members are named after the libarchive functions they hold.
// NOLINTBEGIN(readability-identifier-naming)
struct ArchiveApi {
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_support_format_zip) read_support_format_zip = nullptr;
  decltype(&archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
  decltype(&archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&archive_read_support_filter_xz) read_support_filter_xz = nullptr;
  decltype(&archive_read_support_format_raw) read_support_format_raw = nullptr;
  decltype(&archive_read_support_filter_bzip2) read_support_filter_bzip2 = nullptr;
  decltype(&archive_read_open_memory) read_open_memory = nullptr;
  decltype(&archive_filter_code) filter_code = nullptr;
  decltype(&archive_read_next_header) read_next_header = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  std::optional<core::Error> loadError;  // set when the library could not be used
};
// NOLINTEND(readability-identifier-naming)

ArchiveApi loadArchiveApi() {
  ArchiveApi api;
  platform::LibraryBinder bind(platform::kLibArchive);
  bind("archive_read_free", api.read_free);
  bind("archive_error_string", api.error_string);
  bind("archive_read_data", api.read_data);
  bind("archive_read_new", api.read_new);
  bind("archive_read_support_format_zip", api.read_support_format_zip);
  bind("archive_read_support_filter_gzip", api.read_support_filter_gzip);
  bind("archive_read_support_format_tar", api.read_support_format_tar);
  bind("archive_read_support_filter_xz", api.read_support_filter_xz);
  bind("archive_read_support_format_raw", api.read_support_format_raw);
  bind("archive_read_support_filter_bzip2", api.read_support_filter_bzip2);
  bind("archive_read_open_memory", api.read_open_memory);
  bind("archive_filter_code", api.filter_code);
  bind("archive_read_next_header", api.read_next_header);
  bind("archive_entry_filetype", api.entry_filetype);
  bind("archive_entry_pathname", api.entry_pathname);
  if (!bind.status()) api.loadError = bind.status().error();
  return api;
}

const ArchiveApi& la() {
  static const ArchiveApi api = loadArchiveApi();
  return api;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { la().read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

enum class Kind { Zip, TarGz, Gz, TarXz, Xz, Bz2, Plain };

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
  const char* msg = la().error_string(a);
  return core::errorf("could not read {}: {}", core::quote(assetName), msg ? msg : "unknown archive error");
}

// Reads the current entry's data, at most kMaxExecutableSize bytes.
core::Result<std::string> readEntryData(archive* a, std::string_view assetName) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    la_ssize_t n = la().read_data(a, buf, sizeof buf);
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
  ArchivePtr a(la().read_new());
  if (!a) return core::fail(core::errorf("could not read {}: out of memory", core::quote(assetName)));
  switch (kind) {
    case Kind::Zip:
      la().read_support_format_zip(a.get());
      break;
    case Kind::TarGz:
      la().read_support_filter_gzip(a.get());
      la().read_support_format_tar(a.get());
      break;
    case Kind::TarXz:
      la().read_support_filter_xz(a.get());
      la().read_support_format_tar(a.get());
      break;
    case Kind::Gz:
      la().read_support_filter_gzip(a.get());
      la().read_support_format_raw(a.get());
      break;
    case Kind::Xz:
      la().read_support_filter_xz(a.get());
      la().read_support_format_raw(a.get());
      break;
    case Kind::Bz2:
      la().read_support_filter_bzip2(a.get());
      la().read_support_format_raw(a.get());
      break;
    case Kind::Plain:
      break;
  }
  if (la().read_open_memory(a.get(), asset.data(), asset.size()) != ARCHIVE_OK)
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

core::Status checkFilter(archive* a, std::string_view assetName, Kind kind) {
  if (la().filter_code(a, 0) != wantedFilter(kind))
    return core::fail(core::errorf("could not read {}: not compressed as its name says", core::quote(assetName)));
  return {};
}

core::Result<std::string> fromArchive(std::string_view asset, std::string_view assetName, Kind kind,
                                      const ExecutableName& want) {
  auto a = openArchive(asset, assetName, kind);
  if (!a) return core::fail(a.error());
  archive_entry* entry = nullptr;
  bool first = true;
  for (;;) {
    int rc = la().read_next_header(a->get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return core::fail(archiveError(a->get(), assetName));
    if (first) {
      if (auto st = checkFilter(a->get(), assetName, kind); !st) return core::fail(st.error());
      first = false;
    }
    if (la().entry_filetype(entry) != AE_IFREG) continue;
    const char* path = la().entry_pathname(entry);
    if (!path) continue;
    std::string_view p(path);
    std::string_view base = p.substr(p.find_last_of('/') == std::string_view::npos ? 0 : p.find_last_of('/') + 1);
    if (!matchesExecutableName(base, want)) continue;
    return readEntryData(a->get(), assetName);
  }
  return core::fail(core::wrapIdf(kErrExecutableNotFound, "no entry named like {} in {}", core::quote(want.command),
                                  core::quote(assetName)));
}

// The original file name a gzip header carries, or nullopt when the header
// has none; an error when the header is cut short or not gzip at all.
core::Result<std::optional<std::string>> gzipHeaderName(std::string_view data, std::string_view assetName) {
  auto damaged = [&] { return core::fail(core::errorf("could not read {}: not a gzip file", core::quote(assetName))); };
  if (data.size() < 10 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b ||
      data[2] != 8)
    return damaged();
  unsigned flags = static_cast<unsigned char>(data[3]);
  size_t pos = 10;
  if (flags & 0x04) {  // FEXTRA: two-byte length, then that many bytes
    if (data.size() < pos + 2) return damaged();
    size_t xlen =
        static_cast<unsigned char>(data[pos]) | (static_cast<size_t>(static_cast<unsigned char>(data[pos + 1])) << 8);
    pos += 2 + xlen;
    if (pos > data.size()) return damaged();
  }
  if (!(flags & 0x08)) return std::optional<std::string>();  // no FNAME
  size_t end = data.find('\0', pos);
  if (end == std::string_view::npos) return damaged();
  return std::optional<std::string>(std::string(data.substr(pos, end - pos)));
}

core::Result<std::string> fromCompressed(std::string_view asset, std::string_view assetName, Kind kind,
                                         const ExecutableName& want) {
  if (kind == Kind::Gz) {
    auto name = gzipHeaderName(asset, assetName);
    if (!name) return core::fail(name.error());
    std::string shown = name->value_or("");
    if (!name->has_value() || !matchesExecutableName(**name, want))
      return core::fail(core::wrapIdf(kErrExecutableNotFound, "gzip file name {} in {} does not match {}",
                                      core::quote(shown), core::quote(assetName), core::quote(want.command)));
  }
  auto a = openArchive(asset, assetName, kind);
  if (!a) return core::fail(a.error());
  archive_entry* entry = nullptr;
  int rc = la().read_next_header(a->get(), &entry);
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return core::fail(archiveError(a->get(), assetName));
  if (auto st = checkFilter(a->get(), assetName, kind); !st) return core::fail(st.error());
  return readEntryData(a->get(), assetName);
}

}  // namespace

bool matchesExecutableName(std::string_view name, const ExecutableName& want) {
  static const std::string kSemver =
      R"((0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
      R"((-(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?)"
      R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)";
  // Entry names come from the archive: refuse long ones before the regex
  // engine (which recurses per character) sees them.
  if (name.size() > 1024 || name.substr(0, want.command.size()) != want.command) return false;
  std::string pattern = fmt::format(R"(^{}([_-]?v?{})?([_-]?{}[_-]{})?(\.exe)?$)", regexEscape(want.command), kSemver,
                                    regexEscape(want.os), regexEscape(want.arch));
  try {
    return std::regex_match(name.begin(), name.end(), std::regex(pattern));
  } catch (const std::regex_error&) {
    return false;
  }
}

core::Result<std::string> extractExecutable(std::string_view asset, std::string_view assetName,
                                            const ExecutableName& want) {
  Kind kind = kindOf(assetName);
  switch (kind) {
    case Kind::Plain:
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
