// The roff writer of the manual page: escaping, and the page of a small tree.
#include <gtest/gtest.h>

#include "cli/man.hpp"

namespace vr::cli {
namespace {

TEST(RoffEscape, PrintsTheTextAsItIs) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain words", "plain words"},
      {"--dry-run and -i", "\\-\\-dry\\-run and \\-i"},
      {"a\\b", "a\\eb"},
      {"\\fB not a font", "\\efB not a font"},
      {".SH inject", "\\&.SH inject"},
      {"'br inject", "\\&'br inject"},
      {"one\n.two\n'three", "one\n\\&.two\n\\&'three"},
      {"a . and ' inside", "a . and ' inside"},
      {"ctrl\x1b[31m\x07", "ctrl[31m"},
      {"tab\there", "tab here"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x99\x82", "caf\\[u00E9] \\[u2014] \\[u1F642]"},
      {"bad \xff byte", "bad \\[uFFFD] byte"},
      {"cut \xe2\x80", "cut \\[uFFFD]\\[uFFFD]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(roffEscape(c.in), c.want);
  }
}

TEST(ManPage, ListsEveryLeafWithItsArgumentsAndFlagsOnce) {
  bool b = false;
  std::string t;
  Node root;
  root.flags = {Flag{.name = "help", .shortName = 'h', .help = "Show help.", .action = FlagAction::Help}};
  Node group{.name = "grp", .help = "A group."};
  group.flags = {Flag{.name = "group-flag", .help = "On the group.", .boolTarget = &b}};
  Node leaf{.name = "leaf", .help = "First line.\n.dangerous second line"};
  leaf.args = {Arg{.name = "shell", .help = "One of ${enum}.", .required = true, .allowed = {"a", "b"}}};
  leaf.flags = {Flag{.name = "value", .shortName = 'x', .help = "Takes text.", .textTarget = &t}};
  group.children = {std::move(leaf)};
  root.children = {std::move(group), Node{.name = "solo", .help = "Alone."}};

  const std::string page = manPage(root, ManPage{.programName = "tool",
                                                 .summary = "a tool",
                                                 .version = "1.2.3",
                                                 .description = {"First.", "Second."},
                                                 .sections = {{"FILES", {{"~/x", "A file."}, {"", "Plain."}}}}});
  const std::string want =
      ".\\\" Generated from the program's command tree; do not edit.\n"
      ".TH \"TOOL\" 1 \"\" \"tool 1.2.3\" \"User Commands\"\n"
      ".SH \"NAME\"\ntool \\- a tool\n"
      ".SH \"SYNOPSIS\"\n\\fBtool\\fR \\fIcommand\\fR [\\fIflags\\fR]\n.br\n"
      "\\fBtool\\fR [\\fB\\-h\\fR | \\fB\\-v\\fR]\n"
      ".SH \"DESCRIPTION\"\nFirst.\n.PP\nSecond.\n"
      ".SH \"COMMANDS\"\n"
      ".SS \"grp leaf <shell> [flags]\"\nFirst line.\n.br\n\\&.dangerous second line\n"
      ".TP\n\\fB<shell>\\fR\nOne of a,b.\n"
      ".TP\n\\fB\\-\\-group\\-flag\\fR\nOn the group.\n"
      ".TP\n\\fB\\-x\\fR, \\fB\\-\\-value\\fR=\\fISTRING\\fR\nTakes text.\n"
      ".SS \"solo [flags]\"\nAlone.\n"
      ".SH \"GLOBAL FLAGS\"\nValid with every command.\n"
      ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nShow help.\n"
      ".SH \"FILES\"\n.TP\n\\fB~/x\\fR\nA file.\n.PP\nPlain.\n";
  EXPECT_EQ(page, want);
}

}  // namespace
}  // namespace vr::cli
