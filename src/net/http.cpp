#include "net/http.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/strings.hpp"
#include "core/version.hpp"
#include "net/curl.hpp"
#include "net/url.hpp"
#include "platform/environment.hpp"
#include "platform/signals.hpp"

namespace vr::net {

namespace {

// Idle easy handles kept for reuse; each keeps its live connections, so this is
// also the number of idle connections kept per host.
constexpr size_t kMaxIdleHandles = 5;
constexpr long kMaxRedirects = 10;
constexpr long kIdleConnectionSeconds = 90;
// The first allocation of a body whose size is not announced.
constexpr size_t kFirstBodyCapacity = size_t{16} << 10;
constexpr size_t kCompressionGuess = 32;

// "Get", "Post": the method as it appears in transport errors.
std::string methodWord(std::string_view method) {
  std::string m = core::toLowerAscii(method);
  if (!m.empty()) m[0] = static_cast<char>(m[0] - 'a' + 'A');
  return m;
}

// Bytes of the bodies held by all exchanges of one client at once. A body
// takes its share before it grows and gives it back when the last copy of
// its Response goes.
struct BodyCharge {
  std::shared_ptr<std::atomic<size_t>> held;
  size_t bytes = 0;

  ~BodyCharge() { held->fetch_sub(bytes); }

