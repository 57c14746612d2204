#include "skills/stage.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/sha256.hpp"
#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "skills/client.hpp"
#include "skills/plan.hpp"
#include "skills/render.hpp"
#include "skills/warnings.hpp"

namespace vr::skills {

namespace {

using core::errorf;
using core::fail;

// A name that can only mean one entry directly inside the skills folder.
// Names from the listing are checked once as they arrive (checkListedName);
// names recorded in the manifest once as the plan is made (LocalName), so a
// hand-edited manifest cannot steer a removal or a write outside the folder.
bool isSingleEntryName(const LocalName& name) { return name.safe(); }

// platform::joinPath(dir, name) for a name that is one entry of a folder
// (isSingleEntryName): when `dir` is an absolute clean path already, joining
// needs no cleaning (the look at every current skill builds one such path).
std::string entryPath(const std::string& dir, std::string_view name) {
  constexpr auto kNone = std::string::npos;
  const bool clean = dir.size() > 1 && dir.front() == '/' && dir.back() != '/' && dir.find("//") == kNone &&
                     dir.find("/./") == kNone && dir.find("/../") == kNone && !dir.ends_with("/.") &&
                     !dir.ends_with("/..");
  if (!clean || name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return platform::joinPath(dir, name);
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path += dir;
  path += '/';
  path += name;
  return path;
}

// rename(2), except that an existing folder at `to` is refused (the move is
// meant to create the name, never to replace a skill that is already there).
// The usual case, nothing at `to`, takes one call.
core::Status moveIntoPlace(const std::string& from, const std::string& to) {
  auto moved = platform::renameNoReplace(from, to);
  if (moved) return {};
  if (moved.error().sysError() != std::errc::file_exists) return moved;
  if (auto info = platform::lstatPath(to); info && info->isDir) {
    if (auto src = platform::lstatPath(from); !src)
      return fail(core::sysError(fmt::format("rename {} {}", from, to), src.error().sysError()));
    return fail(core::sysError(fmt::format("rename {} {}", from, to), EEXIST));
  }
  return platform::renamePath(from, to);
}

// Makes `dir` a real folder: an existing folder is kept, a missing one created
// (0755), anything else (a file, a link to anywhere) is refused.
core::Status ensureRealDir(const std::string& dir) {
  auto made = platform::mkdirOne(dir, 0755);
  if (made || made.error().sysError() != std::errc::file_exists) return made;
  auto info = platform::lstatPath(dir);
  if (!info) return fail(info.error());
  if (info->isDir) return {};
  return fail(errorf("mkdir {}: {}", dir, info->isSymlink ? "is a symbolic link" : "exists and is not a folder"));
}

// Writes a fresh regular file: whatever sits at `path` (a link, a file with
// other names) is unlinked first, so the write never reaches another file.
core::Status writeFreshFile(const std::string& path, std::string_view data, mode_t mode) {
  auto created = platform::createFile(path, data, mode);
  if (created || created.error().sysError() != std::errc::file_exists) return created;
  if (auto info = platform::lstatPath(path); info && info->isDir)
    return fail(core::sysError(fmt::format("open {}", path), EISDIR));
  if (auto st = platform::removeFile(path); !st && !core::isNotExist(st.error())) return st;
  return platform::createFile(path, data, mode);
}

// The job's outcome when its content could not be had.
SyncOutcome notRetrieved(const std::string& name, int64_t version, const core::Error& err) {
  return SyncOutcome{
      errorf("failed to retrieve contents for remote skill {}, version {}: {}", name, version, err.message()),
      {},
      false};
}

// The first half's result from what the fetch gave: its error, the content, or
// the answer left to the side that writes to decode.
Fetched fetchedFrom(const SyncSpec& spec, core::Result<PendingContent> got) {
  if (!got) return Fetched{notRetrieved(spec.remoteName, spec.remoteVersion, got.error()), {}, std::nullopt};
  return Fetched{std::nullopt, std::move(got->content), std::move(got->answer)};
}

// `fn()`, or the outcome of a job that an exception ended.
template <class Fn>
SyncOutcome guardedJob(const SyncSpec& spec, Fn&& fn) {
  const std::string& name = spec.remoteName.empty() ? spec.localName.str() : spec.remoteName;
  try {
    return fn();
  } catch (const std::exception& e) {
    return SyncOutcome{errorf("unexpected failure in the job for skill {}: {}", name, e.what()), {}, false};
  } catch (...) {
    return SyncOutcome{errorf("unexpected failure in the job for skill {}", name), {}, false};
  }
}

}  // namespace

std::vector<SyncOutcome> boundedFanOut(const std::vector<SyncSpec>& specs, const SyncFn& job) {
  std::vector<SyncOutcome> outcomes(specs.size());
  auto runOne = [&](size_t i) { outcomes[i] = guardedJob(specs[i], [&] { return job(specs[i]); }); };

  // A pool of at most five workers, each taking the next spec in list order
  // until none is left: never more than five jobs alive, jobs started in list
  // order, and no thread made per job (a sync of a thousand unchanged skills
  // would otherwise spend most of its time creating threads).
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next.fetch_add(1); i < specs.size(); i = next.fetch_add(1)) runOne(i);
  };
  std::vector<std::thread> pool;
  const size_t workers = std::min(kMaxParallelJobs, specs.size());
  for (size_t w = 0; w < workers; ++w) {
    try {
      pool.emplace_back(worker);
    } catch (const std::exception&) {
      break;  // fewer workers; the ones running (or this thread) do the rest
    }
  }
  if (pool.empty()) worker();
  for (auto& t : pool) t.join();
  return outcomes;
}

