/*
 * Performs one HTTP GET through the curl API that net::curlApi() returns, collecting the body into
 * a size-capped Sink. It returns status, body and any redirect target without following it.
 * Deleters hold the same api pointer, so each early return releases the handle and header list.
 */
#include "update/fetch.hpp"

#include <memory>

#include "core/strings.hpp"
#include "net/curl.hpp"

namespace vr::update {

namespace {

struct Sink {
  std::string body;
  size_t maxBytes = 0;
  bool tooLarge = false;
};

// curl may deliver the body in many chunks, so the cap applies to the running total: with maxBytes
// 100, 80 bytes held and a 30-byte chunk, it fails although no chunk alone exceeds 100.
size_t writeBody(char* data, size_t size, size_t count, void* userp) {
  auto* sink = static_cast<Sink*>(userp);
  size_t n = size * count;
  if (sink->body.size() + n > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  sink->body.append(data, n);
  return n;
}

struct CurlDeleter {
  const net::CurlApi* api;
  void operator()(CURL* c) const { api->easyCleanup(c); }
};
struct SlistDeleter {
  const net::CurlApi* api;
  void operator()(curl_slist* l) const { api->slistFreeAll(l); }
};

}  // namespace

core::Result<FetchResponse> CurlFetcher::get(const std::string& url, const Headers& headers, size_t maxBytes) {
  auto bound = net::curlApi();
  if (!bound) return core::fail(core::errorf("GET {}: {}", url, bound.error().message()));
  const net::CurlApi* api = *bound;
  std::unique_ptr<CURL, CurlDeleter> curl(api->easyInit(), CurlDeleter{api});
  if (!curl) return core::fail(core::errorf("GET {}: could not create an HTTP handle", url));

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : headers) {
    std::string line = name;
    line += ": ";
    line += value;
    curl_slist* head = api->slistAppend(raw, line.c_str());
    // The partial list is freed by hand here because the unique_ptr that owns it is only created
    // after the loop.
    if (!head) {
      api->slistFreeAll(raw);
      return core::fail(core::errorf("GET {}: out of memory", url));
    }
    raw = head;
  }
  std::unique_ptr<curl_slist, SlistDeleter> list(raw, SlistDeleter{api});

  Sink sink;
  sink.maxBytes = maxBytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  api->easySetopt(c, CURLOPT_URL, url.c_str());
  api->easySetopt(c, CURLOPT_HTTPGET, 1L);
  // The caller sees the redirect status and gets the target from CURLINFO_REDIRECT_URL in
  // location.
  api->easySetopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  api->easySetopt(c, CURLOPT_HTTPHEADER, list.get());
  api->easySetopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  api->easySetopt(c, CURLOPT_WRITEDATA, &sink);
  api->easySetopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api->easySetopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easySetopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Together with the next option, this aborts a transfer that averages under one byte per second
  // for 60 seconds.
  api->easySetopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api->easySetopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  api->easySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api->useTrustStore(c);

  CURLcode rc = api->easyPerform(c);
  // This is checked before rc because the refusal in writeBody surfaces as a generic write error.
  if (sink.tooLarge) return core::fail(core::errorf("GET {}: response larger than {} bytes", url, maxBytes));
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] ? std::string(errbuf) : std::string(api->easyStrerror(rc));
    return core::fail(core::errorf("GET {}: {}", url, reason));
  }

  FetchResponse resp;
  long status = 0;
  api->easyGetinfo(c, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  resp.body = std::move(sink.body);
  char* location = nullptr;
  if (api->easyGetinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) resp.location = location;
  return resp;
}

}  // namespace vr::update