  // Takes `more` bytes if the total stays within `limit`.
  bool grow(size_t more, size_t limit) {
    size_t cur = held->load();
    do {
      if (cur > limit || more > limit - cur) return false;
    } while (!held->compare_exchange_weak(cur, cur + more));
    bytes += more;
    return true;
  }
};

// What the header callback learns about the responses of one exchange
// (several when redirects are followed).
struct Exchange {
  std::string body;
  int lastStatus = 0;
  bool lastHasLocation = false;
  bool headersDone = false;  // the last response's header block is complete
  bool follow = true;        // libcurl follows redirects in this exchange
  bool head = false;         // a HEAD request: an announced size comes with no body
  size_t announced = 0;      // Content-Length of the last response, 0 when absent
  bool encoded = false;      // the last response has a Content-Encoding
  bool tooLarge = false;     // past maxBodyBytes
  bool overBudget = false;   // past what maxHeldBytes had left
  Limits limits;
  std::shared_ptr<BodyCharge> charge;
};

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header value as a number; 0 when it is not one.
size_t headerNumber(std::string_view value) {
  value = core::trimSpace(value);
  size_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    if (n > (SIZE_MAX - 9) / 10) return SIZE_MAX;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    ex->lastStatus = 0;
    ex->lastHasLocation = false;
    ex->headersDone = false;
    ex->announced = 0;
    ex->encoded = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      size_t i = sp + 1;
      for (; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
      ex->lastStatus = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    ex->headersDone = true;
    // A final answer that announces a body past the limit is not read at all.
    bool followed = ex->follow && isRedirectStatus(ex->lastStatus) && ex->lastHasLocation;
    if (ex->lastStatus >= 200 && !followed && !ex->head && ex->announced > ex->limits.maxBodyBytes) {
      ex->tooLarge = true;
      return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
  } else if (line.size() > 9 && core::equalFoldAscii(line.substr(0, 9), "location:")) {
    ex->lastHasLocation = true;
  } else if (line.size() > 15 && core::equalFoldAscii(line.substr(0, 15), "content-length:")) {
    ex->announced = headerNumber(line.substr(15));
  } else if (line.size() > 17 && core::equalFoldAscii(line.substr(0, 17), "content-encoding:")) {
    std::string_view coding = core::trimSpace(line.substr(17));
    ex->encoded = !coding.empty() && !core::equalFoldAscii(coding, "identity");
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t bytes = size * n;
  const size_t need = ex->body.size() + bytes;
  if (need > ex->limits.maxBodyBytes) {
    ex->tooLarge = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  if (need > ex->body.capacity()) {
    // Grow to the announced size at once (no copies on the way), else by
    // doubling; the budget is taken for the whole allocation before it is made.
    // A compressed answer announces its compressed size: the first allocation
    // then guesses generously (JSON shrinks 5 to 20 times), since room never
    // written costs nothing but address space, while each doubling copies the
    // body and touches fresh pages.
    size_t cap = std::max(ex->body.capacity() * 2, kFirstBodyCapacity);
    if (!ex->encoded && ex->announced >= need) cap = ex->announced;
    cap = std::max(need, std::min(cap, ex->limits.maxBodyBytes));
    if (ex->encoded && ex->body.empty() && ex->announced > 0) {
      // Only where the budget allows it: a guess never fails an answer that fits.
      const size_t guess = ex->announced > ex->limits.maxBodyBytes / kCompressionGuess
                               ? ex->limits.maxBodyBytes
                               : ex->announced * kCompressionGuess;
      if (guess > cap && guess > ex->charge->bytes &&
          ex->charge->grow(guess - ex->charge->bytes, ex->limits.maxHeldBytes))
        cap = guess;
    }
    if (cap > ex->charge->bytes && !ex->charge->grow(cap - ex->charge->bytes, ex->limits.maxHeldBytes)) {
      ex->overBudget = true;
      return 0;
    }
    ex->body.reserve(cap);
  }
  ex->body.append(data, bytes);
  return bytes;
}

// Abandons the transfer once a sync run was interrupted (SIGINT or SIGTERM);
// curl calls it about once a second even while nothing arrives.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return platform::interrupted() ? 1 : 0; }

bool isFollowedRedirect(const Exchange& ex) {
  return ex.follow && isRedirectStatus(ex.lastStatus) && ex.lastHasLocation;
}

core::Error transportError(const Request& req, std::string_view reason) {
  return core::errorf("{} \"{}\": {}", methodWord(req.method), redactUrl(req.url), reason);
}

// Loopback addresses never go through a proxy (as browsers and Go do), on top
// of whatever the environment's no_proxy lists.
std::string noProxyList() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (auto v = platform::environmentVariable(name); v && !v->empty()) {
      list = *v;
      break;
    }
  }
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

}  // namespace

struct SharedClient::Impl {
  long timeoutMs = 5000;
  Limits limits;
  // Bytes of the bodies held at once (see BodyCharge); shared with the
  // Responses, which may outlive the client.
  std::shared_ptr<std::atomic<size_t>> held = std::make_shared<std::atomic<size_t>>(0);
  std::string noProxy;
  std::string userAgent = "velmor-registry/" + std::string(core::programVersion());

  // libcurl, bound on the first exchange (see ready()).
  std::once_flag readyOnce;
  const CurlApi* api = nullptr;
  std::optional<core::Error> loadError;

  std::mutex poolMu;
  std::vector<CURL*> idle;

  // DNS answers and TLS sessions are shared between the handles.
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareMu;

  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->shareMu[static_cast<size_t>(data)].lock();
  }
  static void unlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->shareMu[static_cast<size_t>(data)].unlock();
  }

  // Binds libcurl and makes the share handle, once; the error when libcurl
  // cannot be used.
  core::Status ready() {
    std::call_once(readyOnce, [this] {
      auto bound = curlApi();
      if (!bound) {
        loadError = bound.error();
        return;
      }
      api = *bound;
      share = api->shareInit();
      if (share) {
        api->shareSetopt(share, CURLSHOPT_LOCKFUNC, &Impl::lockShare);
        api->shareSetopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlockShare);
        api->shareSetopt(share, CURLSHOPT_USERDATA, this);
        api->shareSetopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        api->shareSetopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      }
    });
    if (loadError) return core::fail(*loadError);
    return {};
  }

