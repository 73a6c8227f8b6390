/*
 * Creates the core object for one test, sets its user and a private data folder, and lets a hook
 * register services; ok() is false if creation or the hook fails, and the destructor destroys the
 * core.
 */
#include "ui/testing/core_harness.h"

#include "biz/service/service_sets.h"

namespace zem_test {

CoreHarness::RegisterHook CoreHarness::PreLoginServices() {
  return [](IVela*) { return RegisterPreLoginServices(); };
}

CoreHarness::CoreHarness(const std::string& account, RegisterHook hook) {
  if (!CreateVela()) return;
  IVela* vela = GetVela();
  vela->SetUser(account.c_str());
  const std::string dir = data_dir_.path() + "/";
  vela->SetDataDir(dir.c_str());
  // Having no hook counts as success.
  ok_ = !hook || hook(vela);
}

CoreHarness::~CoreHarness() { DestroyVela(); }

}  // namespace zem_test