std::optional<SyncOutcome> finishFetched(const SyncSpec& spec, Fetched& fetched) {
  if (fetched.done) return std::move(fetched.done);
  if (!fetched.answer) return std::nullopt;
  auto content = Client::decodeSkillContent(*fetched.answer);
  fetched.answer.reset();
  if (!content) return notRetrieved(spec.remoteName, spec.remoteVersion, content.error());
  fetched.content = std::move(*content);
  return std::nullopt;
}

std::vector<SyncOutcome> pipelinedFanOut(const std::vector<SyncSpec>& specs, const FetchPart& fetchPart,
                                         const WritePart& writePart) {
  std::vector<SyncOutcome> outcomes(specs.size());
  std::mutex mu;
  std::condition_variable arrived;  // a content was queued, or a fetching thread ended
  std::condition_variable room;     // the writer took a content off the queue
  std::deque<std::pair<size_t, Fetched>> queue;
  size_t fetching = 0;  // fetching threads still running
  std::atomic<size_t> next{0};

  auto fetchOne = [&](size_t i) -> std::optional<Fetched> {
    std::optional<Fetched> fetched;
    outcomes[i] = guardedJob(specs[i], [&] {
      Fetched f = fetchPart(specs[i]);
      if (f.done) return std::move(*f.done);
      fetched = std::move(f);
      return SyncOutcome{};
    });
    return fetched;
  };
  auto writeOne = [&](size_t i, Fetched& fetched) {
    outcomes[i] = guardedJob(specs[i], [&] {
      if (auto done = finishFetched(specs[i], fetched)) return std::move(*done);
      return writePart(specs[i], fetched.content);
    });
  };
  auto fetcher = [&] {
    for (size_t i = next.fetch_add(1); i < specs.size(); i = next.fetch_add(1)) {
      std::optional<Fetched> fetched = fetchOne(i);
      if (!fetched) continue;
      std::unique_lock lock(mu);
      room.wait(lock, [&] { return queue.size() < kMaxParallelJobs; });
      queue.emplace_back(i, std::move(*fetched));
      arrived.notify_one();
    }
    std::lock_guard lock(mu);
    --fetching;
    arrived.notify_one();
  };

  std::vector<std::thread> pool;
  const size_t workers = std::min(kMaxParallelJobs, specs.size());
  for (size_t w = 0; w < workers; ++w) {
    try {
      std::lock_guard lock(mu);
      pool.emplace_back(fetcher);
      ++fetching;
    } catch (const std::exception&) {
      break;  // fewer threads; the ones running do the rest
    }
  }
  if (pool.empty()) {
    // No thread at all: both halves here, one job after the other.
    for (size_t i = 0; i < specs.size(); ++i)
      if (std::optional<Fetched> fetched = fetchOne(i)) writeOne(i, *fetched);
    return outcomes;
  }
  for (;;) {
    std::unique_lock lock(mu);
    arrived.wait(lock, [&] { return !queue.empty() || fetching == 0; });
    if (queue.empty()) break;
    auto [i, fetched] = std::move(queue.front());
    queue.pop_front();
    room.notify_one();
    lock.unlock();
    writeOne(i, fetched);
  }
  for (auto& t : pool) t.join();
  return outcomes;
}

