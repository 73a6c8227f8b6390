// libcurl, loaded the first time a request needs it rather than at process
// start: the library and what it pulls in (TLS, Kerberos, LDAP, SSH) cost
// tens of milliseconds to map, and a desktop start shows its login window
// before any request is made. Only libcurl's types and constants come from
// its header; every call goes through the table below.
//
// Threads: any. The first call of CurlLibrary() loads the library (once,
// whichever thread gets there first; the others wait for it).
#ifndef BASE_NETWORK_CURL_LIBRARY_H_
#define BASE_NETWORK_CURL_LIBRARY_H_

#include <curl/curl.h>

namespace qbase {

struct CurlFunctions {
  CURLcode (*global_init)(long flags);
  void (*global_cleanup)();
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The loaded library's functions; null when it cannot be loaded (logged
// once), and then every request fails as CURLE_FAILED_INIT would.
const CurlFunctions* CurlLibrary();

// Whether the library has been loaded in this process (a test's question).
bool CurlLibraryLoaded();

// curl_global_init and curl_global_cleanup, kept in step with the load:
// before the library is loaded the calls are counted and made right after
// it loads (before its first handle); afterwards they go straight through.
// CurlGlobalInit then answers CURLE_OK.
int CurlGlobalInit(long flags);
void CurlGlobalCleanup();

}  // namespace qbase

#endif  // BASE_NETWORK_CURL_LIBRARY_H_
