/*
 * Parses the command line against the Node tree and drives the command life cycle. Tracer walks
 * the tokens once, descending into children and recording every node, flag and argument in a Trace
 * without touching any target. execute then calls the beforeReset hooks and handles help and
 * version, resets every target in the tree, applies the recorded values, validates them, runs
 * afterApply along the path, and finally calls run() on the leaf. Parse and validation errors give
 * kExitUsage and hook failures give kExitError; both print the help of the command reached unless
 * a quiet flag was given.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <optional>

#include "cli/help.hpp"
#include "cli/suggest.hpp"
#include "core/strings.hpp"

namespace vr::cli {

namespace {

// One element of the parsed path, in command-line order.
struct Given {
  enum class Kind { Node, Flag, Arg } kind;
  Node* node = nullptr;
  const Flag* flag = nullptr;
  const Arg* arg = nullptr;
  std::string value{};
  // Starts true, so a boolean flag given bare means true; only an inline value such as "=false"
  // clears it.
  bool boolValue = true;
};

struct Trace {
  std::vector<Node*> nodes;  // root .. the command being parsed
  std::vector<Given> path;
  // Reset to 0 on each descent, because every node numbers its own arguments.
  size_t argsTaken = 0;  // positional arguments of nodes.back() already filled
  std::optional<std::string> error;
};

// The match ignores case, so "YES" and "False" are accepted.
std::optional<bool> parseBool(std::string_view v) {
  static const char* const yes[] = {"true", "1", "yes"};
  static const char* const no[] = {"false", "0", "no"};
  for (const char* y : yes)
    if (core::equalFoldAscii(v, y)) return true;
  for (const char* n : no)
    if (core::equalFoldAscii(v, n)) return false;
  return std::nullopt;
}

std::string tokenKind(std::string_view tok) {
  if (tok.starts_with("--")) return "long flag";
  return "short flag";
}

// A lone "-" is not a flag, so it is read as a positional.
bool looksLikeFlag(std::string_view tok) { return tok.size() > 1 && tok.front() == '-'; }

class Tracer {
 public:
  Tracer(Node& root, const std::vector<std::string>& args) : args_(args) {
    t_.nodes.push_back(&root);
    t_.path.push_back({Given::Kind::Node, &root});
  }

  Trace run() {
    bool onlyPositionals = false;
    // Stops at the first error, so later tokens are never examined.
    while (i_ < args_.size() && !t_.error) {
      const std::string& tok = args_[i_++];
      if (!onlyPositionals && tok == "--") {
        onlyPositionals = true;
      } else if (!onlyPositionals && tok.starts_with("--")) {
        longFlag(tok);
      } else if (!onlyPositionals && looksLikeFlag(tok)) {
        shortFlags(tok);
      } else {
        positional(tok);
      }
    }
    return std::move(t_);
  }

 private:
  // Searches only the nodes reached so far, root first, so a flag is known only after its command
  // appears; when names repeat, the first match wins.
  const Flag* findLong(std::string_view name) const {
    for (const Node* n : t_.nodes)
      for (const Flag& f : n->flags)
        if (f.name == name) return &f;
    return nullptr;
  }

  const Flag* findShort(char c) const {
    for (const Node* n : t_.nodes)
      for (const Flag& f : n->flags)
        if (f.shortName == c) return &f;
    return nullptr;
  }

  std::vector<std::string> knownFlags() const {
    std::vector<std::string> names;
    for (const Node* n : t_.nodes) {
      for (const Flag& f : n->flags) {
        names.push_back("--" + f.name);
        if (f.shortName) names.push_back(std::string("-") + f.shortName);
      }
    }
    return names;
  }

  void unknownFlag(const std::string& typed) {
    t_.error = withSuggestion("unknown flag " + typed, typed, knownFlags());
  }

  // The value of a text flag given without "=": the next argument.
  std::optional<std::string> nextValue(const std::string& shown) {
    if (i_ >= args_.size()) {
      t_.error = shown + ": expected string value but got nothing";
      return std::nullopt;
    }
    const std::string& next = args_[i_];
    // A following token that looks like a flag is not taken as the value: "--name -x" fails, but
    // "--name=-x" works.
    if (looksLikeFlag(next)) {
      t_.error = shown + ": expected string value but got " + core::quote(next) + " (" + tokenKind(next) + ")";
      return std::nullopt;
    }
    ++i_;
    return next;
  }

  void longFlag(const std::string& tok) {
    std::string body = tok.substr(2);
    std::optional<std::string> inlineValue;
    // Only the first "=" splits, so "--key=a=b" gives the value "a=b".
    if (auto eq = body.find('='); eq != std::string::npos) {
      inlineValue = body.substr(eq + 1);
      body.resize(eq);
    }
    const std::string typed = "--" + body;
    const Flag* flag = findLong(body);
    if (!flag) return unknownFlag(typed);
    Given g{Given::Kind::Flag, nullptr, flag};
    if (flag->takesValue()) {
      if (inlineValue) {
        g.value = *inlineValue;
      } else if (auto v = nextValue(typed)) {
        g.value = *v;
      } else {
        return;
      }
    } else if (inlineValue) {
      auto b = parseBool(*inlineValue);
      if (!b) {
        t_.error = typed + ": expected true or false but got " + core::quote(*inlineValue);
        return;
      }
      g.boolValue = *b;
    }
    t_.path.push_back(std::move(g));
  }

  // "-abc" is -a -b -c; a short flag that takes a value takes the rest of
  // the word, or the next argument when nothing follows it.
  void shortFlags(const std::string& tok) {
    // A value-taking flag consumes the rest of the word and ends the loop: with -n taking a value,
    // "-vnfoo" is -v then -n "foo".
    for (size_t k = 1; k < tok.size(); ++k) {
      const std::string typed = std::string("-") + tok[k];
      const Flag* flag = findShort(tok[k]);
      if (!flag) return unknownFlag(typed);
      Given g{Given::Kind::Flag, nullptr, flag};
      if (flag->takesValue()) {
        if (k + 1 < tok.size()) {
          g.value = tok.substr(k + 1);
        } else if (auto v = nextValue(typed)) {
          g.value = *v;
        } else {
          return;
        }
        t_.path.push_back(std::move(g));
        return;
      }
      t_.path.push_back(std::move(g));
    }
  }

  void positional(const std::string& tok) {
    Node* node = t_.nodes.back();
    // A node with children accepts a word only as a child name, so its own args are never filled.
    if (!node->children.empty()) {
      std::vector<std::string> names;
      for (Node& child : node->children) {
        if (child.name == tok) {
          t_.nodes.push_back(&child);
          t_.path.push_back({Given::Kind::Node, &child});
          t_.argsTaken = 0;
          return;
        }
        names.push_back(child.name);
      }
      t_.error = withSuggestion("unexpected argument " + tok, tok, names);
      return;
    }
    if (t_.argsTaken < node->args.size()) {
      Given g{Given::Kind::Arg};
      g.arg = &node->args[t_.argsTaken++];
      g.value = tok;
      t_.path.push_back(std::move(g));
      return;
    }
    t_.error = "unexpected argument " + tok;
  }

  const std::vector<std::string>& args_;
  size_t i_ = 0;
  Trace t_;
};

// Walks the whole tree, not just the selected path, so no target keeps a value that this command
// line did not give.
void resetAll(Node& node) {
  for (Flag& f : node.flags) {
    if (f.boolTarget) *f.boolTarget = false;
    if (f.textTarget) f.textTarget->clear();
  }
  for (Arg& a : node.args)
    if (a.target) a.target->clear();
  for (Node& child : node.children) resetAll(child);
}

// The first error of validation: a leaf must be selected, required arguments
// given, and values within their allowed lists.
std::optional<std::string> validate(const Trace& t) {
  const Node& selected = *t.nodes.back();
  if (!selected.children.empty()) {
    std::vector<std::string> names;
    // Lists at most five child names, followed by "..." when there are more.
    for (size_t k = 0; k < selected.children.size() && k < 5; ++k)
      names.push_back(core::quote(selected.children[k].name));
    if (selected.children.size() > 5) names.push_back("...");
    return "expected one of " + core::joinStrings(names, ", ");
  }
  if (!selected.command) return "no command selected";
  std::vector<std::string> missing;
  // Every missing required argument from argsTaken on is named in one message.
  for (size_t k = t.argsTaken; k < selected.args.size(); ++k)
    if (selected.args[k].required) missing.push_back("<" + selected.args[k].name + ">");
  if (!missing.empty()) return "expected " + core::quote(core::joinStrings(missing, " "));
  for (const Given& g : t.path) {
    // Allowed lists are checked only for positional arguments, never for flag values.
    if (g.kind != Given::Kind::Arg || g.arg->allowed.empty()) continue;
    if (std::find(g.arg->allowed.begin(), g.arg->allowed.end(), g.value) != g.arg->allowed.end()) continue;
    std::vector<std::string> quoted;
    quoted.reserve(g.arg->allowed.size());
    for (const auto& v : g.arg->allowed) quoted.push_back(core::quote(v));
    return "<" + g.arg->name + "> must be one of " + core::joinStrings(quoted, ",") + " but got " +
           core::quote(g.value);
  }
  return std::nullopt;
}

}  // namespace

void writeErrorLine(core::Output& err, const std::string& name, const std::string& message) {
  const std::string prefix = name + ": error: ";
  const auto lines = core::split(message, "\n");
  // Line feeds between errors stay; any other control character that reached
  // the message (server text, file names) is escaped, never sent to the terminal.
  err << prefix << core::escapeControls(lines[0]) << '\n';
  for (size_t k = 1; k < lines.size(); ++k)
    err << std::string(prefix.size(), ' ') << core::escapeControls(lines[k]) << '\n';
  err.flush();
}

namespace {

// True when a flag given asks for the error line alone, without the help.
bool quietOnError(const Trace& t) {
  for (const Given& g : t.path)
    if (g.kind == Given::Kind::Flag && g.flag->quietHelpOnError && g.boolValue) return true;
  return false;
}

// Writes the values given on the command line into their targets.
void applyValues(const Trace& t) {
  for (const Given& g : t.path) {
    // Help and Version flags write nothing here; execute acted on them earlier.
    if (g.kind == Given::Kind::Flag && g.flag->action == FlagAction::Set) {
      if (g.flag->boolTarget) *g.flag->boolTarget = g.boolValue;
      if (g.flag->textTarget) *g.flag->textTarget = g.value;
    } else if (g.kind == Given::Kind::Arg && g.arg->target) {
      *g.arg->target = g.value;
    }
  }
}

}  // namespace

int execute(Node& root, const std::vector<std::string>& args, const Options& opts, core::Output& out,
            core::Output& err) {
  Trace t = Tracer(root, args).run();

  auto help = [&] {
    std::vector<const Node*> path(t.nodes.begin(), t.nodes.end());
    return helpText(path, opts.name, opts.description);
  };
  // Help of the command being parsed, an empty line, then the error line.
  auto parseFailure = [&](const std::string& message, int status) {
    if (!quietOnError(t)) {
      // out is flushed before the error line is written, so the help comes first when both streams
      // reach one terminal.
      out << help() << '\n';
      out.flush();
    }
    writeErrorLine(err, opts.name, message);
    return status;
  };

  if (t.error) return parseFailure(*t.error, kExitUsage);

  // The loop follows command-line order: a beforeReset failure of a node before -h wins, and -h or
  // -v returns before the hooks of any node after it, before validation, so help works on a group.
  for (const Given& g : t.path) {
    if (g.kind == Given::Kind::Node && g.node->command) {
      if (auto st = g.node->command->beforeReset(); !st) return parseFailure(st.error().message(), kExitError);
    } else if (g.kind == Given::Kind::Flag && g.flag->action == FlagAction::Help) {
      out << help();
      out.flush();
      return kExitOk;
    } else if (g.kind == Given::Kind::Flag && g.flag->action == FlagAction::Version) {
      auto v = opts.vars.find("version");
      out << (v == opts.vars.end() ? std::string() : v->second) << '\n';
      out.flush();
      return kExitOk;
    }
  }

  resetAll(root);
  applyValues(t);
  // Validation runs after applyValues, so even a rejected command line leaves its given values in
  // the targets.
  if (auto problem = validate(t)) return parseFailure(*problem, kExitUsage);

  for (const Given& g : t.path) {
    if (g.kind != Given::Kind::Node || !g.node->command) continue;
    if (auto st = g.node->command->afterApply(opts.vars); !st) return parseFailure(st.error().message(), kExitError);
  }

  // A run() failure prints no help; opts.runFailure can take over by returning a status, and
  // otherwise the standard error line and kExitError follow.
  if (auto st = t.nodes.back()->command->run(); !st) {
    out.flush();
    if (opts.runFailure)
      if (auto status = opts.runFailure(st.error(), err)) return *status;
    writeErrorLine(err, opts.name, st.error().message());
    return kExitError;
  }
  return kExitOk;
}

}  // namespace vr::cli
