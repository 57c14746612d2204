#include "update/fetch.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/strings.hpp"
#include "net/http.hpp"

namespace vr::update {

namespace {

struct Sink {
  std::string body;
  size_t maxBytes = 0;
  bool tooLarge = false;
};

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
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

core::Result<FetchResponse> CurlFetcher::get(const std::string& url, const Headers& headers, size_t maxBytes) {
  net::globalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return core::fail(core::errorf("GET {}: could not create an HTTP handle", url));

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : headers) {
    std::string line = name + ": " + value;
    curl_slist* head = curl_slist_append(raw, line.c_str());
    if (!head) {
      curl_slist_free_all(raw);
      return core::fail(core::errorf("GET {}: out of memory", url));
    }
    raw = head;
  }
  std::unique_ptr<curl_slist, SlistDeleter> list(raw);

  Sink sink;
  sink.maxBytes = maxBytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");

  CURLcode rc = curl_easy_perform(c);
  if (sink.tooLarge) return core::fail(core::errorf("GET {}: response larger than {} bytes", url, maxBytes));
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return core::fail(core::errorf("GET {}: {}", url, reason));
  }

  FetchResponse resp;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  resp.body = std::move(sink.body);
  char* location = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) resp.location = location;
  return resp;
}

}  // namespace vr::update
