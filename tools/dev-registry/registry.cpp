/*
 * Serves a local imitation of a device-authorization and skills API over httplib from a folder of
 * skill fixtures, plus /_dev endpoints through which tests steer behaviour and read counters.
 * Registry::mount registers every route; each API handler passes through a shared front (counting,
 * latency, forced redirect or status) and answers through send, which applies raw-body,
 * truncation, slow-body and gzip handling. Knobs, tokens, device codes, counters and the
 * id-to-folder index live in the Registry and are guarded by mu_, while compressed bodies have
 * their own lock. Skills are read from disk on each request unless preload ran, in which case list
 * and content bodies come from memory. The required order is: construct, optionally preload,
 * mount, then serve.
 */
#include "registry.hpp"

#include <httplib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/strings.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace devreg {

namespace {

// When this pool thread finished reading the request it is answering.
thread_local std::chrono::system_clock::time_point tRequestRead;

// Writes `line` with one call (short writes of a pipe or file are retried).
void writeLine(int fd, const std::string& line) {
  // Any error other than EINTR, or a zero-byte write, drops the rest of the line and returns
  // quietly, so a failing trace file or stderr does not fail the request being logged.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The client_id both OAuth endpoints require, and the scope echoed in every token answer.
constexpr const char* kClientId = "velmor-registry-cli";
constexpr const char* kScope = "skills-read";

// Whether an Accept-Encoding header allows gzip (listed, or "*", with a
// weight above zero).
bool acceptsGzip(const std::string& header) {
  // Spaces and tabs are dropped and the header lower-cased first, so "GZip ; q=0.5" becomes
  // "gzip;q=0.5". "br, gzip;q=0" yields false because q is 0, and "*;q=0.1" yields true. A q value
  // atof cannot read becomes 0 and counts as a refusal.
  std::string h;
  for (unsigned char c : header)
    if (c != ' ' && c != '\t') h += static_cast<char>(std::tolower(c));
  std::stringstream items(h);
  for (std::string item; std::getline(items, item, ',');) {
    std::string coding = item.substr(0, item.find(';'));
    double q = 1;
    if (size_t at = item.find(";q="); at != std::string::npos) q = std::atof(item.c_str() + at + 3);
    if ((coding == "gzip" || coding == "x-gzip" || coding == "*") && q > 0) return true;
  }
  return false;
}

// When the file cannot be opened, *ok is set to false and the returned string is empty.
std::string readAll(const fs::path& p, bool* ok = nullptr) {
  std::ifstream in(p, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Standard base64 with padding (RFC 4648, section 4).
std::string base64(const std::string& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three input bytes becomes four characters, and a short last group is padded with
  // '='. For "M" (0x4D), v is 0x4D0000: bits 18 and up give index 19 ('T'), the next six bits give
  // 16 ('Q'), and two '=' follow, giving "TQ==".
  out.reserve(4 * ((data.size() + 2) / 3));
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t left = data.size() - i;
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (left > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    if (left > 2) v |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 0x3f];
    out += kAlphabet[(v >> 12) & 0x3f];
    out += left > 1 ? kAlphabet[(v >> 6) & 0x3f] : '=';
    out += left > 2 ? kAlphabet[v & 0x3f] : '=';
  }
  return out;
}

// A call that returns 0 or an error, such as an interrupted one, is simply retried until every
// byte is filled. The result has two hex characters per byte, so randomHex(16) is 32 characters
// long.
std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  for (size_t got = 0; got < bytes;) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// Compact output. Invalid UTF-8 inside strings is replaced instead of throwing, so a text body
// that is not valid UTF-8 can still be serialised.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void sendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& description) {
  sendJson(res, status, {{"error", code}, {"error_description", description}});
}

}  // namespace

// One skill folder of the fixtures: meta.json, body.md, files/.
struct Skill {
  // Folder of the skill; body.md and files/ are read relative to it.
  fs::path dir;
  json meta;
  // The string "id" of meta.json, or the folder name. This is the key used for lookups and the
  // content route.
  std::string id;
};

namespace {

// Reads one skill folder's meta.json.
bool loadSkill(const fs::path& d, Skill& s, std::string& err) {
  s.dir = d;
  s.meta = json::parse(readAll(d / "meta.json"), nullptr, false);
  if (s.meta.is_discarded() || !s.meta.is_object()) {
    err = "invalid meta.json in " + d.string();
    return false;
  }
  // A missing or non-string id falls back to the folder name for lookups, while metadataOf and
  // contentOf still send meta's "id" exactly as written.
  s.id = s.meta.contains("id") && s.meta["id"].is_string() ? s.meta["id"].get<std::string>() : d.filename().string();
  return true;
}

// Reads every skill folder of `root` in name order. A folder whose meta.json is
// missing is skipped; one that does not parse is an error.
bool loadSkills(const std::string& root, std::vector<Skill>& out, std::string& err) {
  std::error_code ec;
  std::vector<fs::path> dirs;
  // Only subfolders holding a meta.json count; plain files and empty folders are ignored. An
  // iteration error ends the loop and fails the whole load.
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->is_directory() && fs::exists(it->path() / "meta.json")) dirs.push_back(it->path());
  if (ec) {
    err = "cannot read fixtures folder " + root + ": " + ec.message();
    return false;
  }
  // Sorted by path, so the list follows folder names, not ids. The zero-padded names from
  // generateFixtures keep skill-00002 ahead of skill-00010.
  std::sort(dirs.begin(), dirs.end());
  for (const auto& d : dirs) {
    Skill s;
    // A single unparsable meta.json fails the whole load, with err naming that folder.
    if (!loadSkill(d, s, err)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

// Supporting files under files/, relative paths in name order.
std::vector<std::string> supportingFiles(const Skill& s) {
  std::vector<std::string> rels;
  fs::path base = s.dir / "files";
  std::error_code ec;
  // A missing files/ folder sets ec and yields an empty list rather than an error. Paths use
  // forward slashes, for example "scripts/run.sh".
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) rels.push_back(fs::relative(it->path(), base).generic_string());
  // Names listed under meta "unavailable" are added even when no such file exists, so a fixture
  // can declare a file that only ever appears as unavailable. A name already present is not added
  // twice.
  if (s.meta.contains("unavailable") && s.meta["unavailable"].is_object())
    for (const auto& [name, reason] : s.meta["unavailable"].items())
      if (std::find(rels.begin(), rels.end(), name) == rels.end()) rels.push_back(name);
  std::sort(rels.begin(), rels.end());
  return rels;
}

// A meta.json member as written there (any JSON type, so a fixture can send a
// wrong type on purpose), or `fallback` when absent.
json member(const json& meta, const char* name, json fallback) {
  // A member that is present but null is returned as null, not replaced by the fallback.
  auto it = meta.find(name);
  return it == meta.end() ? fallback : *it;
}

json metadataOf(const Skill& s, long versionOffset) {
  json m;
  m["id"] = member(s.meta, "id", s.id);
  m["name"] = member(s.meta, "name", s.dir.filename().string());
  json version = member(s.meta, "version", 1);
  // Only an integer version is shifted, so version 3 with offset 2 becomes 5. A string or float
  // version passes through unchanged.
  m["version"] = version.is_number_integer() ? json(version.get<int64_t>() + versionOffset) : version;
  // The default count includes names that appear only under "unavailable".
  m["fileCount"] = member(s.meta, "fileCount", supportingFiles(s).size());
  m["createdByRegistry"] = member(s.meta, "createdByRegistry", true);
  return m;
}

json contentOf(const Skill& s) {
  json c;
  c["id"] = member(s.meta, "id", s.id);
  c["name"] = member(s.meta, "name", s.dir.filename().string());
  c["description"] = member(s.meta, "description", "");
  bool hasBody = false;
  // A readable body.md wins over a meta "body" member, even when body.md is empty.
  std::string body = readAll(s.dir / "body.md", &hasBody);
  c["body"] = hasBody ? json(body) : member(s.meta, "body", "");
  c["frontmatter"] = member(s.meta, "frontmatter", json::object());
  c["disableModelInvocation"] = member(s.meta, "disableModelInvocation", false);
  c["userInvocable"] = member(s.meta, "userInvocable", false);
  // allowedTools is sent only when meta has it, and in whatever JSON type meta gives it.
  if (s.meta.contains("allowedTools")) c["allowedTools"] = s.meta["allowedTools"];
  json files = json::array();
  json unavailable =
      s.meta.contains("unavailable") && s.meta["unavailable"].is_object() ? s.meta["unavailable"] : json::object();
  for (const auto& rel : supportingFiles(s)) {
    json f;
    f["relativePath"] = rel;
    // Unavailable entries carry neither content nor body, and a non-string reason is sent as
    // "unavailable".
    if (unavailable.contains(rel)) {
      f["available"] = false;
      f["unavailableReason"] = unavailable[rel].is_string() ? unavailable[rel].get<std::string>() : "unavailable";
      f["isBinary"] = false;
      f["isExecutable"] = false;
      files.push_back(f);
      continue;
    }
    fs::path p = s.dir / "files" / rel;
    std::string data = readAll(p);
    struct stat st {};
    // Only the owner's execute bit counts.
    bool exec = ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
    // Any NUL byte or invalid UTF-8 marks a file as binary. A binary file is sent base64-encoded
    // under "body"; a text file is sent raw under "content".
    bool binary = data.find('\0') != std::string::npos || !vr::core::isValidUtf8(data);
    f["isBinary"] = binary;
    f["isExecutable"] = exec;
    f["available"] = true;
    if (binary) {
      f["body"] = base64(data);
    } else {
      f["content"] = data;
    }
    files.push_back(f);
  }
  c["files"] = files;
  return c;
}

// Truncated JSON, for the malformed-body knob.
std::string malformedJson(const std::string& good) { return good.substr(0, good.size() / 2); }

}  // namespace

Registry::Registry(Options opts) : opts_(std::move(opts)), knobs_(opts_.knobs) {
  // A non-object value is replaced by an empty object, so the later find, erase and value calls
  // always work on an object.
  if (!knobs_.is_object()) knobs_ = json::object();
}

std::string Registry::preload() {
  std::vector<Skill> skills;
  std::string err;
  if (!loadSkills(opts_.fixturesDir, skills, err)) return err;
  for (const auto& s : skills) {
    // Stored with offset 0; a version_offset knob is applied per request by the list handler.
    preloadedList_.push_back(metadataOf(s, 0));
    // For a duplicate id, emplace keeps the first folder's body. Each body is compressed now so
    // the first gzip answer is served from the cache.
    auto [it, _] = preloadedContent_.emplace(s.id, dump(contentOf(s)));
    (void)gzipped(it->second);  // compressed ahead, as a caching proxy would hold them
  }
  // The list as sent while no knob changes it, made once (a list of 10,000
  // skills takes longer to build than to send).
  json list = json::array();
  for (const json& m : preloadedList_) list.push_back(m);
  // After this, edits to the fixtures folder are not seen by the list or content endpoints.
  preloadedListBody_ = dump({{"skills", list}});
  (void)gzipped(preloadedListBody_);
  // Handlers read preloaded_ and the preloaded containers without a lock, so preload has to finish
  // before the server answers any request.
  preloaded_ = true;
  return "";
}

void Registry::mergeKnobs(const json& patch) {
  std::lock_guard lock(mu_);
  // A null value removes a knob and any other value replaces it whole; nested objects are not
  // merged. Posting {"latency_ms":{"list":5}} therefore drops an earlier
  // {"latency_ms":{"content":9}}.
  for (const auto& [k, v] : patch.items()) {
    if (v.is_null())
      knobs_.erase(k);
    else
      knobs_[k] = v;
  }
}

json Registry::knob(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = knobs_.find(name);
  // Returns a copy taken under the lock, so callers inspect it without holding mu_. An absent knob
  // gives null.
  return it == knobs_.end() ? json() : *it;
}

// A plain number applies to every endpoint, and an object picks the endpoint's own member. With
// {"latency_ms":{"list":200}}, list gets 200 and token gets 0. A float such as 1.5 is truncated to
// 1.
long Registry::perEndpoint(const std::string& name, const std::string& endpoint) const {
  json v = knob(name);
  if (v.is_number()) return v.get<long>();
  if (v.is_object() && v.contains(endpoint) && v[endpoint].is_number()) return v[endpoint].get<long>();
  return 0;
}

bool Registry::listed(const std::string& name, const std::string& value) const {
  json v = knob(name);
  if (!v.is_array()) return false;
  // Non-string entries are ignored, so ["list", 3] matches only "list".
  return std::any_of(v.begin(), v.end(), [&](const json& e) { return e.is_string() && e.get<std::string>() == value; });
}

void Registry::count(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  ++requests_[endpoint];
}

bool Registry::findSkill(const std::string& id, Skill& out, std::string& err) {
  // The folder remembered for this id, if its meta.json still names it;
  // otherwise a scan of every folder, which also refreshes the index.
  fs::path known;
  {
    std::lock_guard lock(mu_);
    if (auto it = folderById_.find(id); it != folderById_.end()) known = it->second;
  }
  // The remembered folder is used only if its meta.json still names this id. A deleted folder or a
  // changed id falls through to a full scan.
  if (!known.empty() && fs::exists(known / "meta.json") && loadSkill(known, out, err) && out.id == id) return true;
  // Clears any error from the stale folder, so an empty err after a miss still means "not found"
  // to the caller, which answers 404.
  err.clear();
  std::vector<Skill> skills;
  if (!loadSkills(opts_.fixturesDir, skills, err)) return false;
  std::lock_guard lock(mu_);
  // The index is rebuilt from scratch, so folders removed from disk drop out of it.
  folderById_.clear();
  bool found = false;
  for (auto& s : skills) {
    folderById_[s.id] = s.dir;
    if (s.id == id && !found) {
      out = s;
      found = true;
    }
  }
  return found;
}

// The caller holds mu_. issuedOrder_ keeps every token and device code in issue order for
// /_dev/tokens.
std::string Registry::issue(std::set<std::string>& into, const char* prefix) {
  std::string t = std::string(prefix) + randomHex(16);
  into.insert(t);
  issuedOrder_.push_back(t);
  return t;
}

bool Registry::authorised(const std::string& header) {
  constexpr std::string_view kScheme = "Bearer ";
  // The scheme is matched case-insensitively, and at least one character has to follow "Bearer ".
  if (header.size() <= kScheme.size() || !vr::core::equalFoldAscii(header.substr(0, kScheme.size()), kScheme))
    return false;
  std::string token = header.substr(kScheme.size());
  // The static token is checked before the lock is taken and never appears in accessTokens_, so
  // /_dev/revoke does not affect it.
  if (!opts_.staticToken.empty() && token == opts_.staticToken) return true;
  std::lock_guard lock(mu_);
  // Revoked tokens stay in accessTokens_ and are refused only through revokedAccess_.
  return accessTokens_.count(token) && !revokedAccess_.count(token);
}

std::shared_ptr<const std::string> Registry::gzipped(const std::string& body) {
  {
    std::lock_guard lock(gzipMu_);
    // The cache is keyed by the whole uncompressed body, so identical answers share one compressed
    // copy.
    if (auto it = gzipCache_.find(body); it != gzipCache_.end()) return it->second;
  }
  z_stream zs{};
  // Window bits of 15 + 16 make zlib write a gzip header and trailer. On any failure the result is
  // null and the caller sends the body uncompressed.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
  // deflateBound plus slack lets a single Z_FINISH call finish the stream; any other outcome
  // returns null below.
  std::string out(deflateBound(&zs, body.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return nullptr;
  auto gz = std::make_shared<const std::string>(std::move(out));
  std::lock_guard lock(gzipMu_);
  constexpr size_t kMaxCacheBytes = 256u << 20;
  // The cache stops growing at 256 MiB, counting both body and compressed bytes. Bodies past that
  // point are compressed anew on each call but still returned. When two threads compress the same
  // body, emplace keeps the first copy and counts its bytes once.
  if (gzipCacheBytes_ + body.size() + gz->size() <= kMaxCacheBytes) {
    if (gzipCache_.emplace(body, gz).second) gzipCacheBytes_ += body.size() + gz->size();
  }
  return gz;
}

void Registry::mount(httplib::Server& svr) {
  // Common front of every API endpoint: counting, latency, forced status.
  // Returns false when the forced status has already answered.
  auto front = [this](const std::string& endpoint, httplib::Response& res) {
    // Counting comes first, so redirected and forced-status requests still appear in /_dev/stats,
    // and the latency is applied before either of those answers.
    count(endpoint);
    if (long ms = perEndpoint("latency_ms", endpoint); ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    json redirect = knob("redirect");
    if (redirect.is_object() && redirect.contains(endpoint) && redirect[endpoint].is_object()) {
      const json& r = redirect[endpoint];
      // Redirect is checked before forced status, with defaults of 307 and "/".
      res.status = r.value("status", 307);
      res.set_header("Location", r.value("location", std::string("/")));
      res.set_content("redirected", "text/plain");
      return false;
    }
    json status = knob("status");
    // With {"status":{"list":503}}, list answers 503 with status_body's string for list when one
    // is given, or a forced_status error otherwise.
    if (status.is_object() && status.contains(endpoint) && status[endpoint].is_number()) {
      json bodies = knob("status_body");
      std::string body = bodies.is_object() && bodies.contains(endpoint) && bodies[endpoint].is_string()
                             ? bodies[endpoint].get<std::string>()
                             : dump({{"error", "forced_status"}, {"error_description", "status set by a knob"}});
      res.status = status[endpoint].get<int>();
      res.set_content(body, "application/json");
      return false;
    }
    return true;
  };

  // Sends `body` as JSON; with the slow-body knob the headers and the first half
  // go out at once and the rest after the stall.
  auto send = [this](const std::string& endpoint, const httplib::Request& req, httplib::Response& res, std::string body,
                     bool malformed) {
    // raw_body replaces the body before truncation, so raw_body and malformed combine.
    if (json raw = knob("raw_body"); raw.is_object() && raw.contains(endpoint) && raw[endpoint].is_string())
      body = raw[endpoint].get<std::string>();
    if (malformed) body = malformedJson(body);
    res.status = 200;
    long stallMs = perEndpoint("slow_body_ms", endpoint);
    if (stallMs <= 0) {
      // Answers worth compressing go out gzip-compressed from a cache, as a
      // server behind a caching proxy sends them: compressing every answer
      // anew costs this process as much CPU as the client spends on it, and
      // both share the machine in tests and benchmarks. The content type
      // carries a charset so that the HTTP library leaves the body alone.
      if (body.size() >= 1024 && acceptsGzip(req.get_header_value("Accept-Encoding"))) {
        if (auto gz = gzipped(body)) {
          res.set_content(*gz, "application/json; charset=utf-8");
          res.set_header("Content-Encoding", "gzip");
          res.set_header("Vary", "Accept-Encoding");
          return;
        }
      }
      res.set_content(body, "application/json");
      return;
    }
    // The body moves into a shared_ptr because the provider runs after this lambda returns.
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(shared->size(), "application/json",
                             [shared, stallMs](size_t offset, size_t length, httplib::DataSink& sink) {
                               // The first call writes from the start up to half. The next call
                               // comes at offset half, sleeps, then writes the rest. For a
                               // 100-byte body with a 500 ms stall, bytes 0–49 go out at once and
                               // bytes 50–99 after 500 ms.
                               size_t half = shared->size() / 2;
                               if (offset < half) {
                                 sink.write(shared->data() + offset, half - offset);
                                 return true;
                               }
                               std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
                               sink.write(shared->data() + offset, length);
                               return true;
                             });
  };

  svr.Post("/auth/oauth2/device/code", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (!front("device_code", res)) return;
    if (knob("device_flow_disabled").is_boolean() && knob("device_flow_disabled").get<bool>()) {
      sendError(res, 404, "not_found", "device authorization is disabled");
      return;
    }
    // get_param_value reads form fields of the body as well as query parameters.
    if (req.get_param_value("client_id") != kClientId) {
      sendError(res, 401, "invalid_client", "unknown client");
      return;
    }
    std::string code;
    {
      std::lock_guard lock(mu_);
      code = "dev-dc-" + randomHex(16);
      // A new code starts with zero polls and zero slow_downs.
      deviceCodes_[code] = {};
      issuedOrder_.push_back(code);
    }
    // Two random bytes per half, upper-cased, in the form "AB12-CD34".
    std::string userCode = randomHex(2) + "-" + randomHex(2);
    for (char& ch : userCode) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Built from the Host header, so the URLs point at whatever address the client used.
    std::string base = "http://" + req.get_header_value("Host");
    json interval = knob("interval");
    json expires = knob("expires_in");
    // interval and expires_in default to 1 and 300, and a knob of any JSON type is sent as it is.
    json body = {{"device_code", code},
                 {"user_code", userCode},
                 {"verification_uri", base + "/device"},
                 {"verification_uri_complete", base + "/device?user_code=" + userCode},
                 {"interval", interval.is_null() ? json(1) : interval},
                 {"expires_in", expires.is_null() ? json(300) : expires}};
    send("device_code", req, res, dump(body), listed("malformed", "device_code"));
  });

  svr.Post("/auth/oauth2/token", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (!front("token", res)) return;
    if (req.get_param_value("client_id") != kClientId) {
      sendError(res, 401, "invalid_client", "unknown client");
      return;
    }
    std::string grant = req.get_param_value("grant_type");
    // Runs under mu_ and reads knobs_ directly rather than through knob(), which takes mu_ itself.
    auto grantTokens = [&]() {
      std::lock_guard lock(mu_);
      std::string access = issue(accessTokens_, "dev-at-");
      // A longer token: the issued one padded with letters (still accepted).
      if (json bytes = knobs_.value("access_token_bytes", json()); bytes.is_number_unsigned()) {
        accessTokens_.erase(access);
        // Pads with 'a' up to the requested length: 100 turns the 39-character "dev-at-" plus 32
        // hex into a 100-character token. A smaller value leaves the token unchanged, and
        // issuedOrder_ records the padded form.
        access.resize(std::max(access.size(), bytes.get<size_t>()), 'a');
        accessTokens_.insert(access);
        issuedOrder_.back() = access;
      }
      json body = {{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", 3600}, {"scope", kScope}};
      // The refresh token is stored and still accepted even when omit_refresh_token keeps it out
      // of the answer.
      std::string refresh = issue(refreshTokens_, "dev-rt-");
      if (!(knobs_.contains("omit_refresh_token") && knobs_["omit_refresh_token"] == true))
        body["refresh_token"] = refresh;
      return body;
    };
    if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
      std::string code = req.get_param_value("device_code");
      // Knobs are read before the lock, because knob() takes mu_. They are read again on every
      // poll.
      json slowDownInterval = knob("slow_down_interval");
      long slowDowns = perEndpoint("slow_down", "token");
      long pending = perEndpoint("pending", "token");
      std::unique_lock lock(mu_);
      auto it = deviceCodes_.find(code);
      if (it == deviceCodes_.end()) {
        lock.unlock();
        sendError(res, 400, "invalid_grant", "unknown or used device code");
        return;
      }
      // Counters are per device code. With slow_down 1 and pending 2, poll 1 gets slow_down, polls
      // 2–3 get authorization_pending, and poll 4 gets tokens.
      if (it->second.slowDowns < slowDowns) {
        ++it->second.slowDowns;
        lock.unlock();
        json body = {{"error", "slow_down"}, {"error_description", "polling too fast"}};
        if (!slowDownInterval.is_null()) body["interval"] = slowDownInterval;
        sendJson(res, 400, body);
        return;
      }
      if (it->second.polls < pending) {
        ++it->second.polls;
        lock.unlock();
        sendError(res, 400, "authorization_pending", "the user has not approved the request yet");
        return;
      }
      // The code is erased before tokens are sent, so a second exchange of it gets invalid_grant.
      deviceCodes_.erase(it);
      lock.unlock();
      send("token", req, res, dump(grantTokens()), listed("malformed", "token"));
      return;
    }
    if (grant == "refresh_token") {
      std::string refresh = req.get_param_value("refresh_token");
      // A refresh token is not consumed: it keeps working, and each use adds a new access and
      // refresh token.
      bool known;
      {
        std::lock_guard lock(mu_);
        known = refreshTokens_.count(refresh) > 0;
      }
      json disabled = knob("refresh_disabled");
      if (!known || (disabled.is_boolean() && disabled.get<bool>())) {
        sendError(res, 400, "invalid_grant", "refresh token is invalid or expired");
        return;
      }
      send("token", req, res, dump(grantTokens()), listed("malformed", "token"));
      return;
    }
    sendError(res, 400, "unsupported_grant_type", "grant type not supported");
  });

  // No approval happens here; the token endpoint's knobs alone decide when a device code succeeds.
  svr.Get("/device", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>dev registry</title><p>The dev registry approves device codes on its own; "
        "go back to the terminal.</p>",
        "text/html");
  });

  svr.Get("/gateway/api/v1/skills", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (!front("list", res)) return;
    if (!authorised(req.get_header_value("Authorization"))) {
      sendError(res, 401, "invalid_token", "missing or unknown bearer token");
      return;
    }
    long offset = perEndpoint("version_offset", "list");
    // The stored body is sent as it is only when no offset applies; otherwise the list is rebuilt
    // below.
    if (preloaded_ && offset == 0) {
      send("list", req, res, preloadedListBody_, listed("malformed", "list"));
      return;
    }
    json list = json::array();
    if (preloaded_) {
      // Each entry is copied, so the offset never changes preloadedList_.
      for (json m : preloadedList_) {
        if (m["version"].is_number_integer()) m["version"] = m["version"].get<int64_t>() + offset;
        list.push_back(std::move(m));
      }
    } else {
      std::vector<Skill> skills;
      std::string err;
      if (!loadSkills(opts_.fixturesDir, skills, err)) {
        sendError(res, 500, "fixtures", err);
        return;
      }
      for (const auto& s : skills) list.push_back(metadataOf(s, offset));
    }
    send("list", req, res, dump({{"skills", list}}), listed("malformed", "list"));
  });

