#include "cli/man.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace vr::cli {

namespace {

// The code point of the UTF-8 sequence at `pos` and its length; a byte that
// does not start a valid sequence is read as U+FFFD, one byte long.
std::pair<char32_t, size_t> decodeUtf8(std::string_view s, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  size_t len = 0;
  char32_t cp = 0;
  if (lead >= 0xf0 && lead < 0xf5) {
    len = 4;
    cp = lead & 0x07;
  } else if (lead >= 0xe0) {
    len = lead < 0xf0 ? 3 : 0;
    cp = lead & 0x0f;
  } else if (lead >= 0xc2) {
    len = 2;
    cp = lead & 0x1f;
  }
  if (len == 0 || pos + len > s.size()) return {U'\ufffd', 1};
  for (size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xc0) != 0x80) return {U'\ufffd', 1};
    cp = (cp << 6) | (byte(pos + i) & 0x3f);
  }
  return {cp, len};
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string bold(std::string_view text) { return "\\fB" + roffEscape(text) + "\\fR"; }

std::string argSummary(const Arg& arg) { return arg.required ? "<" + arg.name + ">" : "[<" + arg.name + ">]"; }

std::string flagTag(const Flag& flag) {
  std::string tag;
  if (flag.shortName) tag = bold(std::string("-") + flag.shortName) + ", ";
  tag += bold("--" + flag.name);
  if (flag.takesValue()) tag += "=\\fISTRING\\fR";
  return tag;
}

// A paragraph: each line of `text` filled by roff, lines kept apart by .br.
void paragraphText(std::string& out, std::string_view text) {
  bool first = true;
  for (const auto& line : core::split(text, "\n")) {
    if (!first) out += ".br\n";
    first = false;
    out += roffEscape(core::trimSpace(line)) + "\n";
  }
}

void taggedParagraph(std::string& out, const std::string& tagRoff, std::string_view text) {
  out += ".TP\n" + tagRoff + "\n";
  paragraphText(out, text);
}

void sectionHeading(std::string& out, std::string_view title) { out += ".SH \"" + roffEscape(title) + "\"\n"; }

void writeFlags(std::string& out, const std::vector<Flag>& flags) {
  for (const Flag& flag : flags) taggedParagraph(out, flagTag(flag), flag.help);
}

// The nodes from `root`'s child down to each leaf, in declaration order.
void collectPaths(const Node& node, std::vector<const Node*>& path, std::vector<std::vector<const Node*>>& paths) {
  for (const Node& child : node.children) {
    path.push_back(&child);
    if (child.children.empty())
      paths.push_back(path);
    else
      collectPaths(child, path, paths);
    path.pop_back();
  }
}

}  // namespace

std::string roffEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool lineStart = true;
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      auto [cp, len] = decodeUtf8(text, pos);
      out += fmt::format("\\[u{:04X}]", static_cast<uint32_t>(cp));
      pos += len;
      lineStart = false;
      continue;
    }
    ++pos;
    if (c == '\n') {
      out += '\n';
      lineStart = true;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      if (c == '\t') {
        out += ' ';
        lineStart = false;
      }
      continue;
    }
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = false;
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string manPage(const Node& root, const ManPage& page) {
  std::string out;
  out += ".\\\" Generated from the program's command tree; do not edit.\n";
  out += ".TH \"" + roffEscape(upper(page.programName)) + "\" 1 \"\" \"" +
         roffEscape(page.programName + " " + page.version) + "\" \"User Commands\"\n";

  sectionHeading(out, "NAME");
  out += roffEscape(page.programName) + " \\- " + roffEscape(page.summary) + "\n";

  sectionHeading(out, "SYNOPSIS");
  out += bold(page.programName) + " \\fIcommand\\fR [\\fIflags\\fR]\n.br\n";
  out += bold(page.programName) + " [" + bold("-h") + " | " + bold("-v") + "]\n";

  sectionHeading(out, "DESCRIPTION");
  for (size_t i = 0; i < page.description.size(); ++i) {
    if (i > 0) out += ".PP\n";
    paragraphText(out, page.description[i]);
  }

  sectionHeading(out, "COMMANDS");
  std::vector<const Node*> path;
  std::vector<std::vector<const Node*>> paths;
  collectPaths(root, path, paths);
  for (const auto& nodes : paths) {
    const Node& leaf = *nodes.back();
    std::string usage;
    for (const Node* n : nodes) usage += (usage.empty() ? "" : " ") + n->name;
    for (const Arg& arg : leaf.args) usage += " " + argSummary(arg);
    usage += " [flags]";
    out += ".SS \"" + roffEscape(usage) + "\"\n";
    paragraphText(out, leaf.help);
    for (const Arg& arg : leaf.args) taggedParagraph(out, bold(argSummary(arg)), argHelp(arg));
    // Flags of the groups on the way down and of the command itself; the
    // root's are listed once, under GLOBAL FLAGS.
    for (const Node* n : nodes) writeFlags(out, n->flags);
  }

  sectionHeading(out, "GLOBAL FLAGS");
  out += "Valid with every command.\n";
  writeFlags(out, root.flags);

  for (const ManSection& section : page.sections) {
    sectionHeading(out, section.title);
    for (size_t i = 0; i < section.items.size(); ++i) {
      const ManItem& item = section.items[i];
      if (!item.tag.empty()) {
        taggedParagraph(out, bold(item.tag), item.text);
        continue;
      }
      if (i > 0) out += ".PP\n";  // also ends the indent of a tagged paragraph
      paragraphText(out, item.text);
    }
  }
  return out;
}

}  // namespace vr::cli
