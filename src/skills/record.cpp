#include "skills/record.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "skills/plan.hpp"
#include "skills/plugin.hpp"
#include "skills/stage.hpp"
#include "skills/trash.hpp"

namespace vr::skills {

namespace {

constexpr std::string_view kRecordHeader = "velmor-registry-sync-record 1\n";
constexpr char kHex[] = "0123456789abcdef";

void putText(std::string& out, std::string_view s) {
  if (s.empty()) {
    out += '%';
    return;
  }
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

template <class T>
void putNumber(std::string& out, T v, int base = 10) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, base);
  out.append(buf, end);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the fields of one line, separated by single spaces.
struct Fields {
  std::string_view rest;
  bool next(std::string_view& field) {
    if (rest.empty()) return false;
    size_t sp = rest.find(' ');
    field = rest.substr(0, sp);
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    return !field.empty();
  }
  bool text(std::string& out) {
    std::string_view f;
    if (!next(f)) return false;
    out.clear();
    if (f == "%") return true;
    for (size_t i = 0; i < f.size(); ++i) {
      if (f[i] != '%') {
        out += f[i];
        continue;
      }
      if (i + 2 >= f.size()) return false;
      int hi = hexValue(f[i + 1]), lo = hexValue(f[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    }
    return true;
  }
  template <class T>
  bool number(T& out, int base = 10) {
    std::string_view f;
    if (!next(f)) return false;
    auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), out, base);
    return ec == std::errc() && end == f.data() + f.size();
  }
  bool digest(core::Sha256::Digest& out) {
    std::string_view f;
    if (!next(f) || f.size() != 64) return false;
    for (size_t i = 0; i < 32; ++i) {
      int hi = hexValue(f[2 * i]), lo = hexValue(f[2 * i + 1]);
      if (hi < 0 || lo < 0) return false;
      out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
  }
};

// A recorded path: "." or a clean relative path that stays in the folder.
bool isRecordPath(const std::string& p) { return p == "." || (isSafeRelativeFilePath(p) && cleanRegistryPath(p) == p); }

core::Sha256::Digest digestOf(std::string_view data) {
  core::Sha256 h;
  h.update(data);
  return h.finish();
}

RecordItem itemOf(std::string path, const platform::StatData& st) {
  RecordItem it;
  it.path = std::move(path);
  it.dir = st.kind == platform::EntryKind::Dir;
  it.mode = st.mode;
  it.size = it.dir ? 0 : st.size;
  it.ino = st.ino;
  it.mtimeNs = st.mtimeNs;
  it.ctimeNs = st.ctimeNs;
  return it;
}

// What one entry below a folder is, handed to the walk's visitor: the folder
// that holds it, its name there, its path below the top and its stat data.
using Visit = std::function<bool(const platform::DirHandle& in, const std::string& name, const std::string& rel,
                                 const platform::StatData& st)>;

// Depth first, names sorted, each folder before what it holds; false when the
// visitor stopped it, or at a folder that cannot be read or lies too deep.
bool walk(const platform::DirHandle& dir, const std::string& prefix, int depth, const Visit& visit) {
  if (depth > kMaxRecordDepth) return false;
  auto names = dir.names();
  if (!names) return false;
  for (const std::string& name : *names) {
    auto st = dir.statAt(name);
    if (!st) return false;
    std::string rel = prefix;
    if (!rel.empty()) rel += '/';
    rel += name;
    if (!visit(dir, name, rel, *st)) return false;
    if (st->kind == platform::EntryKind::Dir) {
      auto sub = dir.openAt(name);
      if (!sub || !walk(*sub, rel, depth + 1, visit)) return false;
    }
  }
  return true;
}

bool sameStat(const RecordItem& r, const platform::StatData& st, bool ctime) {
  if ((st.kind == platform::EntryKind::Dir) != r.dir) return false;
  if (!r.dir && st.kind != platform::EntryKind::Regular) return false;
  return st.mode == r.mode && st.ino == r.ino && st.mtimeNs == r.mtimeNs && (!ctime || st.ctimeNs == r.ctimeNs) &&
         (r.dir || st.size == r.size);
}

}  // namespace

std::string encodeRecordEntry(const RecordEntry& e) {
  std::string out;
  out.reserve(64 + e.items.size() * 140);
  putText(out, e.name);
  out += ' ';
  putText(out, e.id);
  out += ' ';
  putNumber(out, e.version);
  out += ' ';
  putNumber(out, e.items.size());
  for (const RecordItem& it : e.items) {
    out += ' ';
    putText(out, it.path);
    out += it.dir ? " d " : " f ";
    putNumber(out, it.mode, 8);
    out += ' ';
    putNumber(out, it.size);
    out += ' ';
    putNumber(out, it.ino);
    out += ' ';
    putNumber(out, it.mtimeNs);
    out += ' ';
    putNumber(out, it.ctimeNs);
    out += ' ';
    if (it.dir) {
      out += '-';
    } else {
      for (unsigned char b : it.hash) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
    }
  }
  out += '\n';
  return out;
}

std::optional<RecordEntry> decodeRecordEntry(std::string_view line) {
  if (!line.ends_with('\n')) return std::nullopt;
  line.remove_suffix(1);
  Fields f{line};
  RecordEntry e;
  size_t n = 0;
  if (!f.text(e.name) || !f.text(e.id) || !f.number(e.version) || !f.number(n)) return std::nullopt;
  if (!isSafeSkillName(e.name) || n == 0 || n > kMaxRecordItems) return std::nullopt;
  e.items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    RecordItem it;
    std::string_view kind;
    if (!f.text(it.path) || !f.next(kind) || !f.number(it.mode, 8) || !f.number(it.size) || !f.number(it.ino) ||
        !f.number(it.mtimeNs) || !f.number(it.ctimeNs))
      return std::nullopt;
    if (kind == "d") {
      it.dir = true;
      std::string_view dash;
      if (!f.next(dash) || dash != "-") return std::nullopt;
    } else if (kind == "f") {
      if (!f.digest(it.hash)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (!isRecordPath(it.path) || (i == 0) != (it.path == ".") || (i == 0 && !it.dir)) return std::nullopt;
    e.items.push_back(std::move(it));
  }
  if (!f.rest.empty()) return std::nullopt;
  return e;
}

std::string encodeRecord(const std::vector<RecordEntry>& entries) {
  std::string out(kRecordHeader);
  for (const RecordEntry& e : entries) out += encodeRecordEntry(e);
  return out;
}

std::optional<std::vector<RecordEntry>> decodeRecord(std::string_view text) {
  if (!text.starts_with(kRecordHeader)) return std::nullopt;
  text.remove_prefix(kRecordHeader.size());
  std::vector<RecordEntry> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    auto e = decodeRecordEntry(text.substr(0, nl + 1));
    if (!e) return std::nullopt;
    out.push_back(std::move(*e));
    text.remove_prefix(nl + 1);
  }
  return out;
}

core::Result<RecordEntry> captureEntry(const platform::DirHandle& parent, const std::string& name,
                                       const FileHashes* hashes) {
  auto dir = parent.openAt(name);
  if (!dir) return core::fail(dir.error());
  auto top = dir->stat();
  if (!top) return core::fail(top.error());
  RecordEntry e;
  e.name = name;
  e.items.push_back(itemOf(".", *top));
  std::optional<core::Error> err;
  bool whole =
      walk(*dir, "", 1,
           [&](const platform::DirHandle& in, const std::string& entry, const std::string& rel,
               const platform::StatData& st) {
             if (e.items.size() >= kMaxRecordItems) {
               err = core::errorf("{}: more than {} entries", dir->path(), kMaxRecordItems);
               return false;
             }
             if (st.kind != platform::EntryKind::Dir && st.kind != platform::EntryKind::Regular) {
               err = core::errorf("{}: neither a folder nor a regular file", platform::joinPath(in.path(), entry));
               return false;
             }
             RecordItem it = itemOf(rel, st);
             if (!it.dir) {
               auto known = hashes ? hashes->find(rel) : FileHashes::const_iterator();
               if (hashes && known != hashes->end()) {
                 it.hash = known->second;
               } else {
                 auto data = in.readRegularAt(entry, kMaxRecordedFileBytes);
                 if (!data) {
                   err = data.error();
                   return false;
                 }
                 it.hash = digestOf(*data);
               }
             }
             e.items.push_back(std::move(it));
             return true;
           });
  if (!whole) return core::fail(err ? *err : core::errorf("failed to read {}", dir->path()));
  return e;
}

std::optional<RecordEntry> verifyEntry(const platform::DirHandle& parent, const RecordEntry& e, bool folderCtime) {
  if (e.items.empty()) return std::nullopt;
  auto dir = parent.openAt(e.name);
  if (!dir) return std::nullopt;
  auto top = dir->stat();
  if (!top || top->kind != platform::EntryKind::Dir || top->mode != e.items[0].mode) return std::nullopt;

  // The usual case: nothing changed since the write, by the stat data alone.
  RecordEntry now = e;
  now.items[0].ctimeNs = top->ctimeNs;
  bool same = sameStat(e.items[0], *top, folderCtime);
  for (size_t i = 1; same && i < e.items.size(); ++i) {
    auto st = dir->statAt(e.items[i].path);
    same = st && sameStat(e.items[i], *st, true);
  }
  if (same) return now;

  // Otherwise the same entries, kinds and modes, and the content decides
  // where the stat data differ.
  now.items.resize(1);
  now.items[0] = itemOf(".", *top);
  size_t at = 1;
  bool whole = walk(*dir, "", 1,
                    [&](const platform::DirHandle& in, const std::string& entry, const std::string& rel,
                        const platform::StatData& st) {
                      if (at >= e.items.size()) return false;
                      const RecordItem& want = e.items[at++];
                      if (want.path != rel || want.mode != st.mode) return false;
                      if (want.dir ? st.kind != platform::EntryKind::Dir : st.kind != platform::EntryKind::Regular)
                        return false;
                      RecordItem it = itemOf(rel, st);
                      if (!want.dir) {
                        if (st.size != want.size) return false;
                        if (!sameStat(want, st, true)) {
                          auto data = in.readRegularAt(entry, want.size);
                          if (!data || digestOf(*data) != want.hash) return false;
                        }
                        it.hash = want.hash;
                      }
                      now.items.push_back(std::move(it));
                      return true;
                    });
  if (!whole || at != e.items.size()) return std::nullopt;
  return now;
}

void takeJournalled(std::vector<Metadata>& recorded, const std::vector<Metadata>& journal) {
  if (journal.empty()) return;
  std::erase_if(recorded, [&](const Metadata& m) {
    return std::any_of(journal.begin(), journal.end(),
                       [&](const Metadata& j) { return j.name == m.name || j.id == m.id; });
  });
  recorded.insert(recorded.end(), journal.begin(), journal.end());
}

bool holdsOnly(const std::string& dir, const std::string& file, std::string_view text) {
  auto handle = platform::DirHandle::open(dir);
  if (!handle) return false;
  auto names = handle->names();
  if (!names) return false;
  std::erase_if(*names, [](const std::string& n) { return isOwnLeftover(n); });
  if (names->empty()) return true;
  if (*names != std::vector<std::string>{file}) return false;
  auto data = handle->readRegularAt(file, text.size());
  return data && *data == text;
}

RecordPaths recordPaths(const std::string& registryDir, const std::string& syncRoot) {
  auto resolved = platform::resolvedPath(syncRoot);
  std::string key = core::sha256Hex(platform::cleanPath(resolved ? *resolved : syncRoot));
  std::string folder = platform::joinPath(registryDir, std::string(kStateFolderName));
  return RecordPaths{folder, platform::joinPath(folder, fmt::format("skills-{}.rec", key)),
                     platform::joinPath(folder, fmt::format("skills-{}.journal", key))};
}

void RunRecord::load(const RecordPaths& paths, const std::string& destDir) {
  std::lock_guard lock(mu_);
  paths_ = paths;
  if (auto dest = platform::DirHandle::open(destDir)) dest_.emplace(std::move(*dest));
  // The state folder is opened without following a link; both files are
  // read only when they are regular files (a FIFO is never waited on).
  auto folder = platform::DirHandle::open(paths_.folder);
  if (!folder) return;
  if (auto text = folder->readRegularAt(platform::baseName(paths_.record), kMaxRecordBytes)) {
    if (auto entries = decodeRecord(*text)) {
      recordText_ = std::move(*text);
      for (RecordEntry& e : *entries) recorded_.insert_or_assign(e.name, std::move(e));
    }
  }
  auto info = folder->statAt(platform::baseName(paths_.journal));
  journalSeen_ = static_cast<bool>(info);
  if (auto text = folder->readRegularAt(platform::baseName(paths_.journal), kMaxRecordBytes)) {
    // One line per move; a line cut short by a kill is left out.
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      if (nl == std::string_view::npos) break;
      if (auto e = decodeRecordEntry(rest.substr(0, nl + 1))) {
        auto& list = journaled_[e->name];
        list.insert(list.begin(), std::move(*e));
      }
      rest.remove_prefix(nl + 1);
    }
  }
}

std::optional<RecordEntry> RunRecord::provenEntry(const std::string& name) {
  {
    std::lock_guard lock(mu_);
    if (auto hit = checked_.find(name); hit != checked_.end()) return hit->second;
  }
  std::optional<RecordEntry> found;
  bool byJournal = false;
  if (dest_) {
    // What this run wrote itself, then the journal, then the record.
    std::optional<RecordEntry> own;
    {
      std::lock_guard lock(mu_);
      if (auto w = written_.find(name); w != written_.end()) own = w->second;
    }
    if (own) found = verifyEntry(*dest_, *own, true);
    // Read-only from here on: these maps are filled by load() alone.
    if (auto j = journaled_.find(name); j != journaled_.end())
      for (size_t k = 0; !found && k < j->second.size(); ++k) {
        found = verifyEntry(*dest_, j->second[k], false);
        byJournal = found.has_value();
      }
    if (!found)
      if (auto r = recorded_.find(name); r != recorded_.end()) found = verifyEntry(*dest_, r->second, true);
  }
  std::lock_guard lock(mu_);
  checked_.insert_or_assign(name, found);
  if (byJournal) byJournal_.insert(name);
  return found;
}

std::optional<Metadata> RunRecord::proven(const std::string& name) {
  auto e = provenEntry(name);
  if (!e) return std::nullopt;
  return Metadata{.id = e->id, .name = e->name, .version = e->version};
}

bool RunRecord::current(const std::string& name, const std::string& id, int64_t version) {
  auto e = provenEntry(name);
  return e && e->id == id && e->version == version;
}

std::vector<Metadata> RunRecord::journalSkills() {
  std::vector<std::string> names;
  for (const auto& [name, list] : journaled_)
    if (name != kSyncSkillsName) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::vector<Metadata> out;
  for (const std::string& name : names) {
    auto e = provenEntry(name);
    if (!e) continue;
    // Proven by a line of the journal, not only by the record.
    std::lock_guard lock(mu_);
    if (byJournal_.contains(name)) out.push_back(Metadata{.id = e->id, .name = e->name, .version = e->version});
  }
  return out;
}

core::Status RunRecord::remove(const std::string& name) {
  const bool ours = provenEntry(name).has_value();
  if (!dest_) return {};  // no skills folder: nothing to remove
  std::string path = platform::joinPath(dest_->path(), name);
  {
    std::lock_guard lock(mu_);
    checked_.erase(name);
  }
  if (ours || trash_ == nullptr) return atomicRemoveAll(path);
  // Nothing there: nothing to keep (and no trash folder made for it).
  if (auto info = platform::lstatPath(path); !info && core::isNotExist(info.error())) return {};
  std::lock_guard lock(mu_);
  size_t before = trash_->count();
  auto st = trash_->keep(path);
  trashed_ += trash_->count() - before;
  return st;
}

size_t RunRecord::trashed() const {
  std::lock_guard lock(mu_);
  return trashed_;
}

void RunRecord::staged(const std::string& stagedDir, const Metadata& meta, const FileHashes& hashes) {
  auto parent = platform::DirHandle::open(platform::dirName(stagedDir));
  if (!parent) return;
  auto e = captureEntry(*parent, platform::baseName(stagedDir), &hashes);
  if (!e) return;  // not recorded: the next run writes it again
  e->name = meta.name;
  e->id = meta.id;
  e->version = meta.version;
  std::lock_guard lock(mu_);
  written_.erase(meta.name);
  pending_.insert_or_assign(meta.name, std::move(*e));
}

core::Status RunRecord::ensureFolder() {
  if (folderReady_) return {};
  if (auto info = platform::lstatPath(paths_.folder)) {
    if (info->isSymlink) return core::fail(linkRefusal(paths_.folder));
    if (!info->isDir) return core::fail(core::errorf("refusing to use {}: it is not a folder", paths_.folder));
  } else if (auto st = platform::mkdirAll(paths_.folder, 0700); !st) {
    return st;
  }
  folderReady_ = true;
  return {};
}

void RunRecord::beforeMove(const std::string& name) {
  std::lock_guard lock(mu_);
  auto e = pending_.find(name);
  if (e == pending_.end() || paths_.journal.empty()) return;
  // A journal that cannot be written costs only this: after a kill, the
  // folder is taken for a stranger's and kept in the trash.
  if (!ensureFolder()) return;
  (void)platform::appendToFile(paths_.journal, encodeRecordEntry(e->second), 0600);
  journalSeen_ = true;
}

void RunRecord::moved(const std::string& name) {
  std::lock_guard lock(mu_);
  auto e = pending_.find(name);
  if (e == pending_.end()) return;
  RecordEntry entry = std::move(e->second);
  pending_.erase(e);
  checked_.erase(name);
  if (!dest_) return;
  auto st = dest_->statAt(name);
  if (!st || st->kind != platform::EntryKind::Dir || st->ino != entry.items[0].ino) return;
  entry.items[0].ctimeNs = st->ctimeNs;
  written_.insert_or_assign(name, std::move(entry));
}

void RunRecord::captureWritten(const std::string& name, const std::string& id, int64_t version) {
  if (!dest_) return;
  auto e = captureEntry(*dest_, name, nullptr);
  std::lock_guard lock(mu_);
  checked_.erase(name);
  if (!e) {
    written_.erase(name);
    return;
  }
  e->id = id;
  e->version = version;
  written_.insert_or_assign(name, std::move(*e));
}

core::Status RunRecord::write(const std::vector<Metadata>& meta) {
  std::vector<RecordEntry> entries;
  entries.reserve(meta.size());
  for (const Metadata& m : meta) {
    std::optional<RecordEntry> e;
    {
      std::lock_guard lock(mu_);
      if (auto w = written_.find(m.name); w != written_.end()) e = w->second;
    }
    if (!e) e = provenEntry(m.name);
    if (!e || e->id != m.id || e->version != m.version) continue;
    entries.push_back(std::move(*e));
  }
  std::string text = encodeRecord(entries);
  std::lock_guard lock(mu_);
  if (text == recordText_ && !journalSeen_) return {};
  if (auto st = ensureFolder(); !st) return st;
  if (auto st = platform::replaceFile(
          paths_.record, text, {.pattern = ".skills-record-*.tmp", .mode = 0600},
          [](platform::ReplaceStep, const std::string&, const core::Error& cause) { return cause; });
      !st)
    return st;
  recordText_ = std::move(text);
  if (auto st = platform::removeFile(paths_.journal); !st && !core::isNotExist(st.error())) return st;
  journalSeen_ = false;
  return {};
}

}  // namespace vr::skills