  svr.Get(R"(/gateway/api/v1/skills/(.+)/content)", [=, this](const httplib::Request& req, httplib::Response& res) {
    std::string id = req.matches[1];
    {
      std::lock_guard lock(mu_);
      // Counted per id, and in-flight tracked, before front, so forced statuses and auth failures
      // count too. InFlight's destructor decrements on every return path.
      ++contentById_[id];
      contentMaxInFlight_ = std::max(contentMaxInFlight_, ++contentInFlight_);
    }
    struct InFlight {
      Registry* r;
      ~InFlight() {
        std::lock_guard lock(r->mu_);
        --r->contentInFlight_;
      }
    } inFlight{this};
    if (!front("content", res)) return;
    if (!authorised(req.get_header_value("Authorization"))) {
      sendError(res, 401, "invalid_token", "missing or unknown bearer token");
      return;
    }
    // Unlike the status knob, content_status is per skill id and applies only after authorisation
    // succeeds.
    json byId = knob("content_status");
    if (byId.is_object() && byId.contains(id) && byId[id].is_number()) {
      sendError(res, byId[id].get<int>(), "forced_status", "status set by a knob for skill " + id);
      return;
    }
    std::string body;
    if (preloaded_) {
      auto it = preloadedContent_.find(id);
      // With preload, an unknown id gets 404 at once, with no rescan of the folder.
      if (it == preloadedContent_.end()) {
        sendError(res, 404, "not_found", "no skill with id " + id);
        return;
      }
      body = it->second;
    } else {
      Skill skill;
      std::string err;
      if (!findSkill(id, skill, err)) {
        // An empty err means no folder has this id; a non-empty err means the fixtures could not
        // be read.
        if (err.empty())
          sendError(res, 404, "not_found", "no skill with id " + id);
        else
          sendError(res, 500, "fixtures", err);
        return;
      }
      body = dump(contentOf(skill));
    }
    if (json raw = knob("content_body"); raw.is_object() && raw.contains(id) && raw[id].is_string())
      body = raw[id].get<std::string>();
    if (json huge = knob("huge_content"); huge.is_object() && huge.contains(id) && huge[id].is_object()) {
      // A content record whose SKILL.md body is `bytes` letters, made while it
      // is sent (a test of large answers needs no large fixture or buffer).
      const json& h = huge[id];
      size_t bytes = h.value("bytes", size_t{0});
      auto head = std::make_shared<std::string>(dump({{"id", id}, {"description", "huge"}}));
      // dump yields a closed object; popping its final brace and appending ,"body":" leaves the
      // object open for the generated letters and the tail "\"}".
      head->pop_back();
      *head += ",\"body\":\"";
      auto tail = std::make_shared<std::string>("\"}");
      const size_t total = head->size() + bytes + tail->size();
      long stallMs = h.value("stall_ms", 0L);
      // The bytes from `offset` on, up to 1 MiB at a time; nothing at the end.
      auto piece = [head, tail, bytes, stallMs](size_t offset) -> std::string_view {
        static const std::string letters(1 << 20, 'a');
        // The stall happens only once, before the first byte.
        if (offset == 0 && stallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        if (offset < head->size()) return std::string_view(*head).substr(offset);
        size_t inBody = offset - head->size();
        if (inBody < bytes) return std::string_view(letters).substr(0, std::min(letters.size(), bytes - inBody));
        return std::string_view(*tail).substr(std::min(tail->size(), inBody - bytes));
      };
      res.status = 200;
      if (h.value("chunked", false)) {
        // sent tracks the position itself, since the offset argument is not used. sink.done ends
        // the chunked stream once piece returns an empty view.
        auto sent = std::make_shared<size_t>(0);
        res.set_chunked_content_provider("application/json", [piece, sent](size_t, httplib::DataSink& sink) {
          std::string_view p = piece(*sent);
          if (p.empty()) {
            sink.done();
            return true;
          }
          *sent += p.size();
          return sink.write(p.data(), p.size());
        });
      } else {
        // The length is fixed at total; httplib keeps calling with growing offsets until total
        // bytes have gone out.
        res.set_content_provider(total, "application/json", [piece](size_t offset, size_t, httplib::DataSink& sink) {
          std::string_view p = piece(offset);
          return sink.write(p.data(), p.size());
        });
      }
      return;
    }
    // Truncated when malformed lists "content", or when malformed_ids lists this skill's id.
    send("content", req, res, body, listed("malformed", "content") || listed("malformed_ids", id));
  });

  // Control and observation, for tests.
  svr.Get("/_dev/knobs", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    sendJson(res, 200, knobs_);
  });
  svr.Post("/_dev/knobs", [this](const httplib::Request& req, httplib::Response& res) {
    json patch = json::parse(req.body, nullptr, false);
    if (patch.is_discarded() || !patch.is_object()) {
      sendError(res, 400, "bad_knobs", "the body must be a JSON object");
      return;
    }
    mergeKnobs(patch);
    // The answer shows the knobs after the merge, read again under the lock.
    std::lock_guard lock(mu_);
    sendJson(res, 200, knobs_);
  });
  svr.Get("/_dev/stats", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    sendJson(
        res, 200,
        {{"requests", requests_}, {"content_by_id", contentById_}, {"max_concurrent_content", contentMaxInFlight_}});
  });
  svr.Post("/_dev/stats/reset", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // contentInFlight_ is kept, since content requests may still be running.
    requests_.clear();
    contentById_.clear();
    contentMaxInFlight_ = 0;
    sendJson(res, 200, json::object());
  });
  svr.Get("/_dev/tokens", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // "all" also includes device codes, in the order they were issued.
    sendJson(res, 200, {{"access_tokens", accessTokens_}, {"refresh_tokens", refreshTokens_}, {"all", issuedOrder_}});
  });
  svr.Post("/_dev/revoke", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Marks only access tokens issued so far; tokens issued later, and the static token, still
    // work.
    revokedAccess_.insert(accessTokens_.begin(), accessTokens_.end());
    sendJson(res, 200, json::object());
  });

  // Each line goes out in one write: the pool's threads answer at once.
  if (opts_.traceFd >= 0)
    svr.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
      // The pre-routing handler and the logger run on the same pool thread, so this thread_local
      // carries the read time to the trace line.
      tRequestRead = std::chrono::system_clock::now();
      return httplib::Server::HandlerResponse::Unhandled;
    });
  if (opts_.verbose || opts_.traceFd >= 0)
    svr.set_logger([verbose = opts_.verbose, traceFd = opts_.traceFd](const httplib::Request& req,
                                                                      const httplib::Response& res) {
      if (verbose) writeLine(2, req.method + " " + req.target + " -> " + std::to_string(res.status) + "\n");
      if (traceFd >= 0) {
        auto micros = [](std::chrono::system_clock::time_point t) {
          return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
        };
        // Each trace line holds the remote port, the read time and the finish time in microseconds
        // since the epoch, the method, the target and the status, for example "51234 1000 1250 GET
        // /gateway/api/v1/skills 200".
        writeLine(traceFd, std::to_string(req.remote_port) + " " + micros(tRequestRead) + " " +
                               micros(std::chrono::system_clock::now()) + " " + req.method + " " + req.target + " " +
                               std::to_string(res.status) + "\n");
      }
    });
}

