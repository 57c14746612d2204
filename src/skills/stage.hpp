// Staging and committing skill folders.
//
// A skill folder is written complete into the run's scratch folder and only
// then moved into the skills folder with one rename; removals rename to a
// ".trash-" name first. Per-skill jobs run through a bounded fan-out and report
// in a SyncOutcome instead of stopping the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "net/http.hpp"
#include "platform/file.hpp"
#include "skills/record.hpp"
#include "skills/types.hpp"

namespace vr::skills {

// Jobs alive at once in every fan-out (the shared HTTP client keeps as many
// idle connections per host).
inline constexpr size_t kMaxParallelJobs = 5;

class DescriptionCheck;  // skills/warnings.hpp

// One per-skill job.
using SyncFn = std::function<SyncOutcome(const SyncSpec&)>;

// Runs `job` on every spec with at most five jobs alive: the calling thread
// takes a slot before it starts each job, in list order; jobs may finish in
// any order. Outcome i belongs to spec i. Nothing is cancelled when a job
// fails; an exception escaping a job becomes that job's error. Returns when
// every job has ended.
std::vector<SyncOutcome> boundedFanOut(const std::vector<SyncSpec>& specs, const SyncFn& job);

// The first half of a per-skill job that fetches: the checks and the request.
// `done` set: the job ended there (an error, or nothing to write), and
// `content` is unused; otherwise `content` waits for the second half. With
// `answer` set, `content` is still to be decoded from the Registry's answer:
// the side that writes decodes it (finishFetched) before the second half, so
// that the fetching threads wait on nothing but the network.
struct Fetched {
  std::optional<SyncOutcome> done;
  Content content;
  std::optional<net::Response> answer = std::nullopt;
};

// The outcome that ends the fetched job of `spec` before its second half:
// `done`, or the error of decoding `answer` (as a fetch error reads). Else
// nullopt, with `content` complete (decoded from `answer`, which is dropped).
std::optional<SyncOutcome> finishFetched(const SyncSpec& spec, Fetched& fetched);

using FetchPart = std::function<Fetched(const SyncSpec&)>;
// The second half: writes what the first half fetched. Gets the content to
// keep (it may move from it).
using WritePart = std::function<SyncOutcome(const SyncSpec&, Content&)>;

// Runs `fetchPart` on every spec on at most five threads, in list order as
// boundedFanOut does, so that as many requests as there are threads stay in
// flight; each content that arrives is finished (finishFetched) and goes to
// `writePart` on the calling thread, one at a time, in the order they arrive,
// while the next requests are on their way. At most five fetched contents wait for the writer (a
// fetching thread that finds the queue full waits). Outcome i belongs to spec
// i; an exception escaping either half becomes that job's error. Returns when
// every job has ended.
std::vector<SyncOutcome> pipelinedFanOut(const std::vector<SyncSpec>& specs, const FetchPart& fetchPart,
                                         const WritePart& writePart);

// A content as a fetch gives it: decoded already, or the Registry's answer
// (Client::fetchSkillContent) that the side that writes decodes
// (Client::decodeSkillContent). A decode error is reported as a fetch error would be.
struct PendingContent {
  PendingContent(Content c) : content(std::move(c)) {}       // NOLINT(google-explicit-constructor): a ready content
  PendingContent(net::Response a) : answer(std::move(a)) {}  // NOLINT(google-explicit-constructor): to decode
  Content content;
  std::optional<net::Response> answer;
};

// Fetches a skill's content by id (the sync passes its Registry client's
// content exchange, leaving the decoding to the writer). Called from up to
// five threads at once.
using ContentFetcher = std::function<core::Result<PendingContent>(const std::string& id)>;

// The jobs of one sync run over its skills folder and scratch folder. A
// spec's remoteName is a listed name, checked once when the listing arrived
// (checkListedName); its localName comes from the manifest and is checked
// where it is used.
struct Stager {
  std::string destDir;  // the skills folder, one sub-folder per skill
  std::string tempDir;  // the run's scratch folder inside destDir
  ContentFetcher fetch;
  // What the syncs on this machine wrote (null: every folder counts as
  // written by them). With it, a folder is current only when it is proven
  // to be what a sync wrote for the same id and version; removals of folders
  // that are not proven ours go to the trash; each folder moved into place is
  // journalled first and recorded.
  RunRecord* record = nullptr;
  // Where each content written is noted for the check of its description
  // (null: none).
  DescriptionCheck* descriptions = nullptr;

