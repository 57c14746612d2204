// The manual page of a command tree, in roff with the man macros: NAME,
// SYNOPSIS, DESCRIPTION, COMMANDS (every leaf with its arguments and flags,
// from the same tree and texts as the help), GLOBAL FLAGS (the root's), then
// the sections the caller adds (EXIT STATUS, FILES, ...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/tree.hpp"

namespace vr::cli {

// One entry of a section: a tagged paragraph (`tag` in bold, `text` indented
// below it) or, with an empty tag, a plain paragraph. Line feeds in `text`
// break lines.
struct ManItem {
  std::string tag;
  std::string text;
};

struct ManSection {
  std::string title;  // upper case by convention: "EXIT STATUS"
  std::vector<ManItem> items;
};

struct ManPage {
  std::string programName;
  std::string summary;                   // the NAME line after the dash
  std::string version;                   // shown in the page's footer with the program name
  std::vector<std::string> description;  // paragraphs
  std::vector<ManSection> sections;      // after GLOBAL FLAGS, in this order
};

// The page of `root` (section 1). No date is written, so the same tree and
// texts give the same bytes.
std::string manPage(const Node& root, const ManPage& page);

// `text` as roff input that prints it as it is: backslashes as \e, every
// hyphen-minus as \- (so flags and paths copied from the page work), a "."
// or "'" that would start a line behind \&, characters outside ASCII as
// \[uXXXX], other control characters dropped. Line feeds are kept.
std::string roffEscape(std::string_view text);

}  // namespace vr::cli
