// Natural key order: how the extra front-matter keys of a SKILL.md, and the
// keys of its nested mappings, are ordered when written. Pure functions: safe
// to call from several threads.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace vr::skills {

// True when key `a` sorts before key `b` in natural key order: letters by code
// point; a non-letter before a letter unless a digit came just before; runs of
// digits by numeric value (step2 < step10), the shorter run first when equal;
// other characters by code point; a prefix before the longer key.
bool naturalLess(std::string_view a, std::string_view b);

// `value` with the keys of every mapping, at any depth, in natural key order.
// Keys that compare equal keep their order. The second form moves the values
// out of `value`.
nlohmann::ordered_json sortKeysNaturally(const nlohmann::ordered_json& value);
nlohmann::ordered_json sortKeysNaturally(nlohmann::ordered_json&& value);

}  // namespace vr::skills
