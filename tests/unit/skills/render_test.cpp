/*
 * Tests for renderSkillMarkdown, which turns a skill name and a Content record (description, body,
 * allowed-tools list, two flags, a JSON frontmatter object) into SKILL.md text: a YAML
 * front-matter block between fences, a blank line, then the body. The body may carry its own
 * fenced block, which is merged with the object. Rendered text is checked either exactly or by
 * reading it back through readBack, which splits at the fences and parses the YAML into ordered
 * JSON so that key order stays testable. The later tests call the lower-level helpers directly:
 * fence search, block splitting, allowed-tools resolution, the key tables and sequence styling.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "skills/render.hpp"
#include "yaml/node.hpp"

namespace vr::skills {
namespace {

using Json = nlohmann::ordered_json;

// The default description is non-empty, because rendering fails when neither Content's description
// nor the body block gives a non-blank one.
Content content(std::string body, std::string description = "Does things.") {
  Content c;
  c.description = std::move(description);
  c.body = std::move(body);
  return c;
}

// On failure the error becomes a test failure and an empty string is returned, so the caller keeps
// running; readBack then reports the missing opening fence.
std::string render(const Content& c, std::string_view name = "my-skill") {
  auto r = renderSkillMarkdown(name, c);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? *r : std::string();
}

// On unexpected success the rendered text is printed and an empty message is returned, so any
// starts_with check on it also fails.
std::string renderError(const Content& c) {
  auto r = renderSkillMarkdown("my-skill", c);
  EXPECT_FALSE(r.has_value()) << *r;
  return r ? std::string() : r.error().message();
}

// The front matter of a rendered SKILL.md read back as data, and the body.
struct Rendered {
  // Ordered JSON keeps keys in the order the YAML wrote them, which is what the key-order tests
  // compare.
  Json frontmatter;
  // The raw text between the fences, ending in its last line feed; tests search it for quoting and
  // flow-style details that the parsed values hide.
  std::string yamlText;
  std::string body;
};

// Expects "---\n" + yaml + "---\n\n" + body. For "---\nname: x\n---\n\nB" the search finds the
// line feed at 11, so yamlText is substr(4, 8) = "name: x\n" and body is substr(17) = "B".
Rendered readBack(const std::string& md) {
  Rendered out;
  EXPECT_TRUE(md.starts_with("---\n")) << md;
  auto end = md.find("\n---\n\n", 3);
  EXPECT_NE(end, std::string::npos) << md;
  if (end == std::string::npos) return out;
  out.yamlText = md.substr(4, end + 1 - 4);
  out.body = md.substr(end + 6);
  auto doc = yaml::parse(out.yamlText);
  EXPECT_TRUE(doc.has_value()) << out.yamlText;
  // The parsed document's first child is the front-matter mapping; an empty document leaves
  // frontmatter as null.
  if (!doc || doc->children.empty()) return out;
  auto j = yaml::toJson(doc->children.front());
  EXPECT_TRUE(j.has_value());
  if (j) out.frontmatter = *j;
  return out;
}

// items() on ordered_json walks keys in insertion order, so this gives the rendered order.
std::vector<std::string> keysOf(const Json& obj) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  return keys;
}

// The description is trimmed, the camelCase object key argumentHint is written as argument-hint,
// and its value is quoted because a bare leading "[" would read back as a sequence.
TEST(RenderSkillMarkdown, TypicalSkillExactText) {
  Content c = content("# Review\n\nSteps.\n", "  Reviews pull requests.\n");
  c.allowedTools = std::vector<std::string>{"Read", "Grep"};
  c.userInvocable = true;
  c.disableModelInvocation = true;
  c.frontmatter = Json{{"license", "MIT"}, {"argumentHint", "[pr-number]"}, {"model", "sonnet"}};
  EXPECT_EQ(render(c, "pr-review"),
            "---\n"
            "name: pr-review\n"
            "description: Reviews pull requests.\n"
            "allowed-tools: Read Grep\n"
            "license: MIT\n"
            "argument-hint: '[pr-number]'\n"
            "disable-model-invocation: true\n"
            "user-invocable: true\n"
            "model: sonnet\n"
            "---\n"
            "\n"
            "# Review\n\nSteps.\n");
}

// Known keys come first in table order; the leftovers (alpha, disallowed-tools, step2, step10)
// follow in natural order, where digit runs compare as numbers, so step2 precedes step10.
TEST(RenderSkillMarkdown, KnownFieldsInTableOrderThenLeftoversInNaturalOrder) {
  Content c = content(
      "---\n"
      "step10: ten\n"
      "metadata:\n"
      "  version2: b\n"
      "  version10: c\n"
      "  author: a\n"
      "agent: reviewer\n"
      "alpha: [1, two]\n"
      "context: fork\n"
      "---\n"
      "Body\n");
  c.frontmatter = Json{{"step2", "two"},
                       {"compatibility", "claude-code"},
                       {"hooks", {{"PreToolUse", Json::array({Json{{"matcher", "Bash"}}})}}},
                       {"disallowedTools", Json::array({"Write", "Edit"})}};
  // user-invocable is written even when false.
  c.userInvocable = false;
  Rendered r = readBack(render(c));
  EXPECT_EQ(keysOf(r.frontmatter),
            (std::vector<std::string>{"name", "description", "compatibility", "user-invocable", "context", "agent",
                                      "hooks", "metadata", "alpha", "disallowed-tools", "step2", "step10"}));
  EXPECT_EQ(r.frontmatter["user-invocable"], false);
  // Keys inside a nested mapping get the same natural ordering.
  EXPECT_EQ(keysOf(r.frontmatter["metadata"]), (std::vector<std::string>{"author", "version2", "version10"}));
  EXPECT_EQ(r.frontmatter["disallowed-tools"], Json::array({"Write", "Edit"}));
  EXPECT_EQ(r.frontmatter["alpha"], Json::array({1, "two"}));
  EXPECT_EQ(r.frontmatter["hooks"], Json({{"PreToolUse", Json::array({Json{{"matcher", "Bash"}}})}}));
  EXPECT_EQ(r.body, "Body\n");
  // Sequences in flow style, nested mappings indented by four spaces.
  EXPECT_NE(r.yamlText.find("disallowed-tools: [Write, Edit]\n"), std::string::npos) << r.yamlText;
  EXPECT_NE(r.yamlText.find("metadata:\n    author: a\n    version2: b\n    version10: c\n"), std::string::npos)
      << r.yamlText;
  EXPECT_NE(r.yamlText.find("PreToolUse: [{matcher: Bash}]"), std::string::npos) << r.yamlText;
}

// Copies of name, description and the two flags in the block or the object are dropped, not kept
// as leftovers. disable-model-invocation is absent because its Content flag is false.
TEST(RenderSkillMarkdown, NameDescriptionAndFlagsComeOnlyFromTheirSources) {
  Content c = content(
      "---\nname: block-name\ndescription: from block\nuser-invocable: true\n"
      "disable-model-invocation: true\n---\nBody");
  c.frontmatter = Json{{"name", "object-name"}, {"userInvocable", true}, {"disableModelInvocation", true}};
  c.userInvocable = false;
  c.disableModelInvocation = false;
  Rendered r = readBack(render(c, "listed-name"));
  EXPECT_EQ(r.frontmatter, Json({{"name", "listed-name"}, {"description", "Does things."}, {"user-invocable", false}}));
}

// A whitespace-only Content description falls back to the block's description, trimmed of its
// padding.
TEST(RenderSkillMarkdown, DescriptionFallsBackToTheBodyBlockOnly) {
  Content fromBlock = content("---\ndescription: \"  From the block.  \"\n---\nBody", " \t\n");
  EXPECT_EQ(readBack(render(fromBlock)).frontmatter["description"], "From the block.");

  const std::string want =
      "resolved description is empty in both content.Description and the body's own inline frontmatter";
  // The object's description is never a fallback, and a non-string or blank block description
  // counts as empty.
  Content objectOnly = content("Body", "   ");
  objectOnly.frontmatter = Json{{"description", "in the object"}};
  EXPECT_EQ(renderError(objectOnly), want);
  EXPECT_EQ(renderError(content("---\ndescription: 42\n---\nBody", "")), want);
  EXPECT_EQ(renderError(content("---\ndescription: \"   \"\n---\nBody", "")), want);
}

TEST(RenderSkillMarkdown, MergeRules) {
  Content c = content("---\nmodel: from-block\nlicense: Apache-2.0\ncontext: block\nkeep: block\n---\nBody");
  // The object's value wins for the same key. Its null leaves the block's value in place, and a
  // wrong-typed known value (context: 7) is dropped together with the block's value it replaced.
  c.frontmatter = Json{{"model", "from-object"},  // the object wins
                       {"license", nullptr},      // a null removes nothing
                       {"context", 7},            // wrong type: neither known nor leftover
                       {"agent", Json::array({"x"})},
                       {"hooks", "not a mapping"},
                       {"metadata", Json::object()},
                       {"empty", ""},
                       {"gone", nullptr}};
  // Wrong-typed agent, hooks and metadata vanish, an empty string survives as a leftover, and a
  // null leftover is omitted.
  Rendered r = readBack(render(c));
  EXPECT_EQ(r.frontmatter, Json({{"name", "my-skill"},
                                 {"description", "Does things."},
                                 {"license", "Apache-2.0"},
                                 {"user-invocable", false},
                                 {"model", "from-object"},
                                 {"empty", ""},
                                 {"keep", "block"}}));
  Content numberLicense = content("Body");
  numberLicense.frontmatter = Json{{"license", 42}};
  // A numeric license has the wrong type for that known key, so no license is written.
  EXPECT_FALSE(readBack(render(numberLicense)).frontmatter.contains("license"));
}

TEST(RenderSkillMarkdown, AllowedTools) {
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> fromContent;
    std::string block;
    Json object;
    // nullopt means the key must be absent from the read-back front matter.
    std::optional<std::string> want;  // nullopt: key absent
  };
  std::vector<Case> cases = {
      {"content list wins", std::vector<std::string>{"Read", "Grep"}, "allowed-tools: [Bash]\n", Json::object(),
       "Read Grep"},
      {"empty content list suppresses the key", std::vector<std::string>{}, "allowed-tools: [Bash]\n",
       Json{{"allowedTools", "Bash"}}, std::nullopt},
      {"block list, non-strings skipped", std::nullopt, "allowed-tools: [Read, Grep, 5]\n", Json::object(),
       "Read Grep"},
      {"camelCase in the object", std::nullopt, "", Json{{"allowedTools", Json::array({"Bash(git:*)", "Edit"})}},
       "Bash(git:*) Edit"},
      {"string kept as is", std::nullopt, "allowedTools: Read  Write\n", Json::object(), "Read  Write"},
      {"a mapping gives nothing", std::nullopt, "allowed-tools: {a: b}\n", Json::object(), std::nullopt},
      {"absent everywhere", std::nullopt, "", Json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty block string yields a body with no fence at all.
    Content ct = content(c.block.empty() ? "Body" : "---\n" + c.block + "---\nBody");
    ct.allowedTools = c.fromContent;
    ct.frontmatter = c.object;
    Json fm = readBack(render(ct)).frontmatter;
    if (c.want) {
      EXPECT_EQ(fm["allowed-tools"], *c.want);
    } else {
      EXPECT_FALSE(fm.contains("allowed-tools"));
    }
    // Whatever its source, allowed-tools never lands among the leftovers in another spelling.
    EXPECT_FALSE(fm.contains("allowedTools"));
  }
}

// Without a block the body is copied unchanged; with one, the fences and the blank lines after the
// closing fence are dropped.
TEST(RenderSkillMarkdown, BodyTextIsKeptByteForByte) {
  struct Case {
    std::string name, body, want;
  };
  std::string longLine(5000, 'x');
  std::vector<Case> cases = {
      {"no block, leading blank lines kept", "\n\n# Title\n", "\n\n# Title\n"},
      {"four dashes are no fence", "----\nname: x\n----\n", "----\nname: x\n----\n"},
      {"three dashes and text are no fence", "--- title\nx: y\n---\n", "--- title\nx: y\n---\n"},
      {"blank lines before a block", "\n \t\n---\nkeep: 1\n---\n\n\n  indented\n", "  indented\n"},
      {"CRLF fences, body keeps CR", "---\r\nkeep: 1\r\n---\r\n\r\nLine one\r\nLine two", "Line one\r\nLine two"},
      {"closing fence at the end", "---\nkeep: 1\n---", ""},
      {"a later --- is body text", "---\nkeep: 1\n---\nA\n---\nB\n", "A\n---\nB\n"},
      {"unicode and long lines", "Ünïcödé — 日本語 🚀\n" + longLine, "Ünïcödé — 日本語 🚀\n" + longLine},
      {"no final line break added", "text", "text"},
      {"empty body", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string md = render(content(c.body));
    Rendered r = readBack(md);
    EXPECT_EQ(r.body, c.want);
  }
}

// A closing fence must be exactly "---" at line end, so a trailing space or a fourth dash leaves
// the block unclosed.
TEST(RenderSkillMarkdown, BodyBlockErrors) {
  struct Case {
    std::string body, want;
  };
  const std::string noFence = "body starts with '---' but has no closing frontmatter fence";
  const std::string notMapping = "body frontmatter block did not parse to a YAML mapping";
  const std::string invalid = "body frontmatter block is not valid YAML: ";
  // Each case maps to one of the three messages: no closing fence, a block with no mapping (empty,
  // null or comment-only), or invalid YAML such as a sequence, a bare scalar, an unclosed flow or
  // a duplicate key.
  for (const Case& c : std::vector<Case>{
           {"---", noFence},
           {"\n\n---\n", noFence},
           {"---\nkey: v\n--- \nbody", noFence},
           {"---\r\nkey: v\r\n----\r\n", noFence},
           {"---\n---", notMapping},
           {"---\n---\nBody", notMapping},
           {"---\nnull\n---\n", notMapping},
           {"---\n# only a comment\n---\n", notMapping},
           {"---\n- a\n- b\n---\n", invalid},
           {"---\njust text\n---\n", invalid},
           {"---\nkey: [unclosed\n---\n", invalid},
           {"---\nkey: 1\nkey: 2\n---\n", invalid},
       }) {
    std::string got = renderError(content(c.body));
    // Parse errors must carry detail after the fixed prefix, hence the length check.
    EXPECT_TRUE(got.starts_with(c.want) && (c.want != invalid || got.size() > c.want.size()))
        << "body: " << c.body << "\ngot: " << got;
  }
  // An empty mapping is a block all the same.
  EXPECT_EQ(readBack(render(content("---\n{}\n---\nBody"))).body, "Body");
}

TEST(RenderSkillMarkdown, WriterFailuresNameThePartThatFailed) {
  // Text that is not UTF-8 in a record field, and a leftover nested deeper
  // than the writer goes: each error names its part, nothing is written.
  Content badRecord = content("Body", "bad \xff description");
  // The 0xFF byte is not valid UTF-8, so writing the record part fails and the message names it.
  EXPECT_TRUE(renderError(badRecord).starts_with("failed to marshal SKILL.md frontmatter for my-skill: cannot write"));

  Json deep = "leaf";
  // 600 levels of nesting exceed the writer's depth limit; the 20 levels further down do not.
  for (int i = 0; i < 600; ++i) deep = Json::object({{"k", std::move(deep)}});
  Content badLeftover = content("Body");
  badLeftover.frontmatter = {{"model", "m"}, {"x-deep", deep}};
  EXPECT_TRUE(renderError(badLeftover)
                  .starts_with("failed to marshal leftover SKILL.md frontmatter fields for my-skill: nesting deeper"))
      << renderError(badLeftover);

  // The same leftover within the limit is written, behind the record.
  Json fine = "leaf";
  for (int i = 0; i < 20; ++i) fine = Json::object({{"k", std::move(fine)}});
  Content ok = content("Body");
  // x-deep is inserted before model yet is written after it, because known record keys always
  // precede leftovers.
  ok.frontmatter = {{"x-deep", fine}, {"model", "m"}};
  EXPECT_EQ(keysOf(readBack(render(ok)).frontmatter),
            (std::vector<std::string>{"name", "description", "user-invocable", "model", "x-deep"}));
}

// a holds ten scalars, and each of b through k holds ten aliases to the previous anchor, so k
// would expand to 10^11 scalars; the parser must reject it rather than build it.
TEST(RenderSkillMarkdown, AnAliasBombInTheBodyBlockIsRefusedNotExpanded) {
  std::string body = "---\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; ++c) {
    std::string refs;
    for (int i = 0; i < 10; ++i) refs += std::string(i ? ", *" : "*") + prev;
    body += std::string(1, c) + ": &" + c + " [" + refs + "]\n";
    prev = c;
  }
  body += "---\nBody";
  std::string err = renderError(content(body));
  EXPECT_TRUE(err.starts_with("body frontmatter block is not valid YAML: ")) << err;
}

TEST(RenderSkillMarkdown, BodyBlockAliasesThatStandForTooMuchTextAreRefused) {
  // 10 KB of text referenced 2000 times would write a 20 MB SKILL.md.
  std::string refs;
  // The text is 10240 bytes and is referenced 2000 times, about 20 MB once expanded.
  for (int i = 0; i < 2000; ++i) refs += i ? ", *t" : "*t";
  std::string err =
      renderError(content("---\ntext: &t " + std::string(10240, 'x') + "\nrefs: [" + refs + "]\n---\nBody"));
  EXPECT_TRUE(err.starts_with("body frontmatter block is not valid YAML: alias expansion exceeds the limit of "))
      << err;
  // A few references to the same text still render, expanded.
  auto ok =
      renderSkillMarkdown("s", content("---\ntext: &t " + std::string(10240, 'x') + "\nrefs: [*t, *t]\n---\nBody"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_NE(ok->find("refs: [" + std::string(10240, 'x') + ", " + std::string(10240, 'x') + "]\n"), std::string::npos);
}

TEST(RenderSkillMarkdown, FrontMatterReadsBackAsTheSameValues) {
  // ": " and " #" in a plain scalar would change how YAML reads it, so the writer has to quote
  // this description.
  Content c = content("Body", "Use when: the user says \"review\" # or asks");
  // Each value is text YAML would otherwise read as a bool, number, list item, null, comment or
  // mapping key, so it must be quoted to read back as the same string.
  c.frontmatter = Json{{"license", "true"},
                       {"model", "123"},
                       {"agent", "- dash"},
                       {"context", "multi\nline\ntext"},
                       {"compatibility", "ünïcödé"},
                       {"metadata", {{"nested", {{"deep", Json::array({1, 2.5, "x, y", true, nullptr})}}}}},
                       {"odd key: with colon", "v"},
                       {"quoted", "'single' and \"double\""},
                       {"leading-space", "  padded"},
                       {"hash", "#hashtag"},
                       {"null-text", "null"},
                       {"empty-list", Json::array()}};
  c.userInvocable = true;
  Rendered r = readBack(render(c));
  EXPECT_EQ(r.frontmatter["description"], "Use when: the user says \"review\" # or asks");
  EXPECT_EQ(r.frontmatter["license"], "true");
  EXPECT_EQ(r.frontmatter["model"], "123");
  EXPECT_EQ(r.frontmatter["agent"], "- dash");
  EXPECT_EQ(r.frontmatter["context"], "multi\nline\ntext");
  EXPECT_EQ(r.frontmatter["compatibility"], "ünïcödé");
  EXPECT_EQ(r.frontmatter["metadata"], c.frontmatter["metadata"]);
  EXPECT_EQ(r.frontmatter["odd key: with colon"], "v");
  EXPECT_EQ(r.frontmatter["quoted"], "'single' and \"double\"");
  EXPECT_EQ(r.frontmatter["leading-space"], "  padded");
  EXPECT_EQ(r.frontmatter["hash"], "#hashtag");
  EXPECT_EQ(r.frontmatter["null-text"], "null");
  EXPECT_EQ(r.frontmatter["empty-list"], Json::array());
  EXPECT_NE(r.yamlText.find("empty-list: []\n"), std::string::npos) << r.yamlText;
  EXPECT_NE(r.yamlText.find("compatibility: ünïcödé\n"), std::string::npos) << r.yamlText;
  // Multi-line text is written as a literal block that strips the final line feed, matching the
  // value's lack of one.
  EXPECT_NE(r.yamlText.find("context: |-\n"), std::string::npos) << r.yamlText;
  // Front-matter lines end with line feeds only.
  EXPECT_EQ(r.yamlText.find('\r'), std::string::npos);
}

TEST(SplitFrontmatter, GivesTheMappingAndTheRest) {
  // The leading blank line is allowed. The mapping keeps its camelCase keys, since alias
  // translation is not done here, and rest drops the blank line after the closing fence.
  auto s = splitFrontmatter("\n---\nargumentHint: x\nlist: [a, b]\n---\n\nrest\n");
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(s->frontmatter.has_value());
  EXPECT_EQ(*s->frontmatter, Json({{"argumentHint", "x"}, {"list", Json::array({"a", "b"})}}));
  EXPECT_EQ(s->rest, "rest\n");
  // With no block, frontmatter is empty and rest is the input unchanged, leading spaces included.
  auto none = splitFrontmatter("  no block\n");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->frontmatter.has_value());
  EXPECT_EQ(none->rest, "  no block\n");
}

// The result is the index of the line feed that starts a closing "---" line. That line must end
// there or with "\n" or "\r\n". For "\nabc\n---\n" this gives 4, while "----" and "--- x" lines
// are skipped; -1 means none was found.
TEST(IndexClosingFence, Table) {
  struct Case {
    std::string text;
    std::ptrdiff_t want;
  };
  for (const Case& c : std::vector<Case>{{"", -1},
                                         {"\n---", 0},
                                         {"\n---\nrest", 0},
                                         {"\r\n---\r\n", 1},
                                         {"\nabc\n---\n", 4},
                                         {"\n----\n---", 5},
                                         {"\n--- x\n---", 6},
                                         {"\n---x", -1},
                                         {"\n---\r", -1},
                                         {"---\n", -1},
                                         {"\n-- -\n", -1}}) {
    EXPECT_EQ(indexClosingFence(c.text), c.want) << c.text;
  }
}

TEST(ResolvedAllowedTools, PresentEmptyListDiffersFromAbsent) {
  Json merged = Json::array({"Read", 5, "Grep", Json::object()});
  // A present empty Content list yields "" (the key is then suppressed), while nullopt falls back
  // to the merged value, skipping non-string elements.
  EXPECT_EQ(resolvedAllowedTools(std::vector<std::string>{}, &merged), "");
  EXPECT_EQ(resolvedAllowedTools(std::nullopt, &merged), "Read Grep");
  Json str = "Bash";
  EXPECT_EQ(resolvedAllowedTools(std::nullopt, &str), "Bash");
  // A Content list always wins over the merged value and is joined with single spaces.
  EXPECT_EQ(resolvedAllowedTools(std::vector<std::string>{"A", "B", "C"}, &str), "A B C");
  EXPECT_EQ(resolvedAllowedTools(std::nullopt, nullptr), "");
}

// Exactly five camelCase object keys map to dashed names; the known-key table holds 13 entries.
TEST(FrontmatterKeyAliases, TranslatesTheFiveCamelCaseKeys) {
  const auto& a = frontmatterKeyAliases();
  EXPECT_EQ(a.size(), 5u);
  EXPECT_EQ(a.at("allowedTools"), "allowed-tools");
  EXPECT_EQ(a.at("disallowedTools"), "disallowed-tools");
  EXPECT_EQ(a.at("argumentHint"), "argument-hint");
  EXPECT_EQ(a.at("disableModelInvocation"), "disable-model-invocation");
  EXPECT_EQ(a.at("userInvocable"), "user-invocable");
  EXPECT_EQ(knownFrontmatterKeys().size(), 13u);
}

TEST(FlowStyleSequences, MarksSequencesAndWhatTheyHold) {
  // A block-style tree, as a reader would give it.
  auto doc = yaml::parse("m:\n  s:\n    - k: v\n    - [x]\n");
  ASSERT_TRUE(doc.has_value());
  // n is a copy, and seq refers into n's tree, so the styles that flowStyleSequences sets on n are
  // visible through seq.
  yaml::Node n = doc->children.front();
  // Mapping children alternate key and value, so index 1 is the value of m, and its index 1 is the
  // value of s.
  const yaml::Node& seq = n.children[1].children[1];
  ASSERT_EQ(seq.kind, yaml::Kind::Sequence);
  ASSERT_NE(seq.style, yaml::Style::Flow);
  // Only sequences and everything nested inside them become flow style; the enclosing mappings
  // stay block style.
  flowStyleSequences(n);
  EXPECT_NE(n.style, yaml::Style::Flow);
  EXPECT_NE(n.children[1].style, yaml::Style::Flow);
  EXPECT_EQ(seq.style, yaml::Style::Flow);
  EXPECT_EQ(seq.children[0].style, yaml::Style::Flow);
  EXPECT_EQ(seq.children[1].style, yaml::Style::Flow);
  // The flow sequence is written on one line, and the nested mapping line is indented by four
  // spaces.
  auto text = yaml::emit(n, yaml::EmitOptions{.indent = 4, .emitComments = false});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "m:\n    s: [{k: v}, [x]]\n");
}

}  // namespace
}  // namespace vr::skills
