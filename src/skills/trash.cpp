#include "skills/trash.hpp"

#include <ctime>

#include <fmt/format.h>

#include "cfg/skills_mode.hpp"
#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "skills/plugin.hpp"

namespace vr::skills {

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// `name` is `prefix` + digits + `suffix`.
bool matchesNumbered(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return allDigits(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// The trash root as a real folder (made 0700 when missing); a link is refused.
core::Status ensureRoot(const std::string& root) {
  if (auto info = platform::lstatPath(root)) {
    if (info->isSymlink) return core::fail(linkRefusal(root));
    if (!info->isDir) return core::fail(core::errorf("refusing to use {}: it is not a folder", root));
    return {};
  } else if (!core::isNotExist(info.error())) {
    return core::fail(info.error());
  }
  return platform::mkdirAll(root, 0700);
}

}  // namespace

std::string trashFolderName(TrashClock::time_point at, std::string_view mode, std::string_view scope, int n) {
  std::time_t t = TrashClock::to_time_t(at);
  std::tm tm{};
#ifdef _WIN32
  ::gmtime_s(&tm, &t);
#else
  ::gmtime_r(&t, &tm);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  if (n <= 1) return fmt::format("{}-{}-{}", stamp, mode, scope);
  return fmt::format("{}-{}-{}-{}", stamp, mode, scope, n);
}

std::optional<TrashClock::time_point> trashFolderTime(std::string_view name) {
  // 20261216T203000Z-<mode>-<scope>[-<n>]
  if (name.size() < 17 || name[8] != 'T' || name[15] != 'Z' || name[16] != '-') return std::nullopt;
  if (!allDigits(name.substr(0, 8)) || !allDigits(name.substr(9, 6))) return std::nullopt;
  std::string_view rest = name.substr(17);
  bool modeOk = false;
  for (const cfg::SkillsModeText& mode : cfg::kSkillsModes)
    if (rest.starts_with(mode.text) && rest.substr(mode.text.size()).starts_with('-')) {
      rest.remove_prefix(mode.text.size() + 1);
      modeOk = true;
      break;
    }
  if (!modeOk) return std::nullopt;
  bool scopeOk = false;
  for (std::string_view scope : {"project", "personal"})
    if (rest.starts_with(scope)) {
      rest.remove_prefix(scope.size());
      scopeOk = true;
      break;
    }
  if (!scopeOk) return std::nullopt;
  if (!rest.empty() && !(rest.front() == '-' && allDigits(rest.substr(1)))) return std::nullopt;

  // The fields are digits (checked above) and four at most: each fits.
  auto num = [&](size_t at, size_t len) {
    return static_cast<int>(core::parseUnsignedDecimal(name.substr(at, len)).value_or(0));
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(9, 2);
  tm.tm_min = num(11, 2);
  tm.tm_sec = num(13, 2);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return std::nullopt;
#ifdef _WIN32
  std::time_t t = ::_mkgmtime(&tm);
#else
  std::time_t t = ::timegm(&tm);
#endif
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return TrashClock::from_time_t(t);
}

bool isOwnLeftover(std::string_view name) {
  if (matchesNumbered(name, ".velmor-registry-sync-", "")) return true;
  if (matchesNumbered(name, ".skill-lock-", ".json.tmp")) return true;
  if (matchesNumbered(name, ".velmor-registry-plugin-", ".tmp")) return true;
  // ".trash-<name>-<nanoseconds>"
  if (name.starts_with(".trash-")) {
    size_t dash = name.rfind('-');
    return dash > 7 && allDigits(name.substr(dash + 1));
  }
  return false;
}

Trash::Trash(std::string root, std::string mode, std::string scope, TrashClock::time_point now)
    : root_(std::move(root)), mode_(std::move(mode)), scope_(std::move(scope)), now_(now) {}

core::Result<std::string> Trash::runFolder() {
  if (!folder_.empty()) return folder_;
  if (auto st = ensureRoot(root_); !st) return core::fail(st.error());
  // A name taken by a run in the same second, or by anything else (a link
  // included: mkdir never follows one), moves on to the next suffix.
  for (int n = 1; n <= 1000; ++n) {
    std::string path = platform::joinPath(root_, trashFolderName(now_, mode_, scope_, n));
    auto made = platform::mkdirOne(path, 0700);
    if (made) {
      folder_ = path;
      return folder_;
    }
    if (made.error().sysError() != std::errc::file_exists) return core::fail(made.error());
  }
  return core::fail(core::errorf("failed to make a trash folder in {}: too many folders of this second", root_));
}

core::Status Trash::keep(const std::string& path) {
  auto failKeep = [&](const core::Error& cause) {
    return core::fail(core::errorf("failed to move {} to the trash: {}", path, cause));
  };
  auto folder = runFolder();
  if (!folder) return failKeep(folder.error());
  std::string target = platform::joinPath(*folder, platform::baseName(path));
  auto moved = platform::renameNoReplace(path, target);
  if (moved) {
    ++count_;
    return {};
  }
  if (core::isNotExist(moved.error())) return {};  // gone meanwhile: nothing to keep
  if (moved.error().sysError() != std::errc::cross_device_link) return failKeep(moved.error());

  // Another file system: an entry with a folder this process cannot empty
  // is left alone before anything is copied or removed. Then an exact copy;
  // the entry goes only once the copy is whole.
  if (auto removable = platform::checkRemovable(path); !removable) {
    if (core::isNotExist(removable.error())) return {};  // gone meanwhile: nothing to keep
    return failKeep(removable.error());
  }
  if (auto copied = platform::copyTree(path, target, budget_); !copied) {
    (void)platform::removeCopy(target);
    return failKeep(copied.error());
  }
  // The entry is removed where it is, under its own name: should the removal
  // stop half-way, what is left keeps that name (never one of our leftovers',
  // which a later run would delete), and the whole copy stays in the trash.
  platform::RemoveProgress progress;
  if (auto removed = platform::removeAll(path, progress); !removed) {
    if (progress.removed == 0) {
      (void)platform::removeCopy(target);
      return failKeep(removed.error());
    }
    return core::fail(core::errorf(
        "failed to move {} to the trash: {}; the complete copy is in the trash at {}, and what could not be removed "
        "stays at {}",
        path, removed.error(), target, path));
  }
  ++count_;
  return {};
}

void pruneTrash(const std::string& root, TrashClock::time_point now) {
  auto info = platform::lstatPath(root);
  if (!info || !info->isDir) return;  // missing, or a link: never looked into
  auto names = platform::listDir(root);
  if (!names) return;
  for (const std::string& name : *names) {
    auto at = trashFolderTime(name);
    if (!at || now - *at <= kTrashKeepTime) continue;
    std::string path = platform::joinPath(root, name);
    auto entry = platform::lstatPath(path);
    if (!entry || !entry->isDir) continue;  // a link or a file of that name is not ours
    (void)platform::removeAll(path);
  }
}

}  // namespace vr::skills
