// What tests and fuzz targets of the skills client use beside
// skills/client.hpp. Included by them and by client.cpp alone;
// scripts/check-layers refuses it elsewhere in src/.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "net/http.hpp"
#include "skills/client.hpp"
#include "skills/types.hpp"

namespace vr::skills {

// makeClient for a URL given as text, read by net::BaseUrl::parse (one
// trailing "/" is ignored). Fails with "failed to parse Registry url:
// <reason>" when it does not parse.
core::Result<Client> makeClient(std::string_view baseURL, std::string_view accessToken, net::HttpClient& http);

// decodeListAnswer through the general JSON reader alone, without the quick
// reader of skills/json_scan in front (what the quick reader gives must be
// what this gives; the tests and a fuzz target compare the two).
core::Result<std::vector<Metadata>> decodeListAnswerByTree(const net::Response& resp);

}  // namespace vr::skills