Fetched Stager::fetchForStage(const SyncSpec& spec) const {
  if (isCurrent(spec))
    return Fetched{SyncOutcome{std::nullopt,
                               Metadata{.id = spec.id, .name = spec.remoteName, .version = spec.remoteVersion}, false},
                   {}};
  return fetchedFrom(spec, fetch(spec.id));
}

core::Result<std::string> Stager::stageContent(const SyncSpec& spec, const Content& content) const {
  std::string staged = platform::joinPath(tempDir, spec.remoteName);
  FileHashes hashes;
  if (auto st = stageSkillContent(staged, spec.remoteName, spec.remoteVersion, content, record ? &hashes : nullptr);
      !st)
    return core::fail(st.error());
  if (record)
    record->staged(staged, Metadata{.id = spec.id, .name = spec.remoteName, .version = spec.remoteVersion}, hashes);
  return staged;
}

SyncOutcome Stager::writeStaged(const SyncSpec& spec, const Content& content) const {
  if (descriptions) descriptions->note(spec.id, content);
  auto staged = stageContent(spec, content);
  if (!staged) return SyncOutcome{staged.error(), {}, false};
  if (isSingleEntryName(spec.localName)) {
    if (auto st = removeLocal(spec.localName); !st)
      return SyncOutcome{errorf("failed to remove outdated local skill {}, version {}: {}", spec.localName.str(),
                                spec.localVersion, st.error().message()),
                         {},
                         false};
  }
  return SyncOutcome{std::nullopt, Metadata{.id = spec.id, .name = spec.remoteName, .version = spec.remoteVersion},
                     true};
}

SyncOutcome Stager::stageOne(const SyncSpec& spec) const {
  Fetched f = fetchForStage(spec);
  if (auto done = finishFetched(spec, f)) return std::move(*done);
  return writeStaged(spec, f.content);
}

bool Stager::isCurrent(const SyncSpec& spec) const {
  if (!isSingleEntryName(spec.localName)) return false;
  if (spec.localName != spec.remoteName || spec.localVersion != spec.remoteVersion) return false;
  // A link is never taken for the skill's folder: it is replaced by a real one.
  auto info = platform::lstatPath(entryPath(destDir, spec.localName.str()));
  return info && info->isDir && (!record || record->current(spec.localName, spec.id, spec.localVersion));
}

bool Stager::isCurrentAs(const SyncSpec& spec, std::optional<platform::EntryKind> listed) const {
  if (!listed || !isSingleEntryName(spec.localName)) return false;
  if (spec.localName != spec.remoteName || spec.localVersion != spec.remoteVersion) return false;
  switch (*listed) {
    case platform::EntryKind::Dir:
      break;
    case platform::EntryKind::Unknown: {
      // A link is never taken for the skill's folder: it is replaced by a real one.
      auto info = platform::lstatPath(entryPath(destDir, spec.localName.str()));
      if (!info || !info->isDir) return false;
      break;
    }
    default:
      return false;
  }
  return !record || record->current(spec.localName, spec.id, spec.localVersion);
}

Fetched Stager::fetchForCreate(const SyncSpec& spec) const { return fetchedFrom(spec, fetch(spec.id)); }

SyncOutcome Stager::writeCreated(const SyncSpec& spec, const Content& content) const {
  if (descriptions) descriptions->note(spec.id, content);
  auto staged = stageContent(spec, content);
  if (!staged) return SyncOutcome{staged.error(), {}, false};
  if (record) record->beforeMove(spec.remoteName);
  if (auto st = moveIntoPlace(*staged, platform::joinPath(destDir, spec.remoteName)); !st)
    return SyncOutcome{errorf("failed to move staged skill {}, version {} into place: {}", spec.remoteName,
                              spec.remoteVersion, st.error().message()),
                       {},
                       false};
  if (record) record->moved(spec.remoteName);
  return SyncOutcome{std::nullopt, Metadata{.id = spec.id, .name = spec.remoteName, .version = spec.remoteVersion},
                     true};
}

