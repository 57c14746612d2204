// Quick readers of the two large JSON documents of a sync: the list answer
// (one record per skill the user may read) and the manifest. They read the
// documents as they are usually written, without building a tree, and give
// up (nullopt) on anything outside that shape: a lone surrogate escape, a
// control character, an escape in a member name, a member name given twice, a number that is not a small integer,
// a value of an unexpected type, nesting deeper than a few levels, text that
// is not UTF-8, a byte order mark. The callers then read the document with the
// general reader (net/json.hpp), which gives the result or the error by the
// full rules; whenever a quick reader gives a result, it is the one the
// general reader gives.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "skills/manifest.hpp"
#include "skills/types.hpp"

namespace vr::skills {

// The records of a list answer by the wire rules of decodeListAnswer: the
// first JSON value only (what follows it is not read), member names matched
// without regard to letter case, null members skipped, unknown members
// ignored, a null record as an empty one.
std::optional<std::vector<Metadata>> scanListAnswer(std::string_view body);

// A manifest by the rules of decodeManifest: exactly one value with nothing
// but white space behind it.
std::optional<ManifestV1> scanManifest(std::string_view text);

}  // namespace vr::skills
