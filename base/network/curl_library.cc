/*
 * Loads libcurl with dlopen on first use and exposes its functions through one CurlFunctions table
 * kept in a process-wide State that is never freed. CurlLibrary() makes a single load attempt
 * under the state's mutex and caches the answer. CurlGlobalInit and CurlGlobalCleanup share that
 * mutex: global inits asked for before the load are counted and replayed inside LoadLocked before
 * the table is published, so libcurl's global init comes before any handle. A failed load is never
 * retried.
 */
#include "base/network/curl_library.h"

#include <dlfcn.h>

#include <mutex>

#include "base/util/log.h"

namespace qbase {

namespace {

// libcurl's ABI has kept this name since 7.16.
constexpr const char* kLibraryNames[] = {"libcurl.so.4", "libcurl.so"};

// tried is set by the first load attempt, whatever its outcome; loaded is set only when every
// function resolved, and functions is read only then.
struct State {
  std::mutex mutex;
  bool tried = false;
  bool loaded = false;
  CurlFunctions functions = {};
  // Before the load: the global inits asked for and not yet cleaned up.
  int pending_inits = 0;
  // Only the flags of the latest deferred CurlGlobalInit are kept, and every replayed call uses
  // them.
  long pending_flags = CURL_GLOBAL_ALL;
};

State& TheState() {
  // Never destroyed: requests may still run on other threads at exit.
  static State* state = new State();
  return *state;
}

template <typename F>
bool Resolve(void* library, const char* name, F*& out) {
  out = reinterpret_cast<F*>(dlsym(library, name));
  if (!out) ZLOG(kLogError, "qbase::Http: libcurl has no %s", name);
  return out != nullptr;
}

// Under the state's lock.
void LoadLocked(State& state) {
  // Marked before the attempt, so a failed load is not repeated by later calls.
  if (state.tried) return;
  state.tried = true;
  void* library = nullptr;
  for (const char* name : kLibraryNames) {
    // Names are tried in order and the first that opens wins; RTLD_NOW binds the library's own
    // symbols at load, so a broken library fails here rather than at a later call.
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library) break;
  }
  if (!library) {
    const char* why = dlerror();
    ZLOG(kLogError, "qbase::Http: libcurl cannot be loaded: %s", why ? why : "not found");
    return;
  }
  CurlFunctions f = {};
  const bool all = Resolve(library, "curl_global_init", f.global_init) &&
                   Resolve(library, "curl_global_cleanup", f.global_cleanup) &&
                   Resolve(library, "curl_easy_init", f.easy_init) &&
                   Resolve(library, "curl_easy_setopt", f.easy_setopt) &&
                   Resolve(library, "curl_easy_perform", f.easy_perform) &&
                   Resolve(library, "curl_easy_getinfo", f.easy_getinfo) &&
                   Resolve(library, "curl_easy_cleanup", f.easy_cleanup) &&
                   Resolve(library, "curl_easy_strerror", f.easy_strerror) &&
                   Resolve(library, "curl_slist_append", f.slist_append) &&
                   Resolve(library, "curl_slist_free_all", f.slist_free_all);
  if (!all) return;  // the library stays mapped; nothing of it is called
  // Replayed before functions and loaded are set, so no caller can make a handle ahead of the
  // global init; for example, two inits and one cleanup before the load give one call here.
  for (int i = 0; i < state.pending_inits; ++i) f.global_init(state.pending_flags);
  state.pending_inits = 0;
  state.functions = f;
  state.loaded = true;
}

}  // namespace

const CurlFunctions* CurlLibrary() {
  // The first caller loads under the lock; later ones see the answer.
  static const CurlFunctions* functions = [] {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    LoadLocked(state);
    return state.loaded ? &state.functions : nullptr;
  }();
  return functions;
}

bool CurlLibraryLoaded() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.loaded;
}

int CurlGlobalInit(long flags) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.loaded) return state.functions.global_init(flags);
  // After a failed load there is nothing to defer to.
  if (state.tried) return CURLE_FAILED_INIT;
  ++state.pending_inits;
  state.pending_flags = flags;
  return CURLE_OK;
}

void CurlGlobalCleanup() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.loaded) {
    state.functions.global_cleanup();
  } else if (state.pending_inits > 0) {
    --state.pending_inits;
  }
}

}  // namespace qbase
