// The completion scripts printed by `velmor-registry completion <shell>`,
// loaded into the real shells (bash with bash-completion, zsh with compinit
// under a pseudo-terminal, fish) and asked for completions.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "core/strings.hpp"
#include "support/testutil.hpp"

namespace vr::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Set = std::set<std::string>;

// The words typed after the program name, and the word being completed.
struct Query {
  std::vector<std::string> words;
  std::string cur;

  // Builds the exact command line a shell would see, and this string is also the key looked up in
  // Answers. Each word is followed by one space, then the word being completed: words
  // {"skills","sync"} with cur "--m" gives "vr skills sync --m". An empty cur leaves a trailing
  // space, as in "vr skills ", which asks for the next word.
  std::string line(const std::string& program) const {
    std::string s = program + " ";
    for (const auto& w : words) s += w + " ";
    return s + cur;
  }
};

// Prints every query's candidates as "== <line>" followed by one per line.
using Answers = std::map<std::string, Set>;

// Each "== " header starts a new key. Lines before the first header and empty lines are dropped.
Answers parseAnswers(const std::string& out) {
  Answers answers;
  std::string current;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with("== ")) {
      current = l.substr(3);
      // Creates the key even when no candidates follow, so a query that got nothing maps to an
      // empty set. A query the shell never answered stays absent, and expectRows reports it as
      // missing.
      answers[current];
      continue;
    }
    if (current.empty() || l.empty()) continue;
    // A line without a tab finds npos, and substr keeps the whole line.
    l = l.substr(0, l.find('\t'));                      // fish: "candidate<TAB>description"
    // The size check keeps a lone "/" intact. "alpha/" becomes "alpha", so directory candidates
    // compare equal to kDirs.
    if (l.size() > 1 && l.back() == '/') l.pop_back();  // directories
    answers[current].insert(l);
  }
  return answers;
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'. Every query word and path passes through here before it is
// spliced into a shell script.
std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A folder to complete in: three directories and a file.
class Workspace {
 public:
  // The workspace is the current directory for every completion, so path completion sees exactly
  // these entries. gamma.txt is there so tests can check that only folders are offered.
  Workspace() {
    for (const char* d : {"alpha", "beta", "sync-target"}) std::filesystem::create_directory(dir.sub(d));
    writeFile(dir.sub("gamma.txt"), "x");
  }
  // Writes the generated script into the separate tools folder, named by shell. Scripts, drivers
  // and sockets therefore never show up among the workspace's path candidates, which must equal
  // kDirs.
  std::string script(const std::string& shell) {
    auto r = runVr(dir.path(), {"completion", shell});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string path = tools.sub("script." + shell);
    writeFile(path, r.out);
    return path;
  }
  TempDir dir;
  TempDir tools;
};

// Completions run with the workspace as working directory, so relative path candidates come from
// it.
RunOptions inDir(const std::string& dir) {
  RunOptions o;
  o.cwd = dir;
  return o;
}

const Set kDirs{"alpha", "beta", "sync-target"};

