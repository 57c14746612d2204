/*
 * Unit tests for skill staging: two fan-out schedulers that run per-skill jobs with at most five
 * in flight, a Stager that fetches a skill's content, writes it into a scratch folder and renames
 * it into the skills folder, and the helpers beneath it (stageSkillContent, writeStageFiles,
 * atomicRemoveAll, removalName, decodeBase64). Fixtures build a skills folder with its scratch
 * folder inside (Folders) and serve content either from a map (FakeRegistry) or from a local dev
 * registry over HTTP. Staging and committing are separate calls: stageOne leaves the new copy in
 * the scratch folder and commitStaged moves it into place, while createOne does both. Timing tests
 * make jobs wait on one mutex and condition variable, so the concurrency peaks are forced rather
 * than left to chance.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "platform/file.hpp"
#include "skills/client.hpp"
#include "skills/client_testing.hpp"
#include "skills/stage.hpp"
#include "skills/trash.hpp"
#include "skills/warnings.hpp"
#include "support/dev_registry.hpp"
#include "support/testutil.hpp"

// Records are built with designated initializers naming only the fields a
// case cares about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vr::skills {
namespace {

using test::TempDir;

using test::modeOf;

// Uses lstat, so a dangling or planted link counts as present and is never followed; true for any
// kind of entry.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// True only for the link itself, since lstat does not follow the final path component.
bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A folder that cannot be listed yields a one-item sentinel list, so a check expecting an empty
// folder fails instead of passing on a missing one.
std::vector<std::string> entries(const std::string& dir) {
  auto names = platform::listDir(dir);
  return names ? *names : std::vector<std::string>{"<cannot list>"};
}

// mkdir fails on an existing path, so the folder is always fresh; SKILL.md holds the marker so a
// test can tell an untouched old copy from a rewritten one.
void makeSkillFolder(const std::string& dir, const std::string& marker) {
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
  test::writeFile(dir + "/SKILL.md", marker);
}

// Builds an available supporting file from plain text; exec marks it executable, which the tests
// expect to come out with mode 0755 instead of 0644.
ContentFile textFile(std::string path, std::string text, bool exec = false) {
  return ContentFile{
      .relativePath = std::move(path), .content = std::move(text), .isExecutable = exec, .available = true};
}

// Smallest content that renders: a non-blank description, a body without inline frontmatter, and
// userInvocable set. Passing a blank description makes rendering fail, as the render-failure case
// relies on.
Content simpleContent(std::string description = "Does things.") {
  Content c;
  c.description = std::move(description);
  c.body = "# Title\n";
  c.userInvocable = true;
  return c;
}

// An in-process stand-in for the Registry's content request.
struct FakeRegistry {
  // Answers by skill id; an id absent from the map makes the fetcher fail with "no such skill",
  // which tests use as the failing request.
  std::map<std::string, core::Result<Content>> byId;
  // Counts every call, failed ones included; mutable and atomic because fetcher() is const and
  // fan-out threads may call it concurrently.
  mutable std::atomic<int> requests{0};

  // The callable captures this, so the FakeRegistry must outlive every Stager holding it; each
  // call returns a copy of the stored result.
  ContentFetcher fetcher() const {
    return [this](const std::string& id) -> core::Result<Content> {
      ++requests;
      auto it = byId.find(id);
      if (it == byId.end()) return core::fail(core::Error("no such skill"));
      return it->second;
    };
  }
};

// A skills folder with its scratch folder inside, as the run lays them out.
struct Folders {
  // Declared before dest and temp so it is constructed first and its path is ready for their
  // initialisers.
  TempDir root;
  std::string dest = root.sub("skills");
  // The scratch folder sits inside dest, so listings of dest include it; tests expecting an
  // otherwise empty skills folder compare against a list holding just its name.
  std::string temp = root.sub("skills/.velmor-registry-sync-1");
  // dest gets 0755 and the scratch folder 0700; results are not checked here, and a failure shows
  // up in later listings.
  Folders() {
    ::mkdir(dest.c_str(), 0755);
    ::mkdir(temp.c_str(), 0700);
  }
};

// Twelve jobs through five slots: the peak must reach exactly five, and outcome i must belong to
// spec i whatever order the jobs finish in.
TEST(BoundedFanOut, KeepsAtMostFiveJobsAliveAndOutcomesInInputOrder) {
  std::vector<SyncSpec> specs;
  for (int i = 0; i < 12; ++i)
    specs.push_back(SyncSpec{.id = fmt::format("id-{}", i), .remoteName = fmt::format("s{}", i)});

  std::mutex mu;
  std::condition_variable cv;
  int alive = 0, peak = 0, returned = 0;
  std::vector<int> returnedAtStart(specs.size(), -1);
  auto outcomes = boundedFanOut(specs, [&](const SyncSpec& spec) {
    // Ids look like "id-N", so substr(3) gives N; "id-11" yields index 11.
    size_t index = std::stoul(spec.id.substr(3));
    {
      std::unique_lock lock(mu);
      // Snapshot of how many jobs had returned when this one started, checked later against the
      // slot rule.
      returnedAtStart[index] = returned;
      // Notifying under the lock lets the waiting first five re-check alive after each new start.
      peak = std::max(peak, ++alive);
      cv.notify_all();
      // The first five wait until all five run at once; later ones finish in
      // reverse order of their index, so outcome order cannot follow finishing order.
      if (index < 5) cv.wait_for(lock, std::chrono::seconds(10), [&] { return alive >= 5; });
    }
    // Jobs 5 to 11 sleep 2*(12-index) ms: job 5 sleeps 14 ms and job 11 sleeps 2 ms, so later jobs
    // tend to finish first.
    std::this_thread::sleep_for(std::chrono::milliseconds(index < 5 ? 1 : 2 * (12 - index)));
    std::lock_guard lock(mu);
    --alive;
    ++returned;
    // Putting the spec's id into meta lets the check below match outcomes to specs by position.
    return SyncOutcome{std::nullopt, Metadata{.id = spec.id, .name = spec.remoteName}, true};
  });

  // Exactly five: the first five block until all five are alive, so a pool with fewer slots would
  // let the 10 s waits time out and the peak would fall short.
  EXPECT_EQ(peak, 5);
  ASSERT_EQ(outcomes.size(), specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(outcomes[i].meta.id, specs[i].id);
    EXPECT_FALSE(outcomes[i].err);
    // Job i may only start once a slot is free: at least i-4 jobs have returned.
    if (i >= 5) {
      // With five slots, job 7 can start only after at least three earlier jobs returned, so
      // returnedAtStart[7] must be at least 3.
      EXPECT_GE(returnedAtStart[i], static_cast<int>(i) - 4) << i;
    }
  }
}

// A returned error, a thrown std::exception and a thrown non-exception value each become that
// job's outcome; all four jobs still run and boundedFanOut itself does not throw.
TEST(BoundedFanOut, AFailingOrThrowingJobLeavesTheOthersAlone) {
  std::vector<SyncSpec> specs = {{.id = "0", .remoteName = "a"},
                                 {.id = "1", .remoteName = "b"},
                                 {.id = "2", .remoteName = "c"},
                                 {.id = "3", .localName = "d"}};
  std::atomic<int> ran{0};
  auto outcomes = boundedFanOut(specs, [&](const SyncSpec& spec) -> SyncOutcome {
    ++ran;
    if (spec.id == "1") return SyncOutcome{core::Error("job failed"), {}, false};
    if (spec.id == "2") throw std::runtime_error("boom");
    if (spec.id == "3") throw 42;
    return SyncOutcome{std::nullopt, Metadata{.id = spec.id}, true};
  });
  EXPECT_EQ(ran.load(), 4);
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_FALSE(outcomes[0].err);
  EXPECT_EQ(outcomes[0].meta.id, "0");
  EXPECT_EQ(outcomes[1].err->message(), "job failed");
  // The message names the skill by remoteName and appends what() of the std::exception.
  EXPECT_EQ(outcomes[2].err->message(), "unexpected failure in the job for skill c: boom");
  // Spec 3 sets only localName and the message names d, so the label falls back to localName; a
  // thrown int has no what(), so there is no suffix.
  EXPECT_EQ(outcomes[3].err->message(), "unexpected failure in the job for skill d");
  // An empty spec list gives an empty result.
  EXPECT_TRUE(boundedFanOut({}, [](const SyncSpec&) { return SyncOutcome{}; }).empty());
}

// Fetches run on worker threads with at most five in flight; writes run one at a time on the
// calling thread, fed through a bounded queue between the halves.
TEST(PipelinedFanOut, RequestsGoOnWhileTheCallingThreadWritesOneContentAtATime) {
  std::vector<SyncSpec> specs;
  for (int i = 0; i < 20; ++i)
    specs.push_back(SyncSpec{.id = fmt::format("id-{}", i), .remoteName = fmt::format("s{}", i)});
  // Taken before the fan-out so the write callback can show it runs on this thread.
  const auto caller = std::this_thread::get_id();
  std::mutex mu;
  std::condition_variable cv;
  // fetchedWhileFirstWrite stays -1 until the first write has finished its stall.
  int fetching = 0, peakFetching = 0, fetched = 0, writing = 0, peakWriting = 0, fetchedWhileFirstWrite = -1;
  std::vector<int> fetchedAtStart(specs.size(), -1);
  bool otherThreadWrote = false;
  auto outcomes = pipelinedFanOut(
      specs,
      [&](const SyncSpec& spec) {
        {
          std::unique_lock lock(mu);
          size_t index = std::stoul(spec.id.substr(3));
          // Same slot snapshot as in the boundedFanOut test, counting finished fetches.
          fetchedAtStart[index] = fetched;
          peakFetching = std::max(peakFetching, ++fetching);
          cv.notify_all();
          // The first five wait until all five are in flight at once.
          if (index < 5) cv.wait_for(lock, std::chrono::seconds(10), [&] { return fetching >= 5; });
        }
        // A short fetch keeps requests completing while the first write is held, so the queue can
        // fill.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(mu);
        --fetching;
        ++fetched;
        cv.notify_all();
        Fetched f;
        f.content.name = spec.remoteName;
        return f;
      },
      [&](const SyncSpec& spec, Content& content) {
        std::unique_lock lock(mu);
        // |= keeps the flag once set, so a single write on another thread is remembered.
        otherThreadWrote |= std::this_thread::get_id() != caller;
        peakWriting = std::max(peakWriting, ++writing);
        // Only the first write stalls; later writes pass straight through.
        if (fetchedWhileFirstWrite < 0) {
          // The first write holds the writer: the requests must go on until
          // the queue is full (5 waiting, 5 more in the hands of the threads
          // that wait for room), and stop there.
          cv.wait_for(lock, std::chrono::seconds(10), [&] { return fetched >= 11; });
          // The lock is released for 50 ms so any fetch beyond the eleventh would have time to
          // finish and be counted; the exact 11 checked below shows requests stop once the queue
          // is full.
          lock.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          lock.lock();
          fetchedWhileFirstWrite = fetched;
        }
        --writing;
        return SyncOutcome{std::nullopt, Metadata{.id = spec.id, .name = content.name}, true};
      });
  // Of the 20 specs, nine are still unstarted while the first write is held.
  EXPECT_EQ(fetchedWhileFirstWrite, 11) << "1 written, 5 queued, 5 held: no more";
  // The fetch side is held to the same five-slot limit as boundedFanOut.
  EXPECT_EQ(peakFetching, 5);
  EXPECT_EQ(peakWriting, 1);
  EXPECT_FALSE(otherThreadWrote) << "contents are written on the calling thread";
  // Jobs are taken in list order, five at most in flight: job i starts once
  // at least i-4 requests have ended.
  for (size_t i = 0; i < specs.size(); ++i) EXPECT_GE(fetchedAtStart[i], static_cast<int>(i) - 4) << i;
  ASSERT_EQ(outcomes.size(), specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    EXPECT_FALSE(outcomes[i].err) << i;
    // content.name carries remoteName from fetch to write, so each comparison checks both the
    // ordering and the hand-off between the halves.
    EXPECT_EQ(outcomes[i].meta, (Metadata{.id = specs[i].id, .name = specs[i].remoteName})) << i;
  }
}

// A fetch may end its job by returning a Fetched that carries an outcome, and then the job is
// never written; exceptions from either half become errors naming the skill.
TEST(PipelinedFanOut, AJobEndedInTheFirstHalfIsNotWrittenAndExceptionsBecomeErrors) {
  std::vector<SyncSpec> specs = {{.id = "0", .remoteName = "a"}, {.id = "1", .remoteName = "b"},
                                 {.id = "2", .remoteName = "c"}, {.id = "3", .localName = "d"},
                                 {.id = "4", .remoteName = "e"}, {.id = "5", .remoteName = "f"}};
  std::mutex mu;
  std::vector<std::string> written;
  auto outcomes = pipelinedFanOut(
      specs,
      [](const SyncSpec& spec) -> Fetched {
        // Any filled outcome ends the job, even a clean one as for spec 5; of the six specs only 0
        // and 4 reach the write.
        if (spec.id == "1") return Fetched{SyncOutcome{core::Error("fetch failed"), {}, false}, {}};
        if (spec.id == "2") throw std::runtime_error("boom");
        if (spec.id == "3") throw 42;
        // changed=false passes through as the job's outcome, as for a skill that needs no update.
        if (spec.id == "5") return Fetched{SyncOutcome{std::nullopt, Metadata{.id = "5"}, false}, {}};
        Fetched f;
        f.content.id = spec.id;
        return f;
      },
      [&](const SyncSpec& spec, Content& content) -> SyncOutcome {
        {
          std::lock_guard lock(mu);
          written.push_back(content.id);
        }
        // Thrown after the content was recorded, so "4" is both written and reported as failed.
        if (spec.id == "4") throw std::runtime_error("disk full");
        return SyncOutcome{std::nullopt, Metadata{.id = content.id}, true};
      });
  // Sorted so the check does not depend on write order.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"0", "4"}));
  ASSERT_EQ(outcomes.size(), specs.size());
  EXPECT_FALSE(outcomes[0].err);
  EXPECT_EQ(outcomes[0].meta.id, "0");
  EXPECT_TRUE(outcomes[0].changed);
  EXPECT_EQ(outcomes[1].err->message(), "fetch failed");
  EXPECT_EQ(outcomes[2].err->message(), "unexpected failure in the job for skill c: boom");
  EXPECT_EQ(outcomes[3].err->message(), "unexpected failure in the job for skill d");
  EXPECT_EQ(outcomes[4].err->message(), "unexpected failure in the job for skill e: disk full");
  EXPECT_FALSE(outcomes[5].err);
  EXPECT_EQ(outcomes[5].meta.id, "5");
  EXPECT_FALSE(outcomes[5].changed);
  EXPECT_TRUE(
      pipelinedFanOut(
          {}, [](const SyncSpec&) { return Fetched{}; }, [](const SyncSpec&, Content&) { return SyncOutcome{}; })
          .empty());
}

// createOne fetches, stages and renames into place in one call; the outcome's metadata comes from
// the spec (remoteName, remoteVersion), not from the content.
TEST(Stager, CreateOneWritesTheWholeFolderWithPermissions) {
  Folders f;
  FakeRegistry reg;
  Content c = simpleContent();
  c.files = {
      textFile("scripts/run.sh", "#!/bin/sh\necho hi\n", true),
      textFile("docs/deep/notes.txt", "notes"),
      // Body wins over content; isBinary has no influence.
      ContentFile{
          .relativePath = "data.bin", .content = "ignored", .body = "AAEC\n/w==", .isBinary = false, .available = true},
      ContentFile{.relativePath = "./plain.txt", .content = "as text", .isBinary = true, .available = true},
  };
  reg.byId.emplace("id-1", c);
  // Arguments: the skills folder, the scratch folder inside it, and the content fetcher.
  Stager st{f.dest, f.temp, reg.fetcher()};
  SyncOutcome o = st.createOne(SyncSpec{.id = "id-1", .remoteName = "my skill", .remoteVersion = 3});
  ASSERT_FALSE(o.err) << o.err->message();
  EXPECT_TRUE(o.changed);
  EXPECT_EQ(o.meta, (Metadata{.id = "id-1", .name = "my skill", .version = 3}));

  std::string dir = f.dest + "/my skill";
  // Folders get 0755, plain files 0644, and only files marked executable get 0755, as the checks
  // below expect throughout the tree.
  EXPECT_EQ(modeOf(dir, 0777), 0755);
  EXPECT_EQ(modeOf(dir + "/SKILL.md", 0777), 0644);
  // SKILL.md is rendered with a frontmatter block carrying the remoteName.
  EXPECT_TRUE(test::readFile(dir + "/SKILL.md").starts_with("---\nname: my skill\n"));
  EXPECT_EQ(modeOf(dir + "/scripts", 0777), 0755);
  EXPECT_EQ(modeOf(dir + "/scripts/run.sh", 0777), 0755);
  EXPECT_EQ(test::readFile(dir + "/scripts/run.sh"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(modeOf(dir + "/docs/deep", 0777), 0755);
  EXPECT_EQ(modeOf(dir + "/docs/deep/notes.txt", 0777), 0644);
  // The base64 body decodes to these four bytes with its line break skipped; the content field
  // "ignored" is not used.
  EXPECT_EQ(test::readFile(dir + "/data.bin"), std::string("\x00\x01\x02\xff", 4));
  // "./plain.txt" lands as plain.txt, and isBinary=true without a body does not trigger decoding.
  EXPECT_EQ(test::readFile(dir + "/plain.txt"), "as text");
  // A successful create leaves the scratch folder empty.
  EXPECT_TRUE(entries(f.temp).empty());
}

// A Registry answer to a content request, with `body` as its JSON.
net::Response contentAnswer(const std::string& body) { return net::Response{.status = 200, .body = body}; }

// When a fetch returns a raw answer instead of content, decoding happens on the calling thread
// before the write; a decode failure becomes an error worded like a failed request, and that job
// is not written.
TEST(PipelinedFanOut, AnswersAreDecodedBeforeTheSecondHalfAndTheirErrorsReadAsFetchErrors) {
  std::vector<SyncSpec> specs;
  for (int i = 0; i < 8; ++i)
    specs.push_back({.id = std::to_string(i), .remoteName = fmt::format("s{}", i), .remoteVersion = 4});
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mu;
  std::vector<std::string> written, droppedElsewhere;
  auto outcomes = pipelinedFanOut(
      specs,
      [&](const SyncSpec& spec) -> Fetched {
        Fetched f;
        // Cut-off JSON, so decoding it must fail.
        if (spec.id == "2")
          f.answer = contentAnswer(R"({"id":)");
        else if (spec.id == "5")
          f.content.id = "ready";  // a content that needs no decoding
        else
          f.answer = contentAnswer(R"({"id":"decoded-)" + spec.id + R"("})");
        // The answer is decoded and let go by the writer, never by a fetching thread.
        if (f.answer)
          f.answer->bodyCharge = std::shared_ptr<const void>(nullptr, [&, id = spec.id](const void*) {
            // This deleter of an empty shared_ptr runs when the last copy of bodyCharge goes away;
            // it records the id only when that happens off the calling thread.
            if (std::this_thread::get_id() == caller) return;
            std::lock_guard lock(mu);
            droppedElsewhere.push_back(id);
          });
        return f;
      },
      [&](const SyncSpec& spec, Content& content) -> SyncOutcome {
        EXPECT_TRUE(content.id == "decoded-" + spec.id || (spec.id == "5" && content.id == "ready")) << content.id;
        std::lock_guard lock(mu);
        written.push_back(spec.id);
        return SyncOutcome{std::nullopt, Metadata{.id = content.id}, true};
      });
  // Every charge must be released on the caller, so nothing is recorded; gtest evaluates the
  // streamed front() only when the expectation fails.
  EXPECT_TRUE(droppedElsewhere.empty()) << droppedElsewhere.front();
  std::sort(written.begin(), written.end());
  // Spec 2 is missing because its failed decode skipped the write; spec 5 needed no decoding and
  // is written as it came.
  EXPECT_EQ(written, (std::vector<std::string>{"0", "1", "3", "4", "5", "6", "7"}));
  ASSERT_EQ(outcomes.size(), specs.size());
  ASSERT_TRUE(outcomes[2].err);
  // The message has the retrieve prefix with remoteName and remoteVersion, followed by the
  // unmarshal error.
  EXPECT_TRUE(outcomes[2].err->message().starts_with(
      "failed to retrieve contents for remote skill s2, version 4: failed to unmarshal get_skill_content response: "))
      << outcomes[2].err->message();
  EXPECT_FALSE(outcomes[2].changed);
  EXPECT_EQ(outcomes[5].meta.id, "ready");
  EXPECT_TRUE(outcomes[7].changed);
  EXPECT_EQ(outcomes[7].meta.id, "decoded-7");
}

// With a fetcher returning PendingContent, the answer is decoded before writing, and the
// description length is recorded in the DescriptionCheck set on the Stager.
TEST(Stager, AnAnswerLeftToDecodeIsDecodedForTheWriteAndNotedForTheDescriptionCheck) {
  Folders f;
  // 2000 characters, long enough to show the description reaches SKILL.md whole and its full
  // length is recorded.
  const std::string longDescription(2000, 'd');
  const ContentFetcher fetcher = [&](const std::string& id) -> core::Result<PendingContent> {
    if (id == "bad") return PendingContent(contentAnswer(R"({"id":"bad","description":)"));
    return PendingContent(contentAnswer(R"({"id":")" + id + R"(","description":")" + longDescription + R"("})"));
  };
  DescriptionCheck descriptions;
  Stager st{f.dest, f.temp, fetcher};
  // Held as a raw pointer, so descriptions must outlive every createOne call that uses it.
  st.descriptions = &descriptions;
  SyncOutcome good = st.createOne({.id = "good", .remoteName = "good", .remoteVersion = 3});
  ASSERT_FALSE(good.err) << good.err->message();
  EXPECT_TRUE(good.changed);
  EXPECT_NE(test::readFile(f.dest + "/good/SKILL.md").find(longDescription), std::string::npos);
  EXPECT_EQ(descriptions.lengthOf("good"), longDescription.size());

  SyncOutcome bad = st.createOne({.id = "bad", .remoteName = "bad", .remoteVersion = 3});
  ASSERT_TRUE(bad.err);
  EXPECT_TRUE(bad.err->message().starts_with(
      "failed to retrieve contents for remote skill bad, version 3: failed to unmarshal get_skill_content response: "))
      << bad.err->message();
  EXPECT_FALSE(exists(f.dest + "/bad"));
  // A skill whose answer fails to decode gets no folder, and lengthOf reads 0 for it.
  EXPECT_EQ(descriptions.lengthOf("bad"), 0u);
}

// A top-level supporting file named SKILL.md overwrites the rendered one, byte for byte.
TEST(Stager, ASupportingFileNamedSkillMdReplacesTheRenderedOne) {
  Folders f;
  FakeRegistry reg;
  Content c = simpleContent();
  c.files = {textFile("SKILL.md", "hand written")};
  reg.byId.emplace("x", c);
  SyncOutcome o = Stager{f.dest, f.temp, reg.fetcher()}.createOne({.id = "x", .remoteName = "s", .remoteVersion = 1});
  ASSERT_FALSE(o.err);
  EXPECT_EQ(test::readFile(f.dest + "/s/SKILL.md"), "hand written");
}

// Same name and version on both sides and a real folder present: stageOne returns metadata built
// from the spec with changed=false, makes no request, and touches neither folder.
TEST(Stager, StageOneLeavesACurrentSkillAloneWithoutARequest) {
  Folders f;
  FakeRegistry reg;
  makeSkillFolder(f.dest + "/kept", "old");
  Stager st{f.dest, f.temp, reg.fetcher()};
  SyncOutcome o =
      st.stageOne({.id = "k", .localName = "kept", .remoteName = "kept", .localVersion = 2, .remoteVersion = 2});
  ASSERT_FALSE(o.err);
  EXPECT_FALSE(o.changed);
  EXPECT_EQ(o.meta, (Metadata{.id = "k", .name = "kept", .version = 2}));
  EXPECT_EQ(reg.requests.load(), 0);
  EXPECT_EQ(test::readFile(f.dest + "/kept/SKILL.md"), "old");
  EXPECT_TRUE(entries(f.temp).empty());
}

// isCurrentAs takes the entry kind from the listing; only EntryKind::Unknown makes it look at the
// disk, and nullopt means the entry was not listed at all.
TEST(Stager, IsCurrentAsTakesTheKindFromTheListingAndLooksOnlyWhereItIsUnknown) {
  Folders f;
  makeSkillFolder(f.dest + "/real", "x");
  ASSERT_EQ(::symlink((f.dest + "/real").c_str(), (f.dest + "/linked").c_str()), 0);
  test::writeFile(f.dest + "/file", "x");
  // A null fetcher is enough, because these checks never fetch.
  const Stager st{f.dest, f.temp, nullptr};
  // Local and remote names and versions agree, so only the entry kind and the name's shape decide.
  auto same = [](std::string name, int64_t version = 1) {
    return SyncSpec{
        .id = "i", .localName = name, .remoteName = name, .localVersion = version, .remoteVersion = version};
  };
  using K = platform::EntryKind;
  struct Case {
    const char* what;
    SyncSpec spec;
    std::optional<K> listed;
    bool current;
  };
  // Current means equal names, equal versions, a name that is a single path entry, and an entry
  // that is a real folder; a link to a folder does not count, even when looked up on disk.
  const Case cases[] = {
      {"a folder", same("real"), K::Dir, true},
      // What the listing says is taken as it is: no look of its own.
      {"listed as a folder, gone since", same("gone"), K::Dir, true},
      {"not in the listing", same("real"), std::nullopt, false},
      {"a link", same("linked"), K::Symlink, false},
      {"a file", same("file"), K::Regular, false},
      {"something else", same("real"), K::Other, false},
      {"kind not given, a real folder", same("real"), K::Unknown, true},
      {"kind not given, a link to a folder", same("linked"), K::Unknown, false},
      {"kind not given, a file", same("file"), K::Unknown, false},
      {"kind not given, nothing there", same("gone"), K::Unknown, false},
      {"versions differ",
       {.id = "i", .localName = "real", .remoteName = "real", .localVersion = 1, .remoteVersion = 2},
       K::Dir,
       false},
      {"renamed",
       {.id = "i", .localName = "real", .remoteName = "other", .localVersion = 1, .remoteVersion = 1},
       K::Dir,
       false},
      {"recorded name not one entry", same("../real"), K::Dir, false},
  };
  for (const Case& c : cases) EXPECT_EQ(st.isCurrentAs(c.spec, c.listed), c.current) << c.what;
  // Where the listing gives what lstat gives, the answer is isCurrent's.
  EXPECT_TRUE(st.isCurrent(same("real")));
  EXPECT_FALSE(st.isCurrent(same("linked")));
  EXPECT_FALSE(st.isCurrent(same("file")));
}

// In each case the local copy is not current: stageOne must fetch once, put the new copy in the
// scratch folder and remove the old entry, so the skill shows up in the skills folder only after
// the commit.
TEST(Stager, StageOneRewritesWhenTheLocalCopyIsNotCurrent) {
  struct Case {
    std::string name;
    std::function<void(const Folders&)> prepare;
    SyncSpec spec;
  };
  std::vector<Case> cases = {
      {"folder deleted by hand",
       [](const Folders&) {},
       {.id = "x", .localName = "s", .remoteName = "s", .localVersion = 1, .remoteVersion = 1}},
      {"a file instead of a folder",
       [](const Folders& f) { test::writeFile(f.dest + "/s", "file"); },
       {.id = "x", .localName = "s", .remoteName = "s", .localVersion = 1, .remoteVersion = 1}},
      {"new version",
       [](const Folders& f) { makeSkillFolder(f.dest + "/s", "old"); },
       {.id = "x", .localName = "s", .remoteName = "s", .localVersion = 1, .remoteVersion = 2}},
      {"renamed, same version",
       [](const Folders& f) { makeSkillFolder(f.dest + "/old", "old"); },
       {.id = "x", .localName = "old", .remoteName = "s", .localVersion = 1, .remoteVersion = 1}},
      {"a link where the folder was",
       [](const Folders& f) {
         // The link points outside the skills folder; removing the stale entry must take away the
         // link, never the folder it points to.
         makeSkillFolder(f.root.sub("elsewhere"), "precious");
         ASSERT_EQ(::symlink(f.root.sub("elsewhere").c_str(), (f.dest + "/s").c_str()), 0);
       },
       {.id = "x", .localName = "s", .remoteName = "s", .localVersion = 1, .remoteVersion = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    c.prepare(f);
    FakeRegistry reg;
    reg.byId.emplace("x", simpleContent());
    Stager st{f.dest, f.temp, reg.fetcher()};
    SyncOutcome o = st.stageOne(c.spec);
    ASSERT_FALSE(o.err) << o.err->message();
    EXPECT_TRUE(o.changed);
    EXPECT_EQ(reg.requests.load(), 1);
    // Metadata carries the remote name and version, so a renamed skill is recorded under its new
    // name.
    EXPECT_EQ(o.meta, (Metadata{.id = "x", .name = c.spec.remoteName, .version = c.spec.remoteVersion}));
    // Staged, outdated copy gone (no trash left), nothing in place until the commit.
    EXPECT_EQ(entries(f.dest), std::vector<std::string>{".velmor-registry-sync-1"});
    EXPECT_EQ(entries(f.temp), std::vector<std::string>{c.spec.remoteName});
    // commitStaged renames each changed outcome's staged folder into the skills folder; its Status
    // has a value on success.
    ASSERT_TRUE(st.commitStaged({o}).has_value());
    EXPECT_EQ(entries(f.dest), (std::vector<std::string>{".velmor-registry-sync-1", c.spec.remoteName}));
    EXPECT_TRUE(test::readFile(f.dest + "/" + c.spec.remoteName + "/SKILL.md").starts_with("---\n"));
    // Only the link case creates elsewhere; its target must still hold the original SKILL.md.
    if (exists(f.root.sub("elsewhere"))) {
      EXPECT_EQ(test::readFile(f.root.sub("elsewhere/SKILL.md")), "precious");
    }
  }
}

// Each failure happens before any rename: the old copy keeps its content, the scratch folder ends
// up empty and the outcome's meta stays at its default.
TEST(Stager, AFailedFetchOrStageKeepsTheOldCopyAndWritesNothing) {
  auto unavailable = simpleContent();
  // Holds both an unavailable file and an unsafe path; the expected message names big.bin, not
  // ../escape.
  unavailable.files = {textFile("ok.txt", "fine"),
                       ContentFile{.relativePath = "big.bin", .unavailableReason = "too large", .available = false},
                       textFile("../escape", "never")};
  auto unsafe = simpleContent();
  unsafe.files = {textFile("ok.txt", "fine"), textFile("../escape", "never")};
  // Only blanks, and the body has no inline frontmatter, so no description is found and rendering
  // fails.
  auto noDescription = simpleContent("   ");

  struct Case {
    std::string name;
    std::optional<Content> content;  // nullopt: the request fails
    std::string want;
  };
  std::vector<Case> cases = {
      {"request fails", std::nullopt, "failed to retrieve contents for remote skill s, version 2: no such skill"},
      {"unavailable file", unavailable,
       "supporting file \"big.bin\" for remote skill s, version 2 is not available: too large"},
      {"unsafe path", unsafe,
       "supporting file \"../escape\" for remote skill s, version 2 has an unsafe relative path"},
      {"render fails", noDescription,
       "failed to render SKILL.md for remote skill s, version 2: resolved description is empty in both "
       "content.Description and the body's own inline frontmatter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    makeSkillFolder(f.dest + "/s", "old");
    FakeRegistry reg;
    if (c.content) reg.byId.emplace("x", *c.content);
    Stager st{f.dest, f.temp, reg.fetcher()};
    SyncOutcome o =
        st.stageOne({.id = "x", .localName = "s", .remoteName = "s", .localVersion = 1, .remoteVersion = 2});
    ASSERT_TRUE(o.err);
    EXPECT_EQ(o.err->message(), c.want);
    EXPECT_FALSE(o.changed);
    // On failure meta is the default, not values taken from the spec.
    EXPECT_EQ(o.meta, Metadata{});
    EXPECT_EQ(test::readFile(f.dest + "/s/SKILL.md"), "old");
    EXPECT_TRUE(entries(f.temp).empty());
    // Nothing named escape may appear in the test root.
    EXPECT_FALSE(exists(f.root.sub("escape")));
  }
}

// stageSkillContent creates the stage folder itself; any error after that must remove it, leaving
// the parent empty.
TEST(StageSkillContent, AFailureAfterTheFolderWasMadeRemovesIt) {
  struct Case {
    std::string name;
    std::vector<ContentFile> files;
    std::string want;
  };
  std::vector<Case> cases = {
      {"bad base64",
       {textFile("a.txt", "x"), ContentFile{.relativePath = "b.bin", .body = "AB$=", .available = true}},
       "failed to decode supporting file \"b.bin\" for remote skill s, version 1: illegal base64 data at input byte 2"},
      {"a file where a folder must go",
       {textFile("a", "x"), textFile("a/b", "y")},
       "failed to stage supporting file \"a/b\" for remote skill s, version 1: mkdir {stage}/a: exists and is not a "
       "folder"},
      {"a folder where a file must go",
       {textFile("a/b", "x"), textFile("a", "y")},
       "failed to write supporting file \"a\" for remote skill s, version 1: open {stage}/a: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string stage = tmp.sub("s");
    Content content = simpleContent();
    content.files = c.files;
    auto st = stageSkillContent(stage, "s", 1, content);
    ASSERT_FALSE(st.has_value());
    std::string want = c.want;
    // Replaces the {stage} placeholder with the real stage path; 7 is the length of "{stage}".
    if (auto at = want.find("{stage}"); at != std::string::npos) want.replace(at, 7, stage);
    EXPECT_EQ(st.error().message(), want);
    // The stage folder is gone and nothing else was left in its parent.
    EXPECT_TRUE(entries(tmp.path()).empty());
  }
}

// The stage folder must be created fresh: an existing one is kept as it was, and the error carries
// the mkdir failure text.
TEST(StageSkillContent, AnExistingStageFolderIsNotReused) {
  TempDir tmp;
  std::string stage = tmp.sub("s");
  makeSkillFolder(stage, "someone else's");
  auto st = stageSkillContent(stage, "s", 4, simpleContent());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            fmt::format("failed to stage folder for remote skill s, version 4: mkdir {}: File exists", stage));
  EXPECT_EQ(test::readFile(stage + "/SKILL.md"), "someone else's");
}

// writeStageFiles replaces a link found at a file's path instead of writing through it, refuses a
// link where a folder must be, and checks relative paths itself.
TEST(WriteStageFiles, NeverWritesThroughALinkPlantedInTheStageFolder) {
  TempDir tmp;
  std::string outside = tmp.sub("outside"), stage = tmp.sub("stage");
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  test::writeFile(outside + "/target.txt", "precious");
  ASSERT_EQ(::mkdir(stage.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (stage + "/sub").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/target.txt").c_str(), (stage + "/SKILL.md").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/target.txt").c_str(), (stage + "/file.txt").c_str()), 0);

  // SKILL.md and file.txt are links to a file outside: replaced, the target untouched.
  auto ok = writeStageFiles(stage, "s", 1, "rendered", {textFile("file.txt", "new")});
  // Both links were replaced by regular files, and the file they pointed to is unchanged.
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_FALSE(isLink(stage + "/SKILL.md"));
  EXPECT_EQ(test::readFile(stage + "/SKILL.md"), "rendered");
  EXPECT_FALSE(isLink(stage + "/file.txt"));
  EXPECT_EQ(test::readFile(stage + "/file.txt"), "new");

  // A folder on the way is a link to a folder outside: refused.
  auto bad = writeStageFiles(stage, "s", 1, "rendered", {textFile("sub/x.txt", "escape")});
  // The link at sub is refused before anything is written into the folder it points to.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            fmt::format("failed to stage supporting file \"sub/x.txt\" for remote skill s, version 1: mkdir {}/sub: is "
                        "a symbolic link",
                        stage));
  EXPECT_EQ(test::readFile(outside + "/target.txt"), "precious");
  EXPECT_EQ(entries(outside), std::vector<std::string>{"target.txt"});

  // Unsafe paths are refused here too, whoever calls.
  for (const char* p : {"../x", "/abs", "a\\b", "."}) {
    auto r = writeStageFiles(stage, "s", 1, "rendered", {textFile(p, "escape")});
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(
        r.error().message(),
        fmt::format("supporting file {} for remote skill s, version 1 has an unsafe relative path", core::quote(p)));
  }
  // "../x" taken from the stage folder would land at tmp/x, which must not exist.
  EXPECT_FALSE(exists(tmp.sub("x")));
}

// createOne only renames into an empty name: an existing folder makes the rename fail with File
// exists and a link with Not a directory, and the old copy stays as it was.
TEST(Stager, CreateOneNeverReplacesOrFollowsWhatIsAlreadyThere) {
  struct Case {
    std::string name;
    std::function<void(const Folders&)> plant;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"a folder", [](const Folders& f) { makeSkillFolder(f.dest + "/s", "old"); }, "File exists"},
      {"a link to a folder outside",
       [](const Folders& f) {
         makeSkillFolder(f.root.sub("outside"), "old");
         ASSERT_EQ(::symlink(f.root.sub("outside").c_str(), (f.dest + "/s").c_str()), 0);
       },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    c.plant(f);
    FakeRegistry reg;
    reg.byId.emplace("x", simpleContent());
    SyncOutcome o = Stager{f.dest, f.temp, reg.fetcher()}.createOne({.id = "x", .remoteName = "s", .remoteVersion = 5});
    ASSERT_TRUE(o.err);
    // The error quotes the rename from the scratch folder to the skills folder with the system's
    // reason.
    EXPECT_EQ(o.err->message(), fmt::format("failed to move staged skill s, version 5 into place: rename {}/s {}/s: {}",
                                            f.temp, f.dest, c.reason));
    EXPECT_EQ(test::readFile(f.dest + "/s/SKILL.md"), "old");
    // Only the old SKILL.md inside, so nothing from the new copy was merged in.
    EXPECT_EQ(entries(f.dest + "/s"), std::vector<std::string>{"SKILL.md"});
  }
}

// Creates run concurrently through boundedFanOut; one missing id fails on its own, and two specs
// racing for one folder name leave exactly one winner.
TEST(Stager, OneFailingCreateAmongSeveralLeavesTheOthersIntact) {
  Folders f;
  FakeRegistry reg;
  std::vector<SyncSpec> specs;
  for (int i = 0; i < 7; ++i) {
    std::string id = fmt::format("id-{}", i);
    // id-3 is left out of the map, so its request fails.
    if (i != 3) reg.byId.emplace(id, simpleContent());
    specs.push_back({.id = id, .remoteName = fmt::format("skill-{}", i), .remoteVersion = i});
  }
  // Two specs with one remote name: at most one of them gets the folder.
  specs.push_back({.id = "id-0", .remoteName = "skill-0", .remoteVersion = 0});
  Stager st{f.dest, f.temp, reg.fetcher()};
  auto outcomes = boundedFanOut(specs, [&st](const SyncSpec& s) { return st.createOne(s); });
  ASSERT_EQ(outcomes.size(), specs.size());
  for (int i = 0; i < 7; ++i) {
    if (i == 3) {
      ASSERT_TRUE(outcomes[i].err);
      EXPECT_EQ(outcomes[i].err->message(),
                "failed to retrieve contents for remote skill skill-3, version 3: no such skill");
      EXPECT_FALSE(exists(f.dest + "/skill-3"));
    } else if (i != 0) {
      EXPECT_FALSE(outcomes[i].err) << i;
      EXPECT_EQ(outcomes[i].meta.name, specs[i].remoteName);
      EXPECT_TRUE(exists(f.dest + "/" + specs[i].remoteName + "/SKILL.md")) << i;
    }
  }
  // Each successful twin adds 1 to the sum; 1 means one won and the other failed.
  EXPECT_EQ(!outcomes[0].err + !outcomes[7].err, 1) << "exactly one of the twins wins";
  EXPECT_TRUE(exists(f.dest + "/skill-0/SKILL.md"));
}

// commitStaged skips outcomes that failed or did not change, tries every changed one even after a
// failure, and joins the errors with newlines in outcome order.
TEST(Stager, CommitStagedTriesEveryOutcomeAndJoinsFailures) {
  Folders f;
  makeSkillFolder(f.temp + "/a", "a");
  makeSkillFolder(f.temp + "/c", "c");
  makeSkillFolder(f.dest + "/c", "blocking");  // the commit must not replace it
  Stager st{f.dest, f.temp, nullptr};
  std::vector<SyncOutcome> outcomes = {
      {std::nullopt, {.id = "1", .name = "missing", .version = 1}, true},
      {std::nullopt, {.id = "2", .name = "a", .version = 2}, true},
      {core::Error("failed"), {}, false},
      {std::nullopt, {.id = "4", .name = "unchanged", .version = 4}, false},
      {std::nullopt, {.id = "5", .name = "c", .version = 5}, true},
  };
  auto r = st.commitStaged(outcomes);
  // Outcomes 1 and 5 fail while outcome 2 still lands, so one failure does not stop the rest.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            fmt::format("failed to move staged skill missing, version 1 into place: rename {0}/missing {1}/missing: No "
                        "such file or directory\n"
                        "failed to move staged skill c, version 5 into place: rename {0}/c {1}/c: File exists",
                        f.temp, f.dest));
  EXPECT_EQ(test::readFile(f.dest + "/a/SKILL.md"), "a");
  EXPECT_EQ(test::readFile(f.dest + "/c/SKILL.md"), "blocking");
  // An empty list commits nothing and succeeds.
  EXPECT_TRUE(st.commitStaged({}).has_value());
}

// deleteMany removes each listed entry of whatever kind, but only when its name is a single entry
// of the skills folder; a missing entry and names such as .., ../outside, empty or . cause no
// error.
TEST(Stager, DeleteManyRemovesOnlyInsideTheSkillsFolder) {
  Folders f;
  std::string outside = f.root.sub("outside");
  makeSkillFolder(outside, "precious");
  makeSkillFolder(f.dest + "/plain", "x");
  makeSkillFolder(f.dest + "/holds-link", "x");
  // This link inside a removed folder goes with the folder, and its target outside stays.
  ASSERT_EQ(::symlink(outside.c_str(), (f.dest + "/holds-link/out").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (f.dest + "/is-link").c_str()), 0);
  test::writeFile(f.dest + "/a-file", "x");

  Stager st{f.dest, f.temp, nullptr};
  auto r = st.deleteMany({
      {.id = "1", .localName = "plain"},
      {.id = "2", .localName = "holds-link"},
      {.id = "3", .localName = "is-link"},
      {.id = "4", .localName = "a-file"},
      {.id = "5", .localName = "already-gone"},
      // Names no listing could have produced (a hand-edited manifest) never
      // lead outside the folder.
      {.id = "6", .localName = ".."},
      {.id = "7", .localName = "../outside"},
      {.id = "8", .localName = ""},
      {.id = "9", .localName = "."},
  });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(entries(f.dest), std::vector<std::string>{".velmor-registry-sync-1"});
  EXPECT_EQ(test::readFile(outside + "/SKILL.md"), "precious");
  // The skills folder itself survives the "" and "." names.
  EXPECT_TRUE(exists(f.root.sub("skills")));
}

// Acts as the user nobody (effective ids) for the scope; the saved ids stay
// root's, so the end of the scope switches back.
class ActingAsNobody {
 public:
  // Group first: once the effective uid is no longer root, setegid would be refused. ok_ is false
  // if either call fails.
  ActingAsNobody() { ok_ = ::setegid(65534) == 0 && ::seteuid(65534) == 0; }
  // Reverse order: the uid must be root again before the gid can be set back.
  ~ActingAsNobody() {
    (void)::seteuid(0);
    (void)::setegid(0);
  }
  // Not copyable, since a copy's destructor would switch back early.
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Run as root, then acting as nobody in a sticky folder (01777): nobody may rename only entries it
// owns, so the two root-owned folders fail while the one it owns is removed.
TEST(Stager, DeleteManyJoinsFailuresInSpecOrder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Folders f;
  // A sticky skills folder, and a removal run by nobody: the entries of root
  // cannot be renamed away: they stay, the error names each, the other
  // entries still go.
  makeSkillFolder(f.dest + "/ok", "x");
  makeSkillFolder(f.dest + "/b-root", "x");
  makeSkillFolder(f.dest + "/a-root", "x");
  // Makes the root searchable by others, so the effective user nobody can reach dest.
  ASSERT_EQ(::chmod(f.root.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(f.dest.c_str(), 01777), 0);
  ASSERT_EQ(::chown((f.dest + "/ok").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((f.dest + "/ok/SKILL.md").c_str(), 65534, 65534), 0);
  Stager st{f.dest, f.temp, nullptr};
  core::Status r;
  {
    ActingAsNobody nobody;
    ASSERT_TRUE(nobody.ok());
    r = st.deleteMany(
        {{.id = "1", .localName = "b-root"}, {.id = "2", .localName = "ok"}, {.id = "3", .localName = "a-root"}});
  }
  ASSERT_FALSE(r.has_value());
  // One error per line in spec order: b-root before a-root, not sorted by name.
  auto lines = core::split(r.error().message(), "\n");
  ASSERT_EQ(lines.size(), 2u) << r.error().message();
  for (size_t i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "b-root" : "a-root";
    // Removal first renames the entry to a .trash- name in the same folder; that failed rename is
    // what each line reports.
    EXPECT_TRUE(lines[i].starts_with(fmt::format("rename {}/{} {}/.trash-{}-", f.dest, name, f.dest, name)))
        << lines[i];
    EXPECT_TRUE(lines[i].ends_with(": Operation not permitted")) << lines[i];
    EXPECT_TRUE(exists(f.dest + "/" + name + "/SKILL.md"));
  }
  EXPECT_FALSE(exists(f.dest + "/ok"));
}

// removalName builds ".trash-<name>-<nanos>" and shortens the name so the whole fits in 255 bytes.
TEST(RemovalName, FitsTheFileSystemsNameLimitAndStaysOneOfOurLeftovers) {
  const int64_t nanos = 1765900000123456789;
  EXPECT_EQ(removalName("skill", nanos), ".trash-skill-1765900000123456789");
  // 7 + 228 + 1 + 19 bytes: the longest name that is not cut.
  EXPECT_EQ(removalName(std::string(228, 'a'), nanos), ".trash-" + std::string(228, 'a') + "-1765900000123456789");
  // One more byte of name would make 7 + 229 + 1 + 19 = 256, over the limit, so the name is cut
  // back to 228 bytes.
  EXPECT_EQ(removalName(std::string(229, 'a'), nanos), ".trash-" + std::string(228, 'a') + "-1765900000123456789");
  // A one-digit number leaves 255 - 7 - 1 - 1 = 246 bytes for the name.
  EXPECT_EQ(removalName(std::string(255, 'a'), 7), ".trash-" + std::string(246, 'a') + "-7");
  // Cut at the start of a character, never inside one: "é" is two bytes,
  // and the 229th byte of the name would be the second half of one.
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "\xc3\xa9";
  const std::string cut = removalName("x" + accents, nanos);
  // The leading x plus 226 bytes of accents makes 227, one below the 228 allowed, because a cut at
  // 228 would split a two-byte character.
  EXPECT_EQ(cut, ".trash-x" + accents.substr(0, 226) + "-1765900000123456789");
  for (const std::string& name :
       {std::string("skill"), std::string(255, 'a'), "x" + accents, accents, std::string("\xe2\x82\xac") + accents}) {
    const std::string made = removalName(name, nanos);
    EXPECT_LE(made.size(), 255u) << name;
    // Every result, cut or not, is still recognised by isOwnLeftover and is valid UTF-8.
    EXPECT_TRUE(isOwnLeftover(made)) << made;
    EXPECT_TRUE(core::isValidUtf8(made)) << made;
  }
}

// atomicRemoveAll handles entries whose names already fill the 255-byte limit, and trees 1000
// folders deep.
TEST(AtomicRemoveAll, RemovesEntriesWhoseNamesFillTheNameLimitAndTreesOfAnyDepth) {
  TempDir tmp;
  const std::string dest = tmp.sub("dest");
  ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
  std::string accents;
  // The letter c plus 127 two-byte characters makes 255 bytes.
  for (int i = 0; i < 127; ++i) accents += "\xc3\xa9";
  for (const std::string& name : {std::string(255, 'a'), std::string(240, 'b'), "c" + accents}) {
    makeSkillFolder(dest + "/" + name, "x");
    EXPECT_TRUE(atomicRemoveAll(dest + "/" + name).has_value()) << name;
  }
  // 1000 levels: past what the removal took before.
  ASSERT_EQ(::mkdir((dest + "/deep").c_str(), 0755), 0);
  // The chain is built with mkdirat and openat relative to the last folder, so no path string
  // grows with the depth.
  int fd = ::open((dest + "/deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    const int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(sub, 0) << i;
    fd = sub;
  }
  ::close(::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ::close(fd);
  EXPECT_TRUE(atomicRemoveAll(dest + "/deep").has_value());
  EXPECT_TRUE(entries(dest).empty());
}

TEST(AtomicRemoveAll, RemovesTreesAndLinksButNeverLinkTargets) {
  TempDir tmp;
  std::string outside = tmp.sub("outside"), dest = tmp.sub("dest");
  makeSkillFolder(outside, "precious");
  ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
  makeSkillFolder(dest + "/tree", "x");
  ASSERT_EQ(::mkdir((dest + "/tree/deep").c_str(), 0755), 0);
  test::writeFile(dest + "/tree/deep/file", "x");
  ::chmod((dest + "/tree/deep/file").c_str(), 0444);
  ASSERT_EQ(::symlink(outside.c_str(), (dest + "/tree/deep/link-dir").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/SKILL.md").c_str(), (dest + "/tree/link-file").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (dest + "/top-link").c_str()), 0);

  // The links inside the tree and at the top are removed as links; the outside folder and its file
  // stay.
  EXPECT_TRUE(atomicRemoveAll(dest + "/tree").has_value());
  EXPECT_TRUE(atomicRemoveAll(dest + "/top-link").has_value());
  // A missing path counts as removed.
  EXPECT_TRUE(atomicRemoveAll(dest + "/missing").has_value());
  EXPECT_TRUE(entries(dest).empty());
  EXPECT_EQ(entries(outside), std::vector<std::string>{"SKILL.md"});
  EXPECT_EQ(test::readFile(outside + "/SKILL.md"), "precious");

  // Paths ending in .. or ., and the root itself, are refused and nothing is touched.
  for (const std::string& p : {dest + "/..", dest + "/.", std::string("/")}) {
    auto r = atomicRemoveAll(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().message(),
              fmt::format("refusing to remove {}: not a single entry of a folder", core::quote(p)));
  }
  EXPECT_TRUE(exists(dest));
}

// decodeBase64 accepts the standard alphabet with padding required, skips CR and LF, and reports
// the index of the first bad byte.
TEST(DecodeBase64, StandardAlphabetPaddedLineBreaksIgnored) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // nullopt: error
    std::string err = "";
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"aGVsbG8=", "hello"},
           {"aGVs\r\nbG8h",
            "hell"
            "o!"},
           {"aGVsbG8gd29ybGQ=\n", "hello world"},
           {"+/+/", "\xfb\xff\xbf"},
           {"YQ==", "a"},
           {"YQ", std::nullopt, "illegal base64 data at input byte 0"},
           {"YQ=", std::nullopt, "illegal base64 data at input byte 3"},
           {"Y===", std::nullopt, "illegal base64 data at input byte 1"},
           {"YQ=a", std::nullopt, "illegal base64 data at input byte 3"},
           {"YQ==YQ==", std::nullopt, "illegal base64 data at input byte 4"},
           {"-_-_", std::nullopt, "illegal base64 data at input byte 0"},
           {"aGVs bG8=", std::nullopt, "illegal base64 data at input byte 4"},
       }) {
    // Line breaks are skipped but spaces are not: "aGVs bG8=" fails at byte 4, the space; "-_-_"
    // fails because the URL-safe alphabet is not accepted.
    auto r = decodeBase64(c.in);
    if (c.out) {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, *c.out) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().message(), c.err) << c.in;
    }
  }
}

using CreateRunner = std::function<std::vector<SyncOutcome>(const std::vector<SyncSpec>&, const Stager&)>;

// Runs a fan-out strategy against a local dev registry over HTTP, then checks the registry's own
// counts: at most five and at least two concurrent content requests, and exactly one request per
// skill.
void checkTwelveCreates(const CreateRunner& run) {
  TempDir fixtures;
  std::vector<SyncSpec> specs;
  for (int i = 0; i < 12; ++i) {
    test::SkillFixture s;
    s.id = fmt::format("skill-id-{:02d}", i);
    s.name = fmt::format("skill-{:02d}", i);
    s.version = 100 + i;
    s.description = fmt::format("Skill number {}.", i);
    s.body = fmt::format("# Skill {}\n", i);
    // The bool marks run.sh executable, which is checked below as mode 0755.
    s.files = {{"scripts/run.sh", "#!/bin/sh\necho " + std::to_string(i) + "\n", true},
               {"data.bin", std::string("\x00\xff", 2) + std::to_string(i), false}};
    test::writeSkillFixture(fixtures.path(), s);
    // Listed in reverse order of the fixtures, so order comes from the list only.
    specs.insert(specs.begin(), SyncSpec{.id = s.id, .remoteName = s.name, .remoteVersion = s.version});
  }
  // Content answers get a latency setting of 80, so concurrent requests overlap enough for the
  // check of at least two to see them.
  test::DevRegistry reg(fixtures.path(), {{"latency_ms", {{"content", 80}}}}, "static-token");
  Folders f;
  auto client = makeClient(reg.url() + "/gateway", "static-token", net::SharedClient::instance());
  ASSERT_TRUE(client.has_value()) << client.error().message();
  // The fetcher captures client by reference; client must outlive st, as it does within this
  // function.
  Stager st{f.dest, f.temp, [&client](const std::string& id) { return client->getSkillContent(id); }};

  auto outcomes = run(specs, st);

  auto stats = reg.stats();
  ::testing::Test::RecordProperty("max_concurrent_content", stats["max_concurrent_content"].get<int>());
  EXPECT_LE(stats["max_concurrent_content"].get<int>(), 5) << stats.dump();
  EXPECT_GE(stats["max_concurrent_content"].get<int>(), 2) << stats.dump();
  EXPECT_EQ(stats["requests"]["content"], 12) << stats.dump();
  ASSERT_EQ(outcomes.size(), specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    SCOPED_TRACE(specs[i].remoteName);
    ASSERT_FALSE(outcomes[i].err) << outcomes[i].err->message();
    EXPECT_EQ(outcomes[i].meta,
              (Metadata{.id = specs[i].id, .name = specs[i].remoteName, .version = specs[i].remoteVersion}));
    EXPECT_EQ(stats["content_by_id"][specs[i].id], 1);
    std::string dir = f.dest + "/" + specs[i].remoteName;
    EXPECT_TRUE(test::readFile(dir + "/SKILL.md").starts_with("---\nname: " + specs[i].remoteName + "\n"));
    EXPECT_EQ(modeOf(dir + "/scripts/run.sh", 0777), 0755);
    // Only the first two bytes are fixed; the rest is the skill's number.
    EXPECT_EQ(test::readFile(dir + "/data.bin").substr(0, 2), std::string("\x00\xff", 2));
  }
  // Every staged folder was moved out of the scratch folder.
  EXPECT_TRUE(entries(f.temp).empty());
}

// boundedFanOut with createOne: fetching and writing both happen inside each job.
TEST(FanOutAgainstDevRegistry, TwelveCreatesKeepFiveRequestsInFlightAtMostAndOutcomesInOrder) {
  checkTwelveCreates([](const std::vector<SyncSpec>& specs, const Stager& st) {
    return boundedFanOut(specs, [&st](const SyncSpec& s) { return st.createOne(s); });
  });
}

// pipelinedFanOut splits the same work into fetchForCreate on worker threads and writeCreated on
// the calling thread.
TEST(FanOutAgainstDevRegistry, PipelinedTwelveCreatesKeepFiveRequestsInFlightAtMostAndOutcomesInOrder) {
  checkTwelveCreates([](const std::vector<SyncSpec>& specs, const Stager& st) {
    return pipelinedFanOut(
        specs, [&st](const SyncSpec& s) { return st.fetchForCreate(s); },
        [&st](const SyncSpec& s, const Content& c) { return st.writeCreated(s, c); });
  });
}

}  // namespace
}  // namespace vr::skills
