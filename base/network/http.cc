/*
 * Runs blocking GET and POST requests on one libcurl easy handle per object, calling libcurl only
 * through the table CurlLibrary() returns. Every public Get, Post and *Secure call funnels into
 * Request, which remakes the handle if needed, sets the transfer options anew, and routes the body
 * through CappedWriter to the caller's writer. Any failure once a handle exists frees the handle
 * and header list through Fail. Success frees them only when cleanup is set, so headers, cookie
 * and referer last until then. The *ToFile calls wrap Request with an AtomicFileWriter that is
 * committed only on success.
 */
#include "base/network/http.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "base/network/curl_library.h"
#include "base/util/file_util.h"
#include "base/util/log.h"

namespace qbase {

namespace {

template <typename V>
CURLcode SetOption(CURL* handle, CURLoption option, V value) {
  return CurlLibrary()->easy_setopt(handle, option, value);
}

// libcurl writer into the AtomicFileWriter given as |user|.
size_t WriteToReplacement(char* data, size_t size, size_t count, void* user) {
  // A null target returns 0, which libcurl treats as a write error; RequestToFile relies on this
  // when no file could be opened.
  if (!user) return 0;
  return static_cast<AtomicFileWriter*>(user)->Write(data, size * count) ? size * count : 0;
}

}  // namespace

int Http::GlobalInit(long flags) { return CurlGlobalInit(flags); }

void Http::GlobalCleanup() { CurlGlobalCleanup(); }

Http::Http() { MakeHandle(); }

Http::~Http() { FreeHandle(); }

// On failure stores CURLE_FAILED_INIT in result_, which Request and the setters then return; a
// library that never loaded takes this same path.
bool Http::MakeHandle() {
  const CurlFunctions* curl = CurlLibrary();
  handle_ = curl ? curl->easy_init() : nullptr;
  if (!handle_) {
    result_ = CURLE_FAILED_INIT;
    ZLOG(kLogError, "qbase::Http: curl_easy_init() error");
    return false;
  }
  return true;
}

// The header list goes with the handle, so AddHeader's lines last only until this runs; both
// pointers are nulled, so a second call does nothing.
void Http::FreeHandle() {
  if (headers_) {
    CurlLibrary()->slist_free_all(headers_);
    headers_ = nullptr;
  }
  if (handle_) {
    CurlLibrary()->easy_cleanup(handle_);
    handle_ = nullptr;
  }
}

// Every failing path of Request that holds a handle ends here, so the object's next request starts
// on a fresh handle.
int Http::Fail(int code) {
  result_ = code;
  FreeHandle();
  return code;
}

TimeDelta Http::SetTimeout(TimeDelta timeout) {
  TimeDelta old = timeout_;
  timeout_ = timeout;
  return old;
}

size_t Http::SetMaxBodySize(size_t bytes) {
  size_t old = max_body_;
  max_body_ = bytes;
  return old;
}

size_t Http::CappedWriter(char* data, size_t size, size_t count, void* self) {
  auto* http = static_cast<Http*>(self);
  const size_t n = size * count;
  // The check runs before the caller's writer sees the chunk. Example: with a limit of 100000 and
  // 90000 bytes taken, a 16384-byte chunk is refused because 16384 > 10000; returning 0 stops
  // libcurl, and Request turns the flag into CURLE_FILESIZE_EXCEEDED.
  if (http->max_body_ > 0 && n > http->max_body_ - http->body_bytes_) {
    http->body_over_limit_ = true;
    return 0;  // libcurl ends the transfer
  }
  http->body_bytes_ += n;
  return http->writer_(data, size, count, http->writer_data_);
}

void Http::AddHeader(const std::string& name, const std::string& value) {
  const CurlFunctions* curl = CurlLibrary();
  if (!curl) return;
  // slist_append returns null on failure and leaves the old list intact, so headers_ is replaced
  // only by a non-null result; without a loaded library the header is dropped.
  if (curl_slist* list = curl->slist_append(headers_, (name + ": " + value).c_str())) {
    headers_ = list;
  }
}

int Http::SetCookie(const std::string& cookie) {
  // Without a handle this returns the stored result (CURLE_FAILED_INIT after a failed MakeHandle)
  // and sets nothing; the option stays on the handle until FreeHandle.
  if (!handle_) return result_;
  result_ = SetOption(handle_, CURLOPT_COOKIE, cookie.c_str());
  return result_;
}

int Http::SetReferer(const std::string& referer) {
  if (!handle_) return result_;
  result_ = SetOption(handle_, CURLOPT_REFERER, referer.c_str());
  return result_;
}

// Appends and never clears, so a reused string gathers successive bodies.
size_t Http::StringWriter(char* data, size_t size, size_t count, void* user) {
  if (!user) return 0;
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t Http::FileWriter(char* data, size_t size, size_t count, void* user) {
  if (!user) return 0;
  // A short fwrite count differs from size * count, which makes libcurl abort with a write error.
  return std::fwrite(data, 1, size * count, static_cast<FILE*>(user));
}

int Http::Request(Method method, const std::string& url, bool verify_peer,
                  const std::string& ca_path, const std::string& body,
                  curl_write_callback writer, void* data, bool cleanup) {
  // Reset first, so a request that ends before any response reports status 0.
  status_ = 0;
  if (!handle_ && !MakeHandle()) return result_;

  // Cleared so GetErrorText shows only this request's libcurl message.
  error_[0] = '\0';
  const CurlFunctions* curl = CurlLibrary();  // there is a handle, so loaded
  CURLcode code = SetOption(handle_, CURLOPT_ERRORBUFFER, static_cast<char*>(error_));
  if (code != CURLE_OK) {
    ZLOG(kLogError, "qbase::Http: curl_easy_setopt() CURLOPT_ERRORBUFFER error:%d",
         static_cast<int>(code));
    return Fail(code);
  }

#define ZEM_HTTP_SET(option, value)                                                     \
  do {                                                                                  \
    code = SetOption(handle_, CURLOPT_##option, value);                                 \
    if (code != CURLE_OK) {                                                             \
      ZLOG(kLogError, "qbase::Http: curl_easy_setopt() CURLOPT_" #option " error:%s", \
           error_[0] ? error_ : curl->easy_strerror(code));                              \
      return Fail(code);                                                                \
    }                                                                                   \
  } while (0)

  ZEM_HTTP_SET(NOSIGNAL, 1L);  // no SIGALRM for time-outs: requests run on many threads
  // Set on every request, because a kept handle still carries the options of the one before.
  ZEM_HTTP_SET(SSL_VERIFYPEER, verify_peer ? 1L : 0L);
  ZEM_HTTP_SET(SSL_VERIFYHOST, verify_peer ? 2L : 0L);
  if (!ca_path.empty()) ZEM_HTTP_SET(CAPATH, ca_path.c_str());
  if (headers_) ZEM_HTTP_SET(HTTPHEADER, headers_);
  ZEM_HTTP_SET(PROTOCOLS_STR, "http,https");
  ZEM_HTTP_SET(URL, url.c_str());
  if (method == kPost) {
    ZEM_HTTP_SET(POST, 1L);
    if (!body.empty()) {
      // The size goes first so that COPYPOSTFIELDS copies that many bytes instead of stopping at a
      // NUL, which keeps binary bodies whole.
      ZEM_HTTP_SET(POSTFIELDSIZE, static_cast<long>(body.size()));
      ZEM_HTTP_SET(COPYPOSTFIELDS, body.data());
    } else {
      // An explicit empty body: nothing is read from stdin, and a kept
      // handle does not send the previous request's body again.
      ZEM_HTTP_SET(POSTFIELDSIZE, 0L);
      ZEM_HTTP_SET(POSTFIELDS, "");
    }
  } else {
    ZEM_HTTP_SET(HTTPGET, 1L);  // a kept handle may have posted before
  }
  ZEM_HTTP_SET(FOLLOWLOCATION, 1L);
  ZEM_HTTP_SET(REDIR_PROTOCOLS_STR, "http,https");
  ZEM_HTTP_SET(MAXREDIRS, kMaxRedirects);
  // A status of 400 or more becomes CURLE_HTTP_RETURNED_ERROR, and its body is not passed to the
  // writer.
  ZEM_HTTP_SET(FAILONERROR, 1L);
  ZEM_HTTP_SET(CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Saved for CappedWriter and reset for each request; a null writer bypasses the cap and leaves
  // libcurl's default writing to data.
  writer_ = writer;
  writer_data_ = data;
  body_bytes_ = 0;
  body_over_limit_ = false;
  ZEM_HTTP_SET(WRITEFUNCTION, writer ? &Http::CappedWriter : writer);
  ZEM_HTTP_SET(WRITEDATA, writer ? static_cast<void*>(this) : data);
  // A declared length over the limit fails before any byte is read.
  ZEM_HTTP_SET(MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_));
  // A positive span goes out in whole seconds and never as 0, which libcurl reads as no limit: 1.5
  // s gives 1, and 0.5 s gives 0, which is raised to 1.
  if (timeout_.InMicroseconds() > 0) {
    long seconds = static_cast<long>(timeout_.InSeconds());
    ZEM_HTTP_SET(TIMEOUT, seconds > 0 ? seconds : 1L);
  } else {
    // Zero clears any limit that a kept handle still carries.
    ZEM_HTTP_SET(TIMEOUT, 0L);
  }
#undef ZEM_HTTP_SET

  code = curl->easy_perform(handle_);
  // Read even on failure, so a 404 still shows in GetStatusCode; it stays 0 when no response came.
  curl->easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status_);
  // Both ways the limit fires, a refused chunk (which libcurl reports as a write error) or a
  // declared length over MAXFILESIZE, give the same code and text.
  if (body_over_limit_ || code == CURLE_FILESIZE_EXCEEDED) {
    snprintf(error_, sizeof(error_), "response body over the limit of %zu bytes", max_body_);
    code = CURLE_FILESIZE_EXCEEDED;
  }
  if (code != CURLE_OK) {
    ZLOG(kLogError, "qbase::Http: curl_easy_perform() failed error:%s",
         error_[0] ? error_ : curl->easy_strerror(code));
    return Fail(code);
  }
  result_ = CURLE_OK;
  // Success keeps the handle, with its cookie, referer and headers, unless cleanup is set.
  if (cleanup) FreeHandle();
  return CURLE_OK;
}

int Http::RequestToFile(Method method, const std::string& url, const std::string& body,
                        const std::string& path, bool verify_peer, const std::string& ca_path) {
  // The body lands in a private temporary file beside |path| and replaces it
  // only once complete, so a failed download never leaves half a file.
  AtomicFileWriter file;
  const bool opened = !path.empty() && file.Open(path);
  // Without a file the request still runs; its writer takes nothing and the
  // request ends with a write error.
  int code = Request(method, url, verify_peer, ca_path, body, &WriteToReplacement,
                     opened ? &file : nullptr, true);
  // With no file, code is the request's own result, normally the write error caused by the null
  // writer target.
  if (!opened) return code;
  // Committed only after a fully successful request; any other outcome discards the temporary
  // file.
  if (code == CURLE_OK && file.Commit()) return code;
  file.Abort();
  if (code == CURLE_OK) {
    ZLOG(kLogError, "qbase::Http: saving the download failed");
    // result_ is updated too, so GetLastResult agrees with the returned code.
    code = result_ = CURLE_WRITE_ERROR;
  }
  return code;
}

int Http::Get(const std::string& url, std::string* response, bool cleanup) {
  return Request(kGet, url, true, std::string(), std::string(), &Http::StringWriter, response,
                 cleanup);
}

int Http::Get(const std::string& url, curl_write_callback writer, void* data, bool cleanup) {
  return Request(kGet, url, true, std::string(), std::string(), writer, data, cleanup);
}

int Http::GetToFile(const std::string& url, const std::string& path) {
  return RequestToFile(kGet, url, std::string(), path, true, std::string());
}

int Http::Post(const std::string& url, const std::string& body, std::string* response,
               bool cleanup) {
  return Request(kPost, url, true, std::string(), body, &Http::StringWriter, response, cleanup);
}

int Http::Post(const std::string& url, const std::string& body, curl_write_callback writer,
               void* data, bool cleanup) {
  return Request(kPost, url, true, std::string(), body, writer, data, cleanup);
}

int Http::PostToFile(const std::string& url, const std::string& body, const std::string& path) {
  return RequestToFile(kPost, url, body, path, true, std::string());
}

int Http::GetSecure(const std::string& url, std::string* response, bool verify_peer,
                    const std::string& ca_path, bool cleanup) {
  return Request(kGet, url, verify_peer, ca_path, std::string(), &Http::StringWriter, response,
                 cleanup);
}

int Http::GetSecure(const std::string& url, curl_write_callback writer, void* data,
                    bool verify_peer, const std::string& ca_path, bool cleanup) {
  return Request(kGet, url, verify_peer, ca_path, std::string(), writer, data, cleanup);
}

int Http::GetSecureToFile(const std::string& url, const std::string& path, bool verify_peer,
                          const std::string& ca_path) {
  return RequestToFile(kGet, url, std::string(), path, verify_peer, ca_path);
}

int Http::PostSecure(const std::string& url, const std::string& body, std::string* response,
                     bool verify_peer, const std::string& ca_path, bool cleanup) {
  return Request(kPost, url, verify_peer, ca_path, body, &Http::StringWriter, response, cleanup);
}

int Http::PostSecure(const std::string& url, const std::string& body, curl_write_callback writer,
                     void* data, bool verify_peer, const std::string& ca_path, bool cleanup) {
  return Request(kPost, url, verify_peer, ca_path, body, writer, data, cleanup);
}

int Http::PostSecureToFile(const std::string& url, const std::string& body,
                           const std::string& path, bool verify_peer,
                           const std::string& ca_path) {
  return RequestToFile(kPost, url, body, path, verify_peer, ca_path);
}

}  // namespace qbase
