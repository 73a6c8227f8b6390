// The real core object for window tests: creates it, sets the account and a
// private data folder, and registers services through one hook, by default
// the same RegisterPreLoginServices the login uses. A test that needs a
// scripted service passes a hook that registers its own fakes (each an
// IService with the id it stands for) before or instead of the real ones.
// Destroys the core on destruction.
//
// Threads: construct and destroy on the test's (GUI) thread.
#ifndef UI_TESTING_CORE_HARNESS_H_
#define UI_TESTING_CORE_HARNESS_H_

#include <functional>
#include <string>

#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"

namespace zem_test {

class CoreHarness {
 public:
  using RegisterHook = std::function<bool(IVela*)>;

  // Registers RegisterPreLoginServices().
  static RegisterHook PreLoginServices();

  explicit CoreHarness(const std::string& account = "alice@demo.zem",
                       RegisterHook hook = PreLoginServices());
  ~CoreHarness();
  CoreHarness(const CoreHarness&) = delete;
  CoreHarness& operator=(const CoreHarness&) = delete;

  // False when the core could not be created or the hook failed.
  bool ok() const { return ok_; }
  IVela* vela() const { return GetVela(); }
  const std::string& data_dir() const { return data_dir_.path(); }

 private:
  TempDir data_dir_;
  bool ok_ = false;
};

}  // namespace zem_test

#endif  // UI_TESTING_CORE_HARNESS_H_