SyncOutcome Stager::createOne(const SyncSpec& spec) const {
  Fetched f = fetchForCreate(spec);
  if (auto done = finishFetched(spec, f)) return std::move(*done);
  return writeCreated(spec, f.content);
}

core::Status Stager::commitStaged(const std::vector<SyncOutcome>& outcomes) const {
  std::vector<core::Error> errs;
  for (const SyncOutcome& o : outcomes) {
    if (o.err || !o.changed) continue;
    // A listed name, checked as it arrived; checked again here, once, before it names a move.
    const bool single = isSafeSkillName(o.meta.name);
    if (record && single) record->beforeMove(o.meta.name);
    core::Status st =
        single ? moveIntoPlace(platform::joinPath(tempDir, o.meta.name), platform::joinPath(destDir, o.meta.name))
               : core::Status(fail(errorf("name {} is not a single folder name", core::quote(o.meta.name))));
    if (st && record) record->moved(o.meta.name);
    if (!st)
      errs.push_back(errorf("failed to move staged skill {}, version {} into place: {}", o.meta.name, o.meta.version,
                            st.error().message()));
  }
  if (auto joined = core::join(errs)) return fail(*joined);
  return {};
}

core::Status Stager::deleteMany(const std::vector<SyncSpec>& specs) const {
  auto outcomes = boundedFanOut(specs, [this](const SyncSpec& spec) {
    // A recorded name that is not one entry of the skills folder cannot name
    // anything this program put there: there is nothing to remove.
    if (!isSingleEntryName(spec.localName)) return SyncOutcome{};
    auto st = removeLocal(spec.localName);
    return SyncOutcome{st ? std::nullopt : std::optional<core::Error>(st.error()), {}, false};
  });
  std::vector<std::optional<core::Error>> errs;
  errs.reserve(outcomes.size());
  for (const auto& o : outcomes) errs.push_back(o.err);
  if (auto joined = core::join(errs)) return fail(*joined);
  return {};
}

core::Status Stager::removeLocal(const std::string& name) const {
  if (record) return record->remove(name);
  return atomicRemoveAll(platform::joinPath(destDir, name));
}

core::Status stageSkillContent(const std::string& stageDir, std::string_view remoteName, int64_t remoteVersion,
                               const Content& content, FileHashes* hashes) {
  for (const ContentFile& f : content.files) {
    if (!f.available)
      return fail(errorf("supporting file {} for remote skill {}, version {} is not available: {}",
                         core::quote(f.relativePath), remoteName, remoteVersion,
                         core::escapeControls(core::cutQuoted(f.unavailableReason))));
    if (!isSafeRelativeFilePath(f.relativePath))
      return fail(errorf("supporting file {} for remote skill {}, version {} has an unsafe relative path",
                         core::quote(f.relativePath), remoteName, remoteVersion));
  }
  auto md = renderSkillMarkdown(remoteName, content);
  if (!md)
    return fail(errorf("failed to render SKILL.md for remote skill {}, version {}: {}", remoteName, remoteVersion,
                       md.error().message()));
  if (auto st = platform::mkdirOne(stageDir, 0755); !st)
    return fail(errorf("failed to stage folder for remote skill {}, version {}: {}", remoteName, remoteVersion,
                       st.error().message()));
  if (auto st = writeStageFiles(stageDir, remoteName, remoteVersion, *md, content.files, hashes); !st) {
    (void)platform::removeAll(stageDir);
    return st;
  }
  return {};
}

