// Rendering one typical SKILL.md: a 4 KB Markdown body that carries its own
// front-matter block, and a `frontmatter` object, ten front-matter keys in all
// (known fields, nested metadata, a tool list and leftovers).
#include <benchmark/benchmark.h>

#include <string>

#include "skills/render.hpp"

namespace {

// The body opens with its own front-matter block, while `frontmatter` carries model, context,
// disallowedTools, step10 and step2, so each render has to read both sources.
vr::skills::Content typicalSkill() {
  vr::skills::Content c;
  c.description = "Review pull requests against the team's checklist and summarise the findings.";
  std::string body =
      "---\n"
      "argumentHint: \"[pr-number]\"\n"
      "license: Apache-2.0\n"
      "metadata:\n"
      "  owner: platform-team\n"
      "  review-cycle-days: 90\n"
      "x-category: review\n"
      "---\n\n"
      "# Pull request review\n\n";
  // The whole paragraph is appended until the body reaches 4096 bytes, so the final size passes
  // 4096 by less than one paragraph.
  const std::string paragraph =
      "Read the diff file by file. For every change, check naming, error handling, tests and the "
      "documentation that the change touches; note each finding with the file and line it concerns.\n\n";
  while (body.size() < 4096) body += paragraph;
  c.body = body;
  c.frontmatter = {{"model", "sonnet"},
                   {"context", "fork"},
                   {"disallowedTools", {"Write", "Edit"}},
                   {"step10", "summarise"},
                   {"step2", "collect"}};
  c.allowedTools = std::vector<std::string>{"Read", "Grep", "Bash(git diff:*)"};
  c.userInvocable = true;
  return c;
}

void BM_RenderTypicalSkill(benchmark::State& state) {
  // The fixture is built once, outside the timed loop, so only renderSkillMarkdown is measured.
  const vr::skills::Content c = typicalSkill();
  // Holds the size of the last rendered file; it stays 0 if the first iteration fails.
  size_t bytes = 0;
  for (auto _ : state) {
    auto md = vr::skills::renderSkillMarkdown("pr-review", c);
    // A failed render ends the run with its message; the break is needed because SkipWithError
    // does not leave the loop by itself.
    if (!md) {
      state.SkipWithError(md.error().message().c_str());
      break;
    }
    bytes = md->size();
    // DoNotOptimize keeps the rendered result from being optimised away.
    benchmark::DoNotOptimize(md);
  }
  // The output size is reported once, as a counter next to the timing.
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderTypicalSkill)->Unit(benchmark::kMicrosecond);

// Where the time goes: splitting and reading the body's own block, and
// writing a front matter of the same size.
void BM_SplitBodyBlock(benchmark::State& state) {
  const vr::skills::Content c = typicalSkill();
  // Times only the split of the body's own block, on the same body the full render uses.
  for (auto _ : state) benchmark::DoNotOptimize(vr::skills::splitFrontmatter(c.body));
}
BENCHMARK(BM_SplitBodyBlock)->Unit(benchmark::kMicrosecond);

void BM_WriteFrontMatter(benchmark::State& state) {
  // ordered_json keeps the keys in the order listed here, in their hyphenated spelling, so each
  // iteration writes the same thirteen top-level keys in the same order.
  const nlohmann::ordered_json fm = {
      {"name", "pr-review"},
      {"description", "Review pull requests against the team's checklist and summarise the findings."},
      {"allowed-tools", "Read Grep Bash(git diff:*)"},
      {"license", "Apache-2.0"},
      {"argument-hint", "[pr-number]"},
      {"user-invocable", true},
      {"model", "sonnet"},
      {"context", "fork"},
      {"metadata", {{"owner", "platform-team"}, {"review-cycle-days", 90}}},
      {"disallowed-tools", {"Write", "Edit"}},
      {"step2", "collect"},
      {"step10", "summarise"},
      {"x-category", "review"}};
  for (auto _ : state) benchmark::DoNotOptimize(vr::skills::marshalFlowArrays(fm));
}
BENCHMARK(BM_WriteFrontMatter)->Unit(benchmark::kMicrosecond);

}  // namespace