std::string generateFixtures(const std::string& dir, int count) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "cannot create " + dir + ": " + ec.message();
  std::string paragraph =
      "This generated skill exists to measure the sync. It walks through a task step by step, "
      "names the tools it needs and the checks to run before handing the result back.\n\n";
  // Folders are named skill-00001 and up; zero padding keeps name order equal to number order. A
  // count of 0 or less writes nothing.
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d", i);
    fs::path d = fs::path(dir) / (std::string("skill-") + name);
    fs::create_directories(d / "files" / "scripts", ec);
    fs::create_directories(d / "files" / "assets", ec);
    if (ec) return "cannot create " + d.string() + ": " + ec.message();
    json meta = {{"id", std::string("gen-") + name},
                 {"name", std::string("generated-skill-") + name},
                 {"version", 1},
                 {"createdByRegistry", true},
                 {"description", std::string("Generated skill number ") + name},
                 {"allowedTools", {"Read", "Grep"}}};
    std::string body = "# Generated skill " + std::string(name) + "\n\n";
    while (body.size() < 4096) body += paragraph;
    // Cut to exactly 4096 bytes, so every generated body.md has the same size.
    body.resize(4096);
    std::string binary(512, '\0');
    // Byte b is (7b + i) mod 256. Because 7 is odd, every skill's data.bin holds a zero byte (for
    // skill 1 at b = 73, since 511 + 1 = 512), so contentOf treats it as binary.
    for (size_t b = 0; b < binary.size(); ++b) binary[b] = static_cast<char>((b * 7 + static_cast<size_t>(i)) & 0xFF);
    std::ofstream(d / "meta.json") << meta.dump(2) << "\n";
    std::ofstream(d / "body.md", std::ios::binary) << body;
    std::ofstream(d / "files" / "reference.md") << "# Reference\n\n" << paragraph << paragraph;
    std::ofstream(d / "files" / "scripts" / "run.sh") << "#!/bin/sh\necho generated skill " << name << "\n";
    std::ofstream(d / "files" / "assets" / "data.bin", std::ios::binary) << binary;
    // Mode 0755 gives run.sh the owner execute bit, so contentOf reports it as executable.
    fs::permissions(d / "files" / "scripts" / "run.sh", fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) return "cannot write " + d.string() + ": " + ec.message();
  }
  return "";
}

}  // namespace devreg