core::Status writeStageFiles(const std::string& stageDir, std::string_view remoteName, int64_t remoteVersion,
                             std::string_view skillMarkdown, const std::vector<ContentFile>& files,
                             FileHashes* hashes) {
  auto noteHash = [hashes](std::string rel, std::string_view data) {
    if (!hashes) return;
    core::Sha256 h;
    h.update(data);
    hashes->insert_or_assign(std::move(rel), h.finish());
  };
  if (auto st = writeFreshFile(platform::joinPath(stageDir, "SKILL.md"), skillMarkdown, 0644); !st)
    return fail(errorf("failed to write SKILL.md file for remote skill {}, version {}: {}", remoteName, remoteVersion,
                       st.error().message()));
  noteHash("SKILL.md", skillMarkdown);
  for (const ContentFile& f : files) {
    std::string q = core::quote(f.relativePath);
    if (!isSafeRelativeFilePath(f.relativePath))
      return fail(errorf("supporting file {} for remote skill {}, version {} has an unsafe relative path", q,
                         remoteName, remoteVersion));
    std::vector<std::string> parts = core::split(cleanRegistryPath(f.relativePath), "/");
    std::string dir = stageDir;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      dir = platform::joinPath(dir, parts[k]);
      if (auto st = ensureRealDir(dir); !st)
        return fail(errorf("failed to stage supporting file {} for remote skill {}, version {}: {}", q, remoteName,
                           remoteVersion, st.error().message()));
    }
    // The text is written from where it is (no copy); only Base64 is decoded.
    std::string_view data = f.content;
    std::string decodedBody;
    if (!f.body.empty()) {
      auto decoded = decodeBase64(f.body);
      if (!decoded)
        return fail(errorf("failed to decode supporting file {} for remote skill {}, version {}: {}", q, remoteName,
                           remoteVersion, decoded.error().message()));
      decodedBody = std::move(*decoded);
      data = decodedBody;
    }
    if (auto st = writeFreshFile(platform::joinPath(dir, parts.back()), data, f.isExecutable ? 0755 : 0644); !st)
      return fail(errorf("failed to write supporting file {} for remote skill {}, version {}: {}", q, remoteName,
                         remoteVersion, st.error().message()));
    if (hashes) noteHash(core::joinStrings(parts, "/"), data);
  }
  return {};
}

std::string removalName(std::string_view name, int64_t nanos) {
  const std::string stamp = std::to_string(nanos);
  constexpr std::string_view kPrefix = ".trash-";
  const size_t room = kMaxNameBytes - kPrefix.size() - 1 - stamp.size();
  if (name.size() > room) {
    size_t cut = room;
    // Back to the first byte of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  std::string out;
  out.reserve(kPrefix.size() + name.size() + 1 + stamp.size());
  out += kPrefix;
  out += name;
  out += '-';
  out += stamp;
  return out;
}

core::Status atomicRemoveAll(const std::string& path) {
  std::string name = platform::baseName(path);
  if (name.empty() || name == "." || name == ".." || name == "/")
    return fail(errorf("refusing to remove {}: not a single entry of a folder", core::quote(path)));
  const std::string dir = platform::dirName(path);
  // Never onto another entry: two removals of names that share their first
  // 200 bytes may meet in one nanosecond.
  for (int attempt = 0;; ++attempt) {
    std::string trash = platform::joinPath(dir, removalName(name, platform::nowUnixNanos()));
    auto moved = platform::renameNoReplace(path, trash);
    if (moved) return platform::removeAll(trash);
    if (core::isNotExist(moved.error())) return {};
    if (moved.error().sysError() != std::errc::file_exists || attempt >= 100) return moved;
  }
}

core::Result<std::string> decodeBase64(std::string_view in) {
  static constexpr auto kTable = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(alphabet[k])] = static_cast<int8_t>(k);
    return t;
  }();
  auto illegal = [](size_t at) { return fail(errorf("illegal base64 data at input byte {}", at)); };
  std::string out;
  out.reserve(in.size() / 4 * 3);
  uint32_t quantum[4];
  size_t positions[4];
  size_t n = 0;        // characters of the current quantum
  size_t pads = 0;     // '=' seen in the current quantum
  bool ended = false;  // a padded quantum closed the data
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\n' || c == '\r') continue;
    if (ended) return illegal(i);
    if (c == '=') {
      if (n < 2) return illegal(i);
      positions[n] = i;
      quantum[n++] = 0;
      ++pads;
    } else {
      if (pads > 0 || kTable[c] < 0) return illegal(i);
      positions[n] = i;
      quantum[n++] = static_cast<unsigned char>(kTable[c]);
    }
    if (n == 4) {
      uint32_t v = quantum[0] << 18 | quantum[1] << 12 | quantum[2] << 6 | quantum[3];
      out += static_cast<char>(v >> 16);
      if (pads < 2) out += static_cast<char>(v >> 8 & 0xFF);
      if (pads < 1) out += static_cast<char>(v & 0xFF);
      ended = pads > 0;
      n = 0;
      pads = 0;
    }
  }
  if (n != 0) return illegal(pads > 0 ? in.size() : positions[0]);
  return out;
}

}  // namespace vr::skills
