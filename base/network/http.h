// One blocking HTTP GET or POST over libcurl's easy interface. The response
// body goes to a string, a file or the caller's write function. Each object
// belongs to one thread.
//
// Every request verifies HTTPS peers and host names unless a *Secure call
// turns that off, speaks only http and https (redirects included, at most
// kMaxRedirects of them), gives up connecting after kConnectTimeoutSeconds,
// and treats an HTTP status of 400 or more as a failure
// (CURLE_HTTP_RETURNED_ERROR); GetStatusCode tells the status itself.
#ifndef BASE_NETWORK_HTTP_H_
#define BASE_NETWORK_HTTP_H_

#include <curl/curl.h>

#include <string>

#include "base/util/time.h"

namespace qbase {

class Http {
 public:
  enum Method { kGet, kPost };

  static constexpr long kMaxRedirects = 5;
  static constexpr long kConnectTimeoutSeconds = 10;

  // curl_global_init / curl_global_cleanup, once per process (flags 3 =
  // CURL_GLOBAL_ALL).
  static int GlobalInit(long flags);
  static void GlobalCleanup();

  Http();
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // Limit on the whole request, applied in whole seconds (a positive span
  // below one second counts as one second). Zero: no limit. Returns the old.
  TimeDelta SetTimeout(TimeDelta timeout);
  // Largest response body the following requests accept (redirect bodies
  // aside); a longer one ends the request with CURLE_FILESIZE_EXCEEDED
  // ("response body over the limit") as soon as it is known, whatever the
  // writer. Zero: no limit. Returns the old.
  size_t SetMaxBodySize(size_t bytes);
  // Adds the header line "name: value" to every following request.
  void AddHeader(const std::string& name, const std::string& value);
  int SetCookie(const std::string& cookie);
  int SetReferer(const std::string& referer);

  // With |cleanup| set, a successful request frees the handle and headers so
  // the next one starts afresh; a failing request always frees them.
  int Get(const std::string& url, std::string* response, bool cleanup = true);
  int Get(const std::string& url, curl_write_callback writer, void* data, bool cleanup = true);
  // Saves the body to |path| only when the whole request succeeds (through
  // a temporary file beside it); otherwise |path| is left as it was.
  int GetToFile(const std::string& url, const std::string& path);
  int Post(const std::string& url, const std::string& body, std::string* response,
           bool cleanup = true);
  int Post(const std::string& url, const std::string& body, curl_write_callback writer,
           void* data, bool cleanup = true);
  int PostToFile(const std::string& url, const std::string& body, const std::string& path);

  // As above with the peer check chosen by the caller and an optional
  // directory of CA certificates.
  int GetSecure(const std::string& url, std::string* response, bool verify_peer,
                const std::string& ca_path, bool cleanup = true);
  int GetSecure(const std::string& url, curl_write_callback writer, void* data,
                bool verify_peer, const std::string& ca_path, bool cleanup = true);
  int GetSecureToFile(const std::string& url, const std::string& path, bool verify_peer,
                      const std::string& ca_path);
  int PostSecure(const std::string& url, const std::string& body, std::string* response,
                 bool verify_peer, const std::string& ca_path, bool cleanup = true);
  int PostSecure(const std::string& url, const std::string& body, curl_write_callback writer,
                 void* data, bool verify_peer, const std::string& ca_path, bool cleanup = true);
  int PostSecureToFile(const std::string& url, const std::string& body, const std::string& path,
                       bool verify_peer, const std::string& ca_path);

  // The step behind all of the above; returns the libcurl result code
  // (2 when no handle could be made).
  int Request(Method method, const std::string& url, bool verify_peer,
              const std::string& ca_path, const std::string& body, curl_write_callback writer,
              void* data, bool cleanup);

  int GetLastResult() const { return result_; }
  // HTTP status of the last response; 0 when none arrived.
  long GetStatusCode() const { return status_; }
  const char* GetErrorText() const { return error_; }

  // Writers of libcurl's shape: append to the std::string / write to the
  // FILE* given as |user|; both accept nothing when |user| is null.
  static size_t StringWriter(char* data, size_t size, size_t count, void* user);
  static size_t FileWriter(char* data, size_t size, size_t count, void* user);

 private:
  bool MakeHandle();
  void FreeHandle();
  int Fail(int code);
  // The writer every request runs: counts the bytes against the limit, then
  // hands them to the caller's writer.
  static size_t CappedWriter(char* data, size_t size, size_t count, void* self);
  int RequestToFile(Method method, const std::string& url, const std::string& body,
                    const std::string& path, bool verify_peer, const std::string& ca_path);

  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  int result_ = CURLE_OK;
  long status_ = 0;
  TimeDelta timeout_;
  size_t max_body_ = 0;
  size_t body_bytes_ = 0;        // of the current request
  bool body_over_limit_ = false;
  curl_write_callback writer_ = nullptr;
  void* writer_data_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace qbase

#endif  // BASE_NETWORK_HTTP_H_
