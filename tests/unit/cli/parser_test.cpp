
/*
 * Tests execute, the entry point that parses arguments against a command tree, runs the chosen
 * command's hooks and turns failures into output and an exit status. Fixture builds a small tree:
 * a group grp with leaf and other, a command pick with a required argument limited to three
 * colours, and root flags for help and version. Recorder commands log every hook with their field
 * values, so a test can see that beforeReset runs before targets are reset, that afterApply sees
 * the parsed values and vars, and where a failure stopped the sequence. Expected help text comes
 * from helpText itself through helpOf. The file ends with help layout, wrapping and suggestion
 * tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/help.hpp"
#include "cli/parser.hpp"
#include "cli/suggest.hpp"
#include "core/strings.hpp"

namespace vr::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A command that logs every hook it sees, with the field values at that time,
// and fails in the hook it is told to.
struct Recorder : Command {
  // The log is owned by the caller and shared by every Recorder of one Fixture, so their entries
  // interleave in call order.
  Recorder(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  std::string name;
  std::vector<std::string>* log;
  std::string text;
  std::string pos;
  std::string pos2;
  bool yes = false;
  bool b = false;
  bool doc = false;
  std::string failIn;  // "beforeReset", "afterApply" or "run"
  std::string failMessage = "it broke";
  const core::ErrorId* failId = nullptr;  // an identity the failure carries

  // Builds an entry "name.hook(text=...,pos=...,yes=0|1<extra>)" from the current fields, appends
  // it, then fails only if failIn names this hook. pos2, b and doc are not logged.
  core::Status note(const std::string& hook, const std::string& extra = "") {
    log->push_back(name + "." + hook + "(text=" + text + ",pos=" + pos + ",yes=" + (yes ? "1" : "0") + extra + ")");
    // When failId is set the error also carries that identity, which the runFailure hook tests
    // check with core::is.
    if (failIn == hook) {
      core::Error e(failMessage);
      if (failId) e.addId(*failId);
      return core::fail(e);
    }
    return {};
  }
  core::Status beforeReset() override { return note("beforeReset"); }
  core::Status afterApply(const Vars& vars) override {
    auto v = vars.find("version");
    // The version comes from the vars that execute passes, and "?" marks its absence.
    return note("afterApply", ",version=" + (v == vars.end() ? std::string("?") : v->second));
  }
  core::Status run() override { return note("run"); }
};

// Flag and argument targets and node commands point into this Fixture's own recorders, so each
// test case builds a new Fixture rather than reusing one.
struct Fixture {
  std::vector<std::string> log;
  // Each recorder stores the address of log and appends to it through that pointer.
  Recorder leaf{"leaf", &log};
  Recorder other{"other", &log};
  Recorder pick{"pick", &log};
  Node root;
  // vars supplies "1.2.3", the text the version flag prints and the value afterApply logs.
  // runFailure starts empty.
  Options opts{.name = "prog", .description = "A test program.", .vars = {{"version", "1.2.3"}}, .runFailure = {}};

  Fixture() {
    root.flags = {Flag{.name = "help", .shortName = 'h', .help = "Show help.", .action = FlagAction::Help},
                  Flag{.name = "version", .shortName = 'v', .help = "Print version.", .action = FlagAction::Version}};
    // Neither positional argument sets required, so both may be left out and help shows them in
    // brackets.
    Node leafNode{.name = "leaf", .help = "The leaf.", .command = &leaf};
    leafNode.args = {Arg{.name = "pos", .help = "A position.", .target = &leaf.pos},
                     Arg{.name = "pos2", .help = "Another.", .target = &leaf.pos2}};
    leafNode.flags = {Flag{.name = "text", .help = "Some text.", .textTarget = &leaf.text},
                      Flag{.name = "yes", .shortName = 'y', .help = "Agree.", .boolTarget = &leaf.yes},
                      Flag{.name = "bee", .shortName = 'b', .help = "Bee.", .boolTarget = &leaf.b}};
    Node grp{.name = "grp", .help = "A group."};
    grp.children = {std::move(leafNode), Node{.name = "other", .help = "Another leaf.", .command = &other}};
    Node pickNode{.name = "pick", .help = "Pick a colour.", .command = &pick};
    // ${enum} in the help is replaced by the allowed values joined with commas, as the pick help
    // test shows.
    pickNode.args = {Arg{.name = "colour",
                         .help = "One of ${enum}.",
                         .required = true,
                         .allowed = {"red", "green", "blue"},
                         .target = &pick.pos}};
    root.children = {std::move(grp), std::move(pickNode)};
  }

  struct Out {
    int status;
    std::string out, err;
  };
  // Both streams are captured as strings so a test can compare them with the status.
  Out exec(const std::vector<std::string>& args) {
    core::StringOutput out, err;
    int status = execute(root, args, opts, out, err);
    return {status, out.str(), err.str()};
  }
  // Follows each name among the current node's children. A name that matches nothing leaves the
  // path at its parent.
  std::string helpOf(std::vector<std::string> names) {
    std::vector<const Node*> path{&root};
    for (const auto& n : names) {
      for (const Node& c : path.back()->children)
        if (c.name == n) path.push_back(&c);
    }
    return helpText(path, opts.name, opts.description);
  }
};

// Order is beforeReset, then the targets are reset and the command line applied, then afterApply
// and run. Without the reset, the stale "left over" text would reach afterApply.
TEST(Execute, HooksRunInOrderAroundResetAndApply) {
  Fixture f;
  f.leaf.text = "left over";  // reset clears what beforeReset still sees
  auto r = f.exec({"grp", "leaf", "--text", "hello", "-y", "p1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(f.log, ElementsAre("leaf.beforeReset(text=left over,pos=,yes=0)",
                                 "leaf.afterApply(text=hello,pos=p1,yes=1,version=1.2.3)",
                                 "leaf.run(text=hello,pos=p1,yes=1)"));
}

// A flag that keeps standard output for a document: once given (and true),
// no help is printed there before an error line; the error line and the
// status stay.
TEST(Execute, QuietFlagKeepsTheHelpOffStandardOutputOnErrors) {
  // help tells whether the command's help is expected on standard output before the error line.
  struct Case {
    std::vector<std::string> args;
    std::string failIn;
    int status;
    bool help;
  };
  const Case cases[] = {
      {{"grp", "leaf", "--doc"}, "afterApply", 1, false},      {{"grp", "leaf", "--doc"}, "beforeReset", 1, false},
      {{"grp", "leaf", "--doc", "--nope"}, "", 80, false},     {{"grp", "leaf", "--doc", "a", "b", "c"}, "", 80, false},
      {{"grp", "leaf", "--doc=false"}, "afterApply", 1, true}, {{"grp", "leaf"}, "afterApply", 1, true},
      {{"grp", "leaf", "--nope", "--doc"}, "", 80, true},  // the flag was not reached
  };
  // children[0].children[0] is grp's leaf, so --doc exists only once that command is named.
  auto withDoc = [](Fixture& f) {
    f.root.children[0].children[0].flags.push_back(
        Flag{.name = "doc", .help = "A document.", .boolTarget = &f.leaf.doc, .quietHelpOnError = true});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::joinStrings(c.args, " ") + " / " + c.failIn);
    Fixture f;
    withDoc(f);
    f.leaf.failIn = c.failIn;
    auto r = f.exec(c.args);
    EXPECT_EQ(r.status, c.status);
    // Printed help is followed by one blank line before the error goes to the error stream.
    EXPECT_EQ(r.out, c.help ? f.helpOf({"grp", "leaf"}) + "\n" : "");
    EXPECT_THAT(r.err, StartsWith("prog: error: "));
  }
  // Help asked for is still printed.
  Fixture f;
  withDoc(f);
  // Explicit help still goes to standard output, without the extra newline of the error form.
  EXPECT_EQ(f.exec({"grp", "leaf", "--doc", "--help"}).out, f.helpOf({"grp", "leaf"}));
}

// "--text=a=b" splits at the first "=", and "-yb" sets two short bool flags. After "--" every word
// is positional. A lone "-" is taken both as a positional and as a flag value.
TEST(Execute, FlagFormsAndDoubleDash) {
  struct Case {
    std::vector<std::string> args;
    std::string text, pos, pos2;
    bool yes, bee;
  };
  const Case cases[] = {
      {{"grp", "leaf", "--text=a=b"}, "a=b", "", "", false, false},
      {{"grp", "leaf", "--text="}, "", "", "", false, false},
      {{"grp", "leaf", "-yb"}, "", "", "", true, true},
      {{"grp", "leaf", "--yes=false", "-b"}, "", "", "", false, true},
      {{"grp", "leaf", "--", "-y", "--text"}, "", "-y", "--text", false, false},
      {{"grp", "leaf", "-", "--text", "-"}, "-", "-", "", false, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.exec(c.args);
    SCOPED_TRACE(core::joinStrings(c.args, " "));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(f.leaf.text, c.text);
    EXPECT_EQ(f.leaf.pos, c.pos);
    EXPECT_EQ(f.leaf.pos2, c.pos2);
    EXPECT_EQ(f.leaf.yes, c.yes);
    EXPECT_EQ(f.leaf.b, c.bee);
  }
}

// Version prints the vars text and exits 0 without afterApply or run. A command named before the
// flag has already had its beforeReset, and "-v" given first stops before any hook. It also wins
// over a missing or disallowed argument of pick.
TEST(Execute, VersionActsAtBeforeResetTimeWithOrWithoutACommand) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {{"-v"}, {}},
      {{"--version"}, {}},
      {{"grp", "-v"}, {}},
      // A command before the flag has had its beforeReset; nothing after runs.
      {{"grp", "leaf", "--version"}, {"leaf.beforeReset(text=,pos=,yes=0)"}},
      {{"-v", "grp", "leaf"}, {}},
      // Versions wins over a missing argument and a value outside the list.
      {{"pick", "-v"}, {"pick.beforeReset(text=,pos=,yes=0)"}},
      {{"pick", "purple", "-v"}, {"pick.beforeReset(text=,pos=,yes=0)"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.exec(c.args);
    SCOPED_TRACE(core::joinStrings(c.args, " "));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1.2.3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.log, c.log);
  }
}

// Help may come before or after the command names, or inside a short group such as "-yh". It
// describes the deepest command named, exits 0 and never reaches afterApply.
TEST(Execute, HelpPrintsTheSelectedCommandsHelp) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> helpPath;
  };
  const Case cases[] = {
      {{"--help"}, {}},
      {{"-h", "grp"}, {"grp"}},
      {{"grp", "leaf", "-h"}, {"grp", "leaf"}},
      {{"-h", "grp", "leaf"}, {"grp", "leaf"}},
      {{"pick", "--help"}, {"pick"}},
      {{"grp", "leaf", "-yh"}, {"grp", "leaf"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.exec(c.args);
    SCOPED_TRACE(core::joinStrings(c.args, " "));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, f.helpOf(c.helpPath));
    EXPECT_EQ(r.err, "");
    for (const auto& line : f.log) EXPECT_THAT(line, ::testing::Not(HasSubstr("afterApply")));
  }
}

// Command-line errors print the help of the deepest command reached, then "prog: error:
// <message>", and exit 80. A leaf flag given before the command is named is unknown at root level.
// "-x" gets suggestions from the root's short flags as well as the leaf's.
TEST(Execute, CommandLineErrorsPrintHelpThenTheErrorAndExit80) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> helpPath;
    std::string message;
  };
  const Case cases[] = {
      {{}, {}, "expected one of \"grp\", \"pick\""},
      {{"grp"}, {"grp"}, "expected one of \"leaf\", \"other\""},
      {{"gpr"}, {}, "unexpected argument gpr, did you mean \"grp\"?"},
      {{"zzz"}, {}, "unexpected argument zzz"},
      {{"grp", "leaf", "a", "b", "c"}, {"grp", "leaf"}, "unexpected argument c"},
      {{"grp", "leaf", "--txet"}, {"grp", "leaf"}, "unknown flag --txet, did you mean \"--text\"?"},
      {{"grp", "leaf", "--ye"},
       {"grp", "leaf"},
       "unknown flag --ye, did you mean one of \"--yes\", \"-y\", \"--bee\"?"},
      {{"grp", "leaf", "-x"}, {"grp", "leaf"}, "unknown flag -x, did you mean one of \"-h\", \"-v\", \"-y\", \"-b\"?"},
      {{"grp", "leaf", "--nothing-like-it"}, {"grp", "leaf"}, "unknown flag --nothing-like-it"},
      // A flag of a command is unknown before the command is named.
      {{"--text", "x", "grp", "leaf"}, {}, "unknown flag --text"},
      {{"grp", "leaf", "--text"}, {"grp", "leaf"}, "--text: expected string value but got nothing"},
      {{"grp", "leaf", "--text", "-y"}, {"grp", "leaf"}, "--text: expected string value but got \"-y\" (short flag)"},
      {{"grp", "leaf", "--yes=maybe"}, {"grp", "leaf"}, "--yes: expected true or false but got \"maybe\""},
      {{"pick"}, {"pick"}, "expected \"<colour>\""},
      {{"pick", "purple"}, {"pick"}, "<colour> must be one of \"red\",\"green\",\"blue\" but got \"purple\""},
      // A command-line error stops before any hook, even before a later --help.
      {{"--bogus", "--help"}, {}, "unknown flag --bogus"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.exec(c.args);
    SCOPED_TRACE(core::joinStrings(c.args, " "));
    EXPECT_EQ(r.status, 80);
    // Help is always printed here, with the blank line of the error form.
    EXPECT_EQ(r.out, f.helpOf(c.helpPath) + "\n");
    EXPECT_EQ(r.err, "prog: error: " + c.message + "\n");
    for (const auto& line : f.log) EXPECT_THAT(line, ::testing::Not(HasSubstr("afterApply")));
  }
}

// Six subcommands, one more than the five shown, so the list ends with "...".
TEST(Execute, MoreThanFiveCandidatesAreCutWithAnEllipsis) {
  Fixture f;
  f.root.children.clear();
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) f.root.children.push_back(Node{.name = n, .command = &f.other});
  auto r = f.exec({});
  EXPECT_EQ(r.err, "prog: error: expected one of \"a\", \"b\", \"c\", \"d\", \"e\", ...\n");
}

// beforeReset and afterApply failures print help first, while a run failure prints only the error.
// All three exit 1, and the log shows where the sequence stopped.
TEST(Execute, HookAndRunFailuresExitWithStatus1) {
  struct Case {
    std::string failIn;
    bool helpFirst;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"beforeReset", true, {"leaf.beforeReset(text=,pos=,yes=0)"}},
      {"afterApply", true, {"leaf.beforeReset(text=,pos=,yes=0)", "leaf.afterApply(text=t,pos=,yes=0,version=1.2.3)"}},
      {"run",
       false,
       {"leaf.beforeReset(text=,pos=,yes=0)", "leaf.afterApply(text=t,pos=,yes=0,version=1.2.3)",
        "leaf.run(text=t,pos=,yes=0)"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.leaf.failIn = c.failIn;
    auto r = f.exec({"grp", "leaf", "--text", "t"});
    SCOPED_TRACE(c.failIn);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.helpFirst ? f.helpOf({"grp", "leaf"}) + "\n" : "");
    EXPECT_EQ(r.err, "prog: error: it broke\n");
    EXPECT_EQ(f.log, c.log);
  }
}

// A failed run goes to the runFailure hook first: it may print its own text
// and choose the status; when it gives nothing, the usual error line and 1.
TEST(Execute, RunFailureHookChoosesTheStatusOrLeavesTheErrorLine) {
  // The hook claims only errors carrying this identity and returns its own status for them.
  static const core::ErrorId special{"special"};
  auto hook = [](const core::Error& e, core::Output& err) -> std::optional<int> {
    if (!core::is(e, special)) return std::nullopt;
    err << "own: " << e.message() << '\n';
    return 42;
  };
  struct Case {
    bool withHook;
    bool carriesId;
    int status;
    std::string err;
  };
  // With the hook and the identity, the hook's text and 42 are used. With the hook but no
  // identity, or with no hook, the usual line and status 1 are used.
  for (const Case& c : {Case{true, true, 42, "own: it broke\n"}, Case{true, false, 1, "prog: error: it broke\n"},
                        Case{false, true, 1, "prog: error: it broke\n"}}) {
    SCOPED_TRACE(std::to_string(c.withHook) + std::to_string(c.carriesId));
    Fixture f;
    if (c.withHook) f.opts.runFailure = hook;
    f.leaf.failIn = "run";
    if (c.carriesId) f.leaf.failId = &special;
    auto r = f.exec({"grp", "leaf"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Hook failures are not run failures: the hook is not asked.
  Fixture f;
  // Records whether the hook was called at all, since its 42 must never appear for a hook failure.
  bool asked = false;
  f.opts.runFailure = [&](const core::Error&, core::Output&) -> std::optional<int> {
    asked = true;
    return 42;
  };
  f.leaf.failIn = "afterApply";
  EXPECT_EQ(f.exec({"grp", "leaf"}).status, 1);
  EXPECT_FALSE(asked);
}

// Continuation lines start under the first line's message, including an empty line.
TEST(Execute, MultiLineErrorsIndentContinuationLinesUnderTheMessage) {
  Fixture f;
  f.opts.name = "velmor-registry";
  f.leaf.failIn = "run";
  f.leaf.failMessage = "skill a: failed\nskill b: failed\n\nlast";
  auto r = f.exec({"grp", "leaf"});
  EXPECT_EQ(r.status, 1);
  // 24 is the length of "velmor-registry: error: ", 15 for the name, 2 for ": " and 7 for "error:
  // ".
  const std::string pad(24, ' ');
  EXPECT_EQ(r.err,
            "velmor-registry: error: skill a: failed\n" + pad + "skill b: failed\n" + pad + "\n" + pad + "last\n");
}

// Root and group help list every leaf below them by its full path, with one column per block. A
// leaf lists the root flags, a blank line, then its own flags in a shared column. Optional
// arguments are bracketed.
TEST(Help, CompactLayoutWithArgumentsFlagsPerLevelAndLeaves) {
  Fixture f;
  EXPECT_EQ(f.helpOf({}),
            "Usage: prog <command> [flags]\n"
            "\n"
            "A test program.\n"
            "\n"
            "Flags:\n"
            "  -h, --help       Show help.\n"
            "  -v, --version    Print version.\n"
            "\n"
            "Commands:\n"
            "  grp leaf     The leaf.\n"
            "  grp other    Another leaf.\n"
            "  pick         Pick a colour.\n"
            "\n"
            "Run \"prog <command> --help\" for more information on a command.\n");
  EXPECT_EQ(f.helpOf({"grp"}),
            "Usage: prog grp <command> [flags]\n"
            "\n"
            "A group.\n"
            "\n"
            "Flags:\n"
            "  -h, --help       Show help.\n"
            "  -v, --version    Print version.\n"
            "\n"
            "Commands:\n"
            "  grp leaf     The leaf.\n"
            "  grp other    Another leaf.\n");
  EXPECT_EQ(f.helpOf({"grp", "leaf"}),
            "Usage: prog grp leaf [<pos>] [<pos2>] [flags]\n"
            "\n"
            "The leaf.\n"
            "\n"
            "Arguments:\n"
            "  [<pos>]     A position.\n"
            "  [<pos2>]    Another.\n"
            "\n"
            "Flags:\n"
            "  -h, --help           Show help.\n"
            "  -v, --version        Print version.\n"
            "\n"
            "      --text=STRING    Some text.\n"
            "  -y, --yes            Agree.\n"
            "  -b, --bee            Bee.\n");
  EXPECT_THAT(f.helpOf({"pick"}), HasSubstr("  <colour>    One of red,green,blue.\n"));
}

// The long flag goes on its own line, and its text starts on the next line at column 19, the same
// column the other flags use, so the long entry does not widen the block.
TEST(Help, AlignmentIsPerBlockAndLongTextWraps) {
  // Flag levels share one column; a left entry of 30 columns or more gets its
  // own line and its text starts on the next.
  Fixture f;
  f.root.children[1].flags = {
      Flag{.name = "a-very-long-flag-name-indeed-yes", .help = "Long.", .boolTarget = &f.pick.b}};
  // 30 w's, a space and 60 x's cannot share one line, so the description wraps at the space.
  f.root.children[1].help = std::string(30, 'w') + " " + std::string(60, 'x');
  std::string help = f.helpOf({"pick"});
  EXPECT_THAT(help, HasSubstr("\n" + std::string(30, 'w') + "\n" + std::string(60, 'x') + "\n"));
  EXPECT_THAT(help, HasSubstr("  -h, --help       Show help.\n"));
  EXPECT_THAT(help, HasSubstr("\n      --a-very-long-flag-name-indeed-yes\n" + std::string(19, ' ') + "Long.\n"));
}

// Lines break at spaces so each fits the width, and a word longer than the width keeps a line of
// its own. "\n" always starts a new line.
TEST(WrapText, BreaksAtSpacesWithinTheWidth) {
  EXPECT_THAT(wrapText("aa bb cc dd", 5), ElementsAre("aa bb", "cc dd"));
  EXPECT_THAT(wrapText("aa bbbbbbbb cc", 5), ElementsAre("aa", "bbbbbbbb", "cc"));
  EXPECT_THAT(wrapText("one\ntwo", 80), ElementsAre("one", "two"));
}

// A candidate is suggested when it begins with the typed text or is within a small edit distance
// of it. Suggestions keep the order of the known list.
TEST(Suggest, PrefixOrCloseEditDistance) {
  EXPECT_EQ(levenshtein("", "abc"), 3u);
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshtein("--chek", "--check"), 1u);
  const std::vector<std::string> known{"--help", "-h", "--version", "-v", "--check"};
  EXPECT_EQ(withSuggestion("unknown flag --che", "--che", known), "unknown flag --che, did you mean \"--check\"?");
  // Short names are close to any short text.
  EXPECT_EQ(withSuggestion("unknown flag --c", "--c", known),
            "unknown flag --c, did you mean one of \"-h\", \"-v\", \"--check\"?");
  EXPECT_EQ(withSuggestion("unknown flag --versoin", "--versoin", known),
            "unknown flag --versoin, did you mean \"--version\"?");
  // Every known name begins with "-", so all five are offered.
  EXPECT_EQ(withSuggestion("unknown flag -", "-", known),
            "unknown flag -, did you mean one of \"--help\", \"-h\", \"--version\", \"-v\", \"--check\"?");
  // With no candidate close enough, the message is returned unchanged.
  EXPECT_EQ(withSuggestion("unknown flag --zzzzzz", "--zzzzzz", known), "unknown flag --zzzzzz");
}

}  // namespace
}  // namespace vr::cli