// Builds one bash script with three parts: it loads bash-completion, then the generated script,
// then defines ask. One ask call follows for each query, and a single bash process answers them
// all. The output is a "== line" header per query followed by COMPREPLY, which parseAnswers turns
// into Answers.
Answers askBash(Workspace& ws, const std::string& program, const std::vector<Query>& queries) {
  std::string sh = "source /usr/share/bash-completion/bash_completion\n";
  sh += "source " + shellQuote(ws.script("bash")) + "\n";
  // Calls the function registered for the program, with the variables bash
  // sets for a completion function.
  sh += R"(ask() {
  local line="$1"; shift
  COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$line"; COMP_POINT=${#line}
  local registration; registration=$(complete -p "$1") || { echo "== $line"; echo "NOT REGISTERED"; return; }
  local fn; fn=$(sed -E 's/.* -F ([^ ]+) .*/\1/' <<<"$registration")
  COMPREPLY=()
  "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  echo "== $line"
  local c; for c in "${COMPREPLY[@]}"; do echo "$c"; done
}
)";
  for (const auto& q : queries) {
    // ask receives the quoted full line, then the program, each typed word and finally cur. cur is
    // passed even when empty (''), so COMP_CWORD, which is the argument count minus one, points at
    // the word being completed.
    sh += "ask " + shellQuote(q.line(program)) + " " + shellQuote(program);
    for (const auto& w : q.words) sh += " " + shellQuote(w);
    sh += " " + shellQuote(q.cur) + "\n";
  }
  // --norc and --noprofile keep personal startup files from adding or changing completions.
  auto r = run({"bash", "--norc", "--noprofile", "-c", sh}, inDir(ws.dir.path()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return parseAnswers(r.out);
}

// fish's `complete -C` prints the candidates for a given command line, one per line, as
// "candidate<TAB>description". An echoed header before each query lets parseAnswers split them.
Answers askFish(Workspace& ws, const std::string& program, const std::vector<Query>& queries) {
  std::string sh = "source " + shellQuote(ws.script("fish")) + "\n";
  for (const auto& q : queries) {
    sh += "echo " + shellQuote("== " + q.line(program)) + "\n";
    sh += "complete -C " + shellQuote(q.line(program)) + "\n";
  }
  // --no-config keeps user fish configuration out of the answers.
  auto r = run({"fish", "--no-config", "-c", sh}, inDir(ws.dir.path()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return parseAnswers(r.out);
}

// Drives an interactive zsh -f in a pseudo-terminal: compinit, the script
// (installed in $fpath as _velmor-registry, or sourced), then each line
// followed by TAB. A compadd wrapper prints what would be offered.
const char* kZshDriver = R"ZSH(
zmodload zsh/zpty || exit 3
mode=$1; script=$2; site=$3; shift 3
zpty z zsh -f -i
zpty -w z "PROMPT=''; RPROMPT=''"
zpty -w z 'fpath=(${(M)fpath:#*/Completion(|/Base|/Unix|/Zsh)})'
[[ $mode == fpath ]] && zpty -w z "fpath=(${(q)site} \$fpath)"
zpty -w z "autoload -U compinit; compinit -u -D"
[[ $mode == source ]] && zpty -w z "source ${(q)script}"
zpty -w z "zstyle ':completion:*' list-grouped false; zstyle ':completion:*' insert-tab false"
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  local -a __hits
  builtin compadd -A __hits "$@"
  (( $#__hits )) && print -r -l -- "CAND:"${^__hits}
  builtin compadd "$@"
}'
zpty -w z 'capture-complete() { zle complete-word; print -r -- "END-OF-CANDIDATES" }; zle -N capture-complete; bindkey "^I" capture-complete'
zpty -w z 'print -r -- READY'
while zpty -r z line; do [[ $line == READY* ]] && break; done
for l in "$@"; do
  print -r -- "== $l"
  zpty -w -n z "$l"$'\t'
  while zpty -r z line; do
    line=${line//$'\r'/}
    line=${line%$'\n'}
    [[ $line == *END-OF-CANDIDATES* ]] && break
    [[ $line == *CAND:* ]] && print -r -- ${line##*CAND:}
  done
  zpty -w -n z $'\C-u'
done
zpty -d z
)ZSH";

// mode is "fpath" or "source", the two ways kZshDriver loads the script. The queries' lines become
// the driver's trailing arguments, and each one is answered under its own "== line" header.
Answers askZsh(Workspace& ws, const std::string& mode, const std::string& program, const std::vector<Query>& queries) {
  std::string script = ws.script("zsh");
  std::string site = ws.tools.sub("site");
  // Copies the script under the name compinit looks up in $fpath. This copy is used only in fpath
  // mode; source mode sources the script path directly.
  writeFile(site + "/_velmor-registry", readFile(script));
  std::string driver = ws.tools.sub("driver.zsh");
  writeFile(driver, kZshDriver);
  // -f skips zsh startup files for the outer driver. The inner shell under the pseudo-terminal is
  // started with -f too.
  std::vector<std::string> argv{"zsh", "-f", driver, mode, script, site};
  for (const auto& q : queries) argv.push_back(q.line(program));
  auto r = run(argv, inDir(ws.dir.path()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return parseAnswers(r.out);
}

struct Row {
  Query q;
  Set expected;
};

// Every row must have an answer whose set equals the expected one exactly, so extra candidates
// fail as much as missing ones. ASSERT_NE returns from this function, so the rows after a missing
// answer go unchecked.
void expectRows(const Answers& answers, const std::string& program, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    const std::string line = row.q.line(program);
    auto it = answers.find(line);
    ASSERT_NE(it, answers.end()) << "no answer for " << line;
    EXPECT_EQ(it->second, row.expected) << "completing: " << line;
  }
}

std::vector<Query> queriesOf(const std::vector<Row>& rows) {
  std::vector<Query> qs;
  for (const auto& r : rows) qs.push_back(r.q);
  return qs;
}

// In bash an empty word offers flags and subcommands together, while a word starting with "-"
// offers only flags. The "=" row reproduces how bash splits "--mode=co" into "--mode", "=" and
// "co". "nonsense" still gets a header from ask, so its answer is the empty set.
const std::vector<Row> kBashRows = {
    {{{}, ""}, {"-v", "--version", "-h", "--help", "auth", "completion", "configure", "skills", "update"}},
    {{{}, "co"}, {"completion", "configure"}},
    {{{"auth"}, ""}, {"login", "status", "logout", "-h", "--help"}},
    {{{"auth", "login"}, ""}, {"-h", "--help"}},
    {{{"auth", "status"}, ""}, {"-h", "--help", "--json"}},
    {{{"auth", "logout"}, "-"}, {"-h", "--help"}},
    {{{"completion"}, ""}, {"bash", "zsh", "fish", "powershell", "-h", "--help"}},
    {{{"completion"}, "p"}, {"powershell"}},
    {{{"completion", "bash"}, ""}, {"-h", "--help"}},
    {{{"configure"}, ""}, {"-h", "--help"}},
    {{{"update"}, ""}, {"-h", "--help", "--check"}},
    {{{"skills"}, ""}, {"sync", "show", "-h", "--help"}},
    {{{"skills"}, "sh"}, {"show"}},
    {{{"skills", "sync"}, "-"}, {"-h", "--help", "--mode", "-i", "--interactive", "--dry-run", "--json"}},
    {{{"skills", "sync"}, "--m"}, {"--mode"}},
    {{{"skills", "sync", "--dry-run"}, "--j"}, {"--json"}},
    {{{"skills", "sync", "--mode"}, ""}, {"claude", "codex", "copilot"}},
    {{{"skills", "sync", "--mode"}, "co"}, {"codex", "copilot"}},
    {{{"skills", "sync", "--mode", "="}, "co"}, {"codex", "copilot"}},
    {{{"skills", "sync"}, ""}, kDirs},
    {{{"skills", "sync", "-i"}, "a"}, {"alpha"}},
    // Word 2 is looked at as typed, the word being completed included.
    {{{"skills"}, "sync"}, {"sync-target"}},
    {{{"skills", "show"}, ""}, {"-h", "--help", "--json"}},
    {{{"nonsense"}, ""}, {}},
};

// The same workspace serves both names; askBash rewrites the script file each time.
TEST(CompletionBash, EveryRowForBothNames) {
  Workspace ws;
  for (const std::string program : {"velmor-registry", "vr"}) {
    SCOPED_TRACE(program);
    expectRows(askBash(ws, program, queriesOf(kBashRows)), program, kBashRows);
  }
}

// An interactive bash in tmux: what the user sees after pressing TAB.
class InteractiveBash {
 public:
  // The tmux socket lives in the tools folder, so this server is separate from any other. env -i
  // starts bash with only the listed variables, at a fixed 160x40 size, in the workspace folder.
  explicit InteractiveBash(Workspace& ws) : socket_(ws.tools.sub("tmux.sock")) {
    const std::string script = ws.script("bash");
    // No history file: bash writes it while it exits after kill-server, which
    // may be while the workspace is being removed, and the folder stays behind.
    tmux({"new-session", "-d", "-x", "160", "-y", "40", "-c", ws.dir.path(),
          "env -i HOME=" + ws.dir.path() +
              " HISTFILE=/dev/null PATH=/usr/bin:/bin TERM=xterm PS1='$ ' bash --norc --noprofile"});
    // Sources the completion setup in the interactive shell, then clears the screen so the wait
    // below sees a bare prompt.
    tmux({"send-keys", "-t", "0",
          "source /usr/share/bash-completion/bash_completion; source " + shellQuote(script) + "; clear", "Enter"});
    // The result isn't checked. After about five seconds the constructor returns whatever is on
    // screen.
    waitFor([](const std::string& screen) { return screen == "$" || screen.starts_with("$\n"); });
  }
  // Ends the tmux server and with it the bash session.
  ~InteractiveBash() { tmux({"kill-server"}); }

  // Types `text`, presses TAB twice (completing, then listing), and gives the
  // screen once `done` holds for it (or after five seconds).
  std::string complete(const std::string& text, const std::function<bool(const std::string&)>& done) {
    // C-u drops any leftover typed text, and clear wipes the previous listing, so the next `done`
    // check can't be satisfied by old output.
    tmux({"send-keys", "-t", "0", "C-u", "clear", "Enter"});
    // The prompt "$ " alone on a cleared screen (capture-pane drops trailing blanks).
    waitFor([](const std::string& screen) { return screen == "$" || screen.starts_with("$\n"); });
    // -l sends the text literally, rather than as tmux key names.
    tmux({"send-keys", "-t", "0", "-l", text});
    // The first Tab completes as far as the candidates agree. After the pause, the second Tab
    // lists them when more than one remains.
    tmux({"send-keys", "-t", "0", "Tab"});
    ::usleep(200 * 1000);
    tmux({"send-keys", "-t", "0", "Tab"});
    return waitFor(done);
  }

 private:
  // Every tmux call goes through the private socket.
  RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_});
    return run(args);
  }
  // Captures the pane up to 50 times, 100 ms apart, which is about five seconds. It returns the
  // last capture even if `done` never held, so callers must check the screen themselves.
  std::string waitFor(const std::function<bool(const std::string&)>& done) {
    std::string screen;
    for (int i = 0; i < 50; ++i) {
      screen = tmux({"capture-pane", "-p", "-t", "0"}).out;
      if (done(screen)) break;
      ::usleep(100 * 1000);
    }
    return screen;
  }
  std::string socket_;
};

TEST(CompletionBash, InteractiveTabPresses) {
  Workspace ws;
  InteractiveBash bash(ws);
  // Makes a predicate that holds once every given part appears somewhere on the screen.
  auto has = [](std::vector<std::string> parts) {
    return [parts](const std::string& screen) {
      for (const auto& p : parts)
        if (screen.find(p) == std::string::npos) return false;
      return true;
    };
  };
  struct Case {
    std::string typed;
    std::vector<std::string> shown;
  };
  // A single match completes in place, so the first case looks for the completed line itself.
  // Directory candidates are listed with their trailing slash.
  const Case cases[] = {
      {"velmor-registry au", {"$ velmor-registry auth"}},
      {"vr skills sync --mode c", {"claude", "codex", "copilot"}},
      {"vr skills sync ", {"alpha/", "beta/", "sync-target/"}},
      {"vr completion ", {"bash", "zsh", "fish", "powershell", "--help"}},
  };
  for (const auto& c : cases) {
    std::string screen = bash.complete(c.typed, has(c.shown));
    for (const auto& part : c.shown) EXPECT_THAT(screen, HasSubstr(part)) << "typed: " << c.typed;
  }
  // Waits until the folder listing is shown, so the absence of gamma.txt is checked on a screen
  // that has candidates.
  std::string screen = bash.complete("vr skills sync ", has({"alpha/"}));
  EXPECT_THAT(screen, ::testing::Not(HasSubstr("gamma.txt"))) << "only folders for the project path";
}

// zsh offers flags only when the word starts with "-". A flag already on the line drops out
// together with its other spelling: after "-i" neither "-i" nor "--interactive" is offered, and
// after "-h" neither "-h" nor "--help". Subcommands are still offered after a help flag.
const std::vector<Row> kZshRows = {
    {{{}, ""}, {"auth", "completion", "configure", "skills", "update"}},
    {{{}, "-"}, {"-v", "--version", "-h", "--help"}},
    {{{"-h"}, "-"}, {"-v", "--version"}},
    {{{"--version"}, "-"}, {"-h", "--help"}},
    {{{"auth"}, ""}, {"login", "status", "logout"}},
    {{{"auth"}, "-"}, {"-h", "--help"}},
    {{{"completion"}, ""}, {"bash", "zsh", "fish", "powershell"}},
    {{{"completion"}, "-"}, {"-h", "--help"}},
    {{{"configure"}, "-"}, {"-h", "--help"}},
    {{{"update"}, "-"}, {"-h", "--help", "--check"}},
    {{{"skills"}, ""}, {"sync", "show"}},
    {{{"skills"}, "-"}, {"-h", "--help"}},
    {{{"skills", "sync"}, "-"}, {"-h", "--help", "--mode", "-i", "--interactive", "--dry-run", "--json"}},
    {{{"skills", "sync", "-i"}, "-"}, {"-h", "--help", "--mode", "--dry-run", "--json"}},
    {{{"skills", "sync", "-h"}, "-"}, {"--mode", "-i", "--interactive", "--dry-run", "--json"}},
    {{{"skills", "sync", "--interactive"}, "-"}, {"-h", "--help", "--mode", "--dry-run", "--json"}},
    {{{"skills", "sync", "--dry-run"}, "-"}, {"-h", "--help", "--mode", "-i", "--interactive", "--json"}},
    {{{"auth", "status"}, "-"}, {"-h", "--help", "--json"}},
    {{{"auth", "login"}, "-"}, {"-h", "--help"}},
    {{{"skills", "-h"}, ""}, {"sync", "show"}},
    {{{"auth", "--help"}, ""}, {"login", "status", "logout"}},
    {{{"skills", "sync", "--mode"}, ""}, {"claude", "codex", "copilot"}},
    {{{"skills", "sync"}, "--mode="}, {"claude", "codex", "copilot"}},
    {{{"skills", "sync"}, ""}, kDirs},
    {{{"skills", "show"}, "-"}, {"-h", "--help", "--json"}},
};

// fpath mode loads the script by its file name through compinit, using the full program name.
TEST(CompletionZsh, EveryRowInstalledInFpath) {
  Workspace ws;
  expectRows(askZsh(ws, "fpath", "velmor-registry", queriesOf(kZshRows)), "velmor-registry", kZshRows);
}

// Source mode loads the script explicitly and completes the alias. That alias is listed in the
// script's #compdef line, which is checked below.
TEST(CompletionZsh, EveryRowWhenSourcedForTheAlias) {
  Workspace ws;
  expectRows(askZsh(ws, "source", "vr", queriesOf(kZshRows)), "vr", kZshRows);
}

// Leaf commands that take no argument give an empty set, not file names. "skills sync" is the only
// leaf here whose empty word offers the workspace folders.
const std::vector<Row> kFishRows = {
    {{{}, ""}, {"auth", "completion", "configure", "skills", "update"}},
    {{{}, "-"}, {"-v", "--version", "-h", "--help"}},
    {{{"completion"}, ""}, {"bash", "zsh", "fish", "powershell"}},
    {{{"completion", "bash"}, ""}, {}},
    {{{"completion"}, "-"}, {"-h", "--help"}},
    {{{"update"}, "-"}, {"--check", "-h", "--help"}},
    {{{"configure"}, "-"}, {"-h", "--help"}},
    {{{"auth"}, ""}, {"login", "status", "logout"}},
    {{{"auth", "login"}, ""}, {}},
    {{{"auth"}, "-"}, {"-h", "--help"}},
    {{{"skills"}, ""}, {"sync", "show"}},
    {{{"skills"}, "-"}, {"-h", "--help"}},
    {{{"skills", "show"}, ""}, {}},
    {{{"skills", "sync"}, ""}, kDirs},
    {{{"skills", "sync"}, "-"}, {"-h", "--help", "-i", "--interactive", "--mode", "--dry-run", "--json"}},
    {{{"skills", "show"}, "-"}, {"-h", "--help", "--json"}},
    {{{"auth", "status"}, "-"}, {"-h", "--help", "--json"}},
    {{{"auth", "logout"}, "-"}, {"-h", "--help"}},
    {{{"skills", "sync", "--mode"}, ""}, {"claude", "codex", "copilot"}},
};

TEST(CompletionFish, EveryRowForBothNames) {
  Workspace ws;
  for (const std::string program : {"velmor-registry", "vr"}) {
    SCOPED_TRACE(program);
    expectRows(askFish(ws, program, queriesOf(kFishRows)), program, kFishRows);
  }
}

// Reads fish's raw output, not parseAnswers, so the descriptions after the tab and the trailing
// slash on directories are both still present.
TEST(CompletionFish, DescriptionsComeWithTheCandidates) {
  Workspace ws;
  auto r = run({"fish", "--no-config", "-c",
                "source " + shellQuote(ws.script("fish")) +
                    "; complete -C 'vr '; complete -C 'vr skills sync '; complete -C 'vr update --'"},
               inDir(ws.dir.path()));
  EXPECT_THAT(r.out, HasSubstr("auth\tManage Registry authentication.\n"));
  EXPECT_THAT(r.out, HasSubstr("alpha/\tProject directory\n"));
  EXPECT_THAT(r.out, HasSubstr("--check\tReport whether a newer version is available, without installing it.\n"));
}

// PowerShell isn't run; the checks are substring matches against the printed script, including its
// exact indentation. The quoted alias must not appear, so only the full name and the .exe form are
// registered.
TEST(CompletionPowerShell, RegistersTheProgramNamesAndEachBranch) {
  TempDir home;
  auto r = runVr(home.path(), {"completion", "powershell"});
  ASSERT_EQ(r.exitCode, 0);
  const std::string& s = r.out;
  EXPECT_THAT(s, HasSubstr("Register-ArgumentCompleter -Native -CommandName 'velmor-registry', 'velmor-registry.exe'"));
  EXPECT_THAT(s, ::testing::Not(HasSubstr("'vr'")));
  for (const char* piece : {
           "$candidates = @('-h', '--help')",
           "$candidates += @('auth', 'configure', 'skills', 'update', 'completion', '-v', '--version')",
           "'auth' {\n                if ($words.Count -eq 2) { $candidates += @('login', 'status', 'logout') }",
           "'update' {\n                $candidates += @('--check')",
           "if ($words.Count -eq 2) { $candidates += @('sync', 'show') }",
           "if ($words -contains '--') { return }",
           "if ($words[-1] -eq '--mode') {\n                        $candidates = @('claude', 'codex', 'copilot')",
           "} elseif ($current.StartsWith('-')) {\n                        $candidates += @('--mode', '-i', "
           "'--interactive', '--dry-run', '--json')",
           "if ($words.Count -gt 2 -and $words[2] -eq 'status') { $candidates += @('--json') }",
           "if ($words.Count -gt 2 -and $words[2] -eq 'show') { $candidates += @('--json') }",
           "'completion' {\n                if ($words.Count -eq 2) { $candidates += @('bash', 'zsh', 'fish', "
           "'powershell') }",
           "if ($candidate -like $pattern)",
       }) {
    EXPECT_THAT(s, HasSubstr(piece));
  }
}

// Each shell's output must equal the script kept in the source tree, and must end with a blank
// line and a vim modeline. fish is checked separately because its output adds a line after the
// file.
TEST(CompletionCommand, PrintsEachScriptByteForByte) {
  TempDir home;
  const std::string dir = sourceDir() + "/src/completion/scripts/";
  struct Case {
    std::string shell, file, modeline;
  };
  const Case cases[] = {
      {"bash", "velmor-registry.bash", "\n\n# vim: set ft=sh :\n"},
      {"zsh", "velmor-registry.zsh", "\n\n# vim: set ft=zsh :\n"},
      {"powershell", "velmor-registry.ps1", "\n\n# vim: set ft=ps1 :\n"},
  };
  for (const auto& c : cases) {
    auto r = runVr(home.path(), {"completion", c.shell});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, readFile(dir + c.file)) << c.shell;
    EXPECT_THAT(r.out, EndsWith(c.modeline)) << c.shell;
  }
  auto zsh = runVr(home.path(), {"completion", "zsh"});
  EXPECT_THAT(zsh.out, StartsWith("#compdef velmor-registry vr\n"));
}

// The file's own modeline is followed by a `complete -c vr -w velmor-registry` line, which gives
// the alias the same completions as the full name.
TEST(CompletionCommand, FishOutputEndsWithTheVrWrapper) {
  TempDir home;
  auto r = runVr(home.path(), {"completion", "fish"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string wrapper = "complete -c vr -w velmor-registry\n\n# vim: set ft=fish :\n";
  EXPECT_EQ(r.out, readFile(sourceDir() + "/src/completion/scripts/velmor-registry.fish") + wrapper);
  EXPECT_THAT(r.out, EndsWith("\n\n# vim: set ft=fish :\n" + wrapper));
}

TEST(CompletionCommand, WriteFailureIsAnErrorLineWithStatus1) {
  TempDir home;
  RunOptions opts;
  opts.env["HOME"] = home.path();
  // Writing to /dev/full fails with "No space left on device". exec hands the redirect to the
  // binary, passed as $0, so the failure happens in the program's own write.
  auto r = run({"sh", "-c", "exec \"$0\" completion bash >/dev/full", binaryPath()}, opts);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "velmor-registry: error: failed to write bash completion script: write /dev/stdout: No space left on "
            "device\n");
}

// The scripts are fixed texts; this compares what they offer with the
// declared command tree, so a tree change the scripts do not follow fails.
struct Expectation {
  Query q;
  Set expected;
  bool flags;  // compare only candidates starting with "-" (else only the others)
};

// Walks the tree depth first, and every node yields a "-" expectation with its flags. The root
// adds -v/--version, and every node has -h/--help plus "--" and the one-letter "-" form of each
// declared flag; a zero shortName adds none. A node with children also yields an empty-word
// expectation of the child names. A leaf yields one only when its first argument lists allowed
// values.
std::vector<Expectation> expectationsFromTree() {
  std::vector<Expectation> out;
  const cli::Node& root = app::commandTree();
  std::function<void(const cli::Node&, std::vector<std::string>)> walk = [&](const cli::Node& node,
                                                                             std::vector<std::string> path) {
    Set flags{"-h", "--help"};
    if (path.empty()) flags.insert({"-v", "--version"});
    for (const auto& f : node.flags) {
      flags.insert("--" + f.name);
      if (f.shortName) flags.insert(std::string("-") + f.shortName);
    }
    // flags is true, so only the candidates starting with "-" are compared with this set.
    out.push_back({{path, "-"}, flags, true});
    if (!node.children.empty()) {
      Set names;
      for (const auto& c : node.children) names.insert(c.name);
      out.push_back({{path, ""}, names, false});
      for (const auto& c : node.children) {
        auto sub = path;
        sub.push_back(c.name);
        walk(c, sub);
      }
    } else if (!node.args.empty() && !node.args[0].allowed.empty()) {
      out.push_back({{path, ""}, Set(node.args[0].allowed.begin(), node.args[0].allowed.end()), false});
    }
  };
  walk(root, {});
  return out;
}

// Keeps the candidates whose leading "-" matches `flags`. For example, bash's answer to "vr "
// mixes "-h" and "auth"; with flags false only "auth" and the other names remain, which is what
// the tree expects.
Set pick(const Set& all, bool flags) {
  Set s;
  for (const auto& c : all)
    if (c.starts_with("-") == flags) s.insert(c);
  return s;
}

// All three shells get the same queries for the alias, and zsh loads the script by sourcing it.
TEST(CompletionScripts, FollowTheDeclaredCommandTree) {
  const auto exps = expectationsFromTree();
  ASSERT_FALSE(exps.empty());
  std::vector<Query> qs;
  for (const auto& e : exps) qs.push_back(e.q);
  Workspace ws;
  const std::map<std::string, Answers> byShell = {
      {"bash", askBash(ws, "vr", qs)},
      {"fish", askFish(ws, "vr", qs)},
      {"zsh", askZsh(ws, "source", "vr", qs)},
  };
  for (const auto& [shell, answers] : byShell) {
    for (const auto& e : exps) {
      auto it = answers.find(e.q.line("vr"));
      ASSERT_NE(it, answers.end()) << shell << ": no answer for " << e.q.line("vr");
      EXPECT_EQ(pick(it->second, e.flags), e.expected) << shell << " completing: " << e.q.line("vr");
    }
  }
  // PowerShell is not run here; every name must at least be among its candidates.
  const std::string ps = readFile(sourceDir() + "/src/completion/scripts/velmor-registry.ps1");
  for (const auto& e : exps)
    for (const auto& name : e.expected) EXPECT_THAT(ps, HasSubstr("'" + name + "'")) << "powershell";
}

}  // namespace
}  // namespace vr::test