  CURL* acquire() {
    {
      std::lock_guard lock(poolMu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return api->easyInit();
  }

  // One transfer; libcurl follows redirects when `follow` is set. Otherwise a
  // redirect answer with a target puts that target (absolute) in *redirectTo.
  core::Result<Response> perform(const Request& req, bool follow, std::string* redirectTo);

  void release(CURL* h) {
    {
      std::lock_guard lock(poolMu);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    api->easyCleanup(h);
  }
};

SharedClient& SharedClient::instance() {
  static SharedClient client;
  return client;
}

SharedClient::SharedClient(std::chrono::milliseconds timeout, Limits limits) : impl_(new Impl) {
  impl_->timeoutMs = static_cast<long>(timeout.count());
  impl_->limits = limits;
  impl_->noProxy = noProxyList();
}

SharedClient::~SharedClient() {
  if (const CurlApi* api = impl_->api) {
    for (CURL* h : impl_->idle) api->easyCleanup(h);
    if (impl_->share) api->shareCleanup(impl_->share);
  }
  delete impl_;
}

core::Result<Response> SharedClient::send(const Request& req) {
  // A line break in a header would let the value start a header of its own.
  for (const auto& [name, value] : req.headers) {
    if (name.find_first_of(std::string_view("\r\n\0:", 4)) != std::string::npos || name.empty())
      return core::fail(transportError(req, fmt::format("net/http: invalid header field name {}", core::quote(name))));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return core::fail(
          transportError(req, fmt::format("net/http: invalid header field value for {}", core::quote(name))));
  }
  if (auto st = impl_->ready(); !st) return core::fail(st.error());
  const bool hasBody = req.method != "GET" && req.method != "HEAD";
  if (!hasBody) return impl_->perform(req, true, nullptr);

  // A request with a body follows redirects by hand: only within its own
  // origin, so the body (a device code, a refresh token) never travels to
  // another host, port or scheme. 307 and 308 repeat the request; the others
  // turn it into a GET without body, as libcurl does.
  Request current = req;
  for (long hops = 0;; ++hops) {
    std::string next;
    const bool stillHasBody = current.method != "GET" && current.method != "HEAD";
    auto resp = impl_->perform(current, !stillHasBody, &next);
    if (!resp || next.empty()) return resp;
    if (hops == kMaxRedirects)
      return core::fail(transportError(req, fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
    const std::string from = urlOrigin(current.url);
    if (from.empty() || from != urlOrigin(next))
      return core::fail(transportError(
          req, fmt::format("the server answered {} with a redirect to another origin ({}); the redirect was not "
                           "followed",
                           resp->status, core::quote(core::cutQuoted(redactUrl(next))))));
    if (resp->status != 307 && resp->status != 308) {
      current.method = "GET";
      current.body.clear();
    }
    current.url = std::move(next);
  }
}

core::Result<Response> SharedClient::Impl::perform(const Request& req, bool follow, std::string* redirectTo) {
  CURL* h = acquire();
  if (!h) return core::fail(transportError(req, "cannot create a transfer handle"));
  api->easyReset(h);  // keeps the handle's live connections

  Exchange ex;
  ex.follow = follow;
  ex.head = req.method == "HEAD";
  ex.limits = limits;
  if (req.maxBodyBytes > 0) ex.limits.maxBodyBytes = std::min(ex.limits.maxBodyBytes, req.maxBodyBytes);
  ex.charge = std::make_shared<BodyCharge>(BodyCharge{held, 0});
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    headers = api->slistAppend(headers, line.c_str());
  }
  headers = api->slistAppend(headers, "Expect:");

  api->easySetopt(h, CURLOPT_URL, req.url.c_str());
  api->easySetopt(h, CURLOPT_ERRORBUFFER, errbuf);
  api->easySetopt(h, CURLOPT_NOSIGNAL, 1L);
  api->easySetopt(h, CURLOPT_SHARE, share);
  api->easySetopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  api->easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api->easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The path goes out as built: no removal of "." and ".." segments.
  api->easySetopt(h, CURLOPT_PATH_AS_IS, 1L);
  api->easySetopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  api->easySetopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Credentials never travel to another host (or port) after a redirect.
  api->easySetopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  api->easySetopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Offer gzip only, as the Registry's other clients do; a gzip answer is
  // decoded before the body is handed back.
  api->easySetopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  api->easySetopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  api->easySetopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  api->easySetopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  api->easySetopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  api->easySetopt(h, CURLOPT_HTTPHEADER, headers);
  api->easySetopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  api->easySetopt(h, CURLOPT_HEADERDATA, &ex);
  api->easySetopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  api->easySetopt(h, CURLOPT_WRITEDATA, &ex);
  api->easySetopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  api->easySetopt(h, CURLOPT_NOPROGRESS, 0L);
  api->useTrustStore(h);

  if (req.method == "GET") {
    api->easySetopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    api->easySetopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method != "POST") api->easySetopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      api->easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      api->easySetopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }
  }

  CURLcode rc = api->easyPerform(h);

  Response resp;
  long code = 0;
  api->easyGetinfo(h, CURLINFO_RESPONSE_CODE, &code);
  char* ctype = nullptr;
  if (api->easyGetinfo(h, CURLINFO_CONTENT_TYPE, &ctype) == CURLE_OK && ctype) resp.contentType = ctype;
  char* location = nullptr;
  if (!follow && rc == CURLE_OK && isRedirectStatus(static_cast<int>(code)) &&
      api->easyGetinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location && redirectTo)
    *redirectTo = location;
  api->easySetopt(h, CURLOPT_ERRORBUFFER, nullptr);
  api->easySetopt(h, CURLOPT_SHARE, nullptr);
  api->slistFreeAll(headers);
  release(h);

  std::string reason = errbuf[0] ? std::string(errbuf) : std::string(api->easyStrerror(rc));
  if (rc != CURLE_OK) {
    // Only a failure after the final answer's header block counts as a body
    // failure; anything earlier (including following a redirect) is a
    // transport failure.
    bool finalHeadersIn =
        ex.headersDone && ex.lastStatus >= 200 && !isFollowedRedirect(ex) && rc != CURLE_TOO_MANY_REDIRECTS;
    if (!finalHeadersIn) return core::fail(transportError(req, reason));
    if (ex.tooLarge || ex.overBudget) {
      // Nothing of a refused body is handed on (nor parsed further up).
      reason = ex.tooLarge ? fmt::format("response body larger than {} bytes", ex.limits.maxBodyBytes)
                           : fmt::format(
                                 "response body not read: the answers being read at the same time would "
                                 "hold more than {} bytes",
                                 limits.maxHeldBytes);
      resp.bodyError = core::Error(reason).addId(kErrBodyTooLarge);
      std::string().swap(ex.body);
    } else {
      resp.bodyError = core::Error(reason);
    }
  }
  resp.status = static_cast<int>(code);
  if (resp.status == 0) resp.status = ex.lastStatus;
  resp.body = std::move(ex.body);
  if (resp.body.capacity() > 0) resp.bodyCharge = std::move(ex.charge);
  return resp;
}

core::Result<Response> HttpClient::postForm(const std::string& url, const std::map<std::string, std::string>& fields,
                                            const std::vector<std::pair<std::string, std::string>>& headers) {
  Request req;
  req.method = "POST";
  req.url = url;
  for (const auto& [name, value] : fields) {
    if (!req.body.empty()) req.body += '&';
    req.body += escapeQueryValue(name);
    req.body += '=';
    req.body += escapeQueryValue(value);
  }
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  for (const auto& hdr : headers) req.headers.push_back(hdr);
  return send(req);
}

std::string redactUrl(std::string_view url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  size_t authStart = schemeEnd + 3;
  size_t authEnd = url.find_first_of("/?#", authStart);
  if (authEnd == std::string_view::npos) authEnd = url.size();
  std::string_view authority = url.substr(authStart, authEnd - authStart);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authStart + colon + 1));
  out += "xxxxx";
  out += url.substr(authStart + at);
  return out;
}

}  // namespace vr::net
