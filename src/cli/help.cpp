/*
 * Builds the help text for one command path: a usage line, the wrapped help text, then argument,
 * flag and command blocks laid out in two columns. helpText collects the rows of each block and
 * hands them to writeColumns, which sizes the left column and wraps the right one with wrapText.
 * Flags come from every node on the path, root first, with an empty row between levels.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <array>

#include "core/strings.hpp"

namespace vr::cli {

namespace {

constexpr size_t kIndent = 2;
constexpr size_t kColumnPadding = 4;

std::string argSummary(const Arg& arg) { return arg.required ? "<" + arg.name + ">" : "[<" + arg.name + ">]"; }

std::string flagSummary(const Flag& flag) {
  // Four spaces take the place of a missing "-x, " so that long names line up with the ones that
  // have a short form.
  std::string s = flag.shortName ? std::string("-") + flag.shortName + ", " : std::string("    ");
  s += "--" + flag.name;
  if (flag.takesValue()) s += "=STRING";
  return s;
}

// Rows of two columns, indented by two spaces. The left column is as wide as
// its widest entry (entries of 30 columns or more get their own line); the
// right column is wrapped in the remaining width.
void writeColumns(std::string& out, const std::vector<std::array<std::string, 2>>& rows, size_t width) {
  // With width 80, inner is 78, so maxLeft is max(30, 375*78/1000 = 29) = 30.
  const size_t inner = width > kIndent ? width - kIndent : width;
  const size_t maxLeft = std::max<size_t>(30, 375 * inner / 1000);
  size_t left = 0;
  for (const auto& row : rows) {
    // An entry at or past maxLeft does not widen the column; it gets its own line instead.
    if (row[0].size() > left && row[0].size() < maxLeft) left = row[0].size();
  }
  const std::string indent(kIndent, ' ');
  const std::string offset(left + kColumnPadding, ' ');
  // The right column keeps at least 10 columns even when the left column nearly fills the line;
  // with inner 78 and left 20 it is 54.
  const size_t rightWidth = inner > left + kColumnPadding + 10 ? inner - left - kColumnPadding : 10;
  for (const auto& row : rows) {
    if (row[0].empty() && row[1].empty()) {  // separator between flag levels
      out += "\n";
      continue;
    }
    std::vector<std::string> lines = wrapText(row[1], rightWidth);
    std::string line = indent + row[0];
    size_t first = 0;
    // For a long entry, first stays 0, so every help line goes below it under the offset.
    if (row[0].size() < maxLeft) {
      line += std::string(left - row[0].size() + kColumnPadding, ' ');
      if (!lines.empty()) line += lines[0];
      first = 1;
    }
    out += line + "\n";
    for (size_t i = first; i < lines.size(); ++i) out += indent + offset + lines[i] + "\n";
  }
}

void writeWrapped(std::string& out, const std::string& text, size_t width) {
  for (const auto& line : wrapText(text, width)) out += line + "\n";
}

}  // namespace

std::vector<std::string> wrapText(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  // An empty paragraph still pushes an empty line, so blank lines in the text survive.
  for (const auto& para : core::split(text, "\n")) {
    std::string line;
    for (const auto& word : core::split(para, " ")) {
      if (word.empty()) continue;
      // A word longer than width is never split; it stands alone on its line and overflows it.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        lines.push_back(line);
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string helpText(const std::vector<const Node*>& path, const std::string& programName,
                     const std::string& description, size_t width) {
  const Node& node = *path.back();
  const bool isRoot = path.size() == 1;

  std::string commandPath;
  // Starts at 1 because programName stands in for the root.
  for (size_t i = 1; i < path.size(); ++i) commandPath += " " + path[i]->name;
  std::string usage = "Usage: " + programName + commandPath;
  for (const Arg& arg : node.args) usage += " " + argSummary(arg);
  if (!node.children.empty()) usage += " <command>";
  usage += " [flags]";

  std::string out = usage + "\n";
  const std::string& help = isRoot ? description : node.help;
  if (!help.empty()) {
    out += "\n";
    writeWrapped(out, help, width);
  }

  if (!node.args.empty()) {
    std::vector<std::array<std::string, 2>> rows;
    rows.reserve(node.args.size());
    for (const Arg& arg : node.args) rows.push_back({argSummary(arg), argHelp(arg)});
    out += "\nArguments:\n";
    writeColumns(out, rows, width);
  }

  std::vector<std::array<std::string, 2>> flagRows;
  for (const Node* level : path) {
    if (level->flags.empty()) continue;
    if (!flagRows.empty()) flagRows.push_back({"", ""});
    for (const Flag& flag : level->flags) flagRows.push_back({flagSummary(flag), flag.help});
  }
  if (!flagRows.empty()) {
    out += "\nFlags:\n";
    writeColumns(out, flagRows, width);
  }

  // commandPath starts with a space, so it is trimmed before leavesOf gets it as the prefix.
  const std::string prefix(core::trimSpace(commandPath));
  auto leaves = leavesOf(node, prefix);
  if (!leaves.empty()) {
    std::vector<std::array<std::string, 2>> rows;
    rows.reserve(leaves.size());
    for (const Leaf& leaf : leaves) rows.push_back({leaf.path, leaf.node->help});
    out += "\nCommands:\n";
    writeColumns(out, rows, width);
  }

  if (isRoot && !leaves.empty()) {
    out += "\nRun \"" + programName + " <command> --help\" for more information on a command.\n";
  }
  return out;
}

}  // namespace vr::cli