  // A skill that exists locally and remotely. Left alone (Changed false, no
  // request) when destDir/localName is a real folder, the names are equal and
  // the versions are equal; otherwise fetched, staged in tempDir/remoteName and
  // the outdated local entry removed, waiting for commitStaged.
  SyncOutcome stageOne(const SyncSpec& spec) const;
  // stageOne in two halves, for pipelinedFanOut.
  Fetched fetchForStage(const SyncSpec& spec) const;
  SyncOutcome writeStaged(const SyncSpec& spec, const Content& content) const;
  // True when stageOne would leave the skill alone: destDir/localName is a
  // real folder, the names are equal and the versions are equal.
  bool isCurrent(const SyncSpec& spec) const;
  // isCurrent with what destDir/localName is taken from a listing of destDir
  // (`listed`: its kind there, nullopt when the listing lacks the name)
  // instead of a look of its own: a link is not current, and an entry whose
  // kind the listing does not give is looked at.
  bool isCurrentAs(const SyncSpec& spec, std::optional<platform::EntryKind> listed) const;
  // A new skill: fetched, staged and moved to destDir/remoteName.
  SyncOutcome createOne(const SyncSpec& spec) const;
  // createOne in two halves, for pipelinedFanOut.
  Fetched fetchForCreate(const SyncSpec& spec) const;
  SyncOutcome writeCreated(const SyncSpec& spec, const Content& content) const;
  // What writeStaged and writeCreated begin with: `content` staged in
  // tempDir/remoteName and noted in `record`; gives the staged folder.
  core::Result<std::string> stageContent(const SyncSpec& spec, const Content& content) const;
  // Moves every staged folder (outcomes of stageOne without error and with
  // Changed) into place; tries every one, then joins the failures in order.
  core::Status commitStaged(const std::vector<SyncOutcome>& outcomes) const;
  // Removes destDir/localName of every spec, at most five at once; joins the
  // failures in spec order. A missing folder is no failure.
  core::Status deleteMany(const std::vector<SyncSpec>& specs) const;
  // Removes destDir/name: through `record` when there is one (the trash for
  // what is not proven ours), else atomicRemoveAll.
  core::Status removeLocal(const std::string& name) const;
};

// Writes a skill complete into `stageDir` (whose parent must exist and which
// must not): every supporting file is checked for availability and a safe
// relative path before anything is written, SKILL.md is rendered, the folder
// is created (0755), SKILL.md written (0644), then each supporting file (0755
// when executable, else 0644; folders on the way 0755) from its Base64 `body`
// or else its `content`. A failure after the folder was created removes it.
// With `hashes`, the SHA-256 of each file written goes there by its path in
// the folder.
core::Status stageSkillContent(const std::string& stageDir, std::string_view remoteName, int64_t remoteVersion,
                               const Content& content, FileHashes* hashes = nullptr);

// Steps 5 and 6 of staging, into an existing folder: SKILL.md, then the
// supporting files. Never writes through a symbolic link and never creates a
// folder through one, so a link planted inside `stageDir` cannot lead outside.
core::Status writeStageFiles(const std::string& stageDir, std::string_view remoteName, int64_t remoteVersion,
                             std::string_view skillMarkdown, const std::vector<ContentFile>& files,
                             FileHashes* hashes = nullptr);

// The name an entry called `name` is renamed to before it is removed:
// ".trash-<name>-<nanos>", where <name> is cut (at the start of a UTF-8
// character) so that the whole holds at most kMaxNameBytes bytes.
std::string removalName(std::string_view name, int64_t nanos);

// Removes `path` by renaming it to removalName(<its name>, <now>) in the same
// folder (never onto an existing entry), then removing that with everything
// below it, however deep. Links are removed, never followed. A missing path
// is success; a failed rename leaves the entry where it was.
core::Status atomicRemoveAll(const std::string& path);

// Standard Base64 (RFC 4648 alphabet, padded); line feeds and carriage
// returns anywhere are ignored. Error: "illegal base64 data at input byte N".
core::Result<std::string> decodeBase64(std::string_view in);

}  // namespace vr::skills
