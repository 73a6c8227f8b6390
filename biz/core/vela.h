// The core object's interface and the global accessor. One core object
// exists per process between CreateVela and DestroyVela; everything else
// reaches it through GetVela(), which may return null, and reaches services
// by type with GetService<T>() (null when there is no core object or no such
// service).
//
// Ownership: the core object owns the registered services, the link service
// and the document store; DestroyVela (or Release) deletes them all.
//
// Threads: CreateVela, DestroyVela and Release on the front end's thread or
// a thread it starts for the release (never on the core thread). Once
// DestroyVela begins, GetVela() answers null on every other thread; only the
// releasing thread (services' OnUninit) and the core thread (a task still
// running) reach the object until it is deleted. CreateVela waits while a
// core object is being released, so there is never more than one.
// Posting, the registry, the user/password/data folder accessors and the
// document operations from any thread. SendFrame from any thread;
// SendFrameAndWait only from tasks on the core thread "vela". Tasks, posted
// functions and document-change observers run on the core thread.
#ifndef BIZ_CORE_VELA_H_
#define BIZ_CORE_VELA_H_

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "biz/core/doc_observer.h"
#include "biz/core/zem_task.h"

namespace qbase {
class Marshallable;
class Unpack;
}
class IService;
class LinkFrame;
class MapProperty;
class Property;
class ZemTaskBase;
struct ProxyInfo;

class IVela {
 public:
  // Aborts the link, stops the core thread, releases every service and
  // deletes the object.
  virtual void Release() = 0;

  // Registry: service id -> service. The registry owns its services.
  // RegisterService stores the service and returns its OnInit's result. An
  // id already taken keeps its first service: the second one's OnInit still
  // runs, then its OnUninit and Release, and the result is false.
  virtual bool RegisterService(IService* service) = 0;
  virtual void UnregisterService(IService* service) = 0;
  virtual IService* GetService(uint16_t id) = 0;

  // The registered service of interface (or class) T, found under the id the
  // interface declares (T::kServiceId); null when none is registered or the
  // one registered is not a T. The one place where an id becomes a type.
  template <typename T>
  T* GetService() {
    return dynamic_cast<T*>(GetService(T::kServiceId));
  }

  // Posts |task| to the core thread (dropped, and released, when the thread
  // does not run). The delay is in milliseconds.
  virtual void PostTask(ZemTaskBase* task) = 0;
  virtual void PostDelayedTask(ZemTaskBase* task, int64_t delay_ms) = 0;
  // Posts a function to the core thread, like a task (an exception it throws
  // is logged and ends only this call).
  void PostTask(std::function<void()> fn) { PostTask(new FunctionTask(std::move(fn))); }
  void PostDelayedTask(std::function<void()> fn, int64_t delay_ms) {
    PostDelayedTask(new FunctionTask(std::move(fn)), delay_ms);
  }

  virtual bool IsLoggedIn() = 0;
  virtual void SetLoggedIn(bool logged_in) = 0;
  virtual void CloseLink() = 0;
  virtual bool IsStopped() = 0;
  virtual void ReleaseAllServices() = 0;
  virtual void SetProxy(const ProxyInfo* proxy) = 0;
  virtual void InitLink(const char* user) = 0;

  // The user id. The text stays valid while the core object lives, also
  // after a SetUser on another thread.
  virtual const char* GetUser() = 0;
  virtual void SetUser(const char* user) = 0;
  virtual const char* GetPassword() = 0;
  virtual void SetPassword(const char* password) = 0;
  virtual const char* GetDataDir() = 0;
  virtual void SetDataDir(const char* dir) = 0;

  // Sends asynchronously; fills in the frame's serial.
  virtual void SendFrame(LinkFrame& frame, const qbase::Marshallable& body) = 0;
  // Sends and waits up to |timeout_s| seconds for the reply: the frame with
  // the same serial, service and command (any other frame goes to its
  // service as a push). Returns a reader over the reply body (owned by the core object,
  // valid until the next SendFrameAndWait on the core thread) with the reply's
  // result code in frame.error_, or null with frame.error_ saying why there is
  // none: 408 no answer in time, 5007 the link closed while waiting, 5005 a
  // frame that could not be read arrived while waiting. Called from
  // core-thread tasks only.
  virtual qbase::Unpack* SendFrameAndWait(LinkFrame& frame, const qbase::Marshallable& body,
                                          uint32_t timeout_s) = 0;

  // Document store of the current user. Without a user (no store) every
  // operation does nothing and returns false, 0, null or empty. A change is
  // reported to the matching observers by a task on the core thread; the
  // operations with |notify| false report nothing.

  // Returns the token that removes the observer again; |owner| groups
  // observers for RemoveDocObservers.
  virtual DocObserverToken AddDocObserver(void* owner, const DocChangeCallback& callback,
                                          const std::string& dataset, const std::string& key,
                                          uint32_t tag) = 0;
  virtual void RemoveDocObserver(DocObserverToken token) = 0;
  virtual void RemoveDocObservers(void* owner) = 0;
  virtual void ClearDocObservers() = 0;
  virtual bool HasDocObserver(DocObserverToken token) = 0;
  // Writes the changed persistent datasets into the data folder.
  virtual void SaveDoc() = 0;
  virtual void RegisterDataset(void* owner, const std::string& name, bool persistent, bool second,
                               bool local) = 0;
  virtual void GetObservedDatasets(std::list<std::string>& names) = 0;
  // The registering owner; the flags through the non-null pointers.
  virtual void* GetDatasetFlags(const std::string& name, bool* persistent, bool* second,
                                bool* local) = 0;
  virtual void UnregisterDataset(const std::string& name) = 0;
  virtual void DeleteDataset(const std::string& name) = 0;
  // "*" empties every dataset that is not local, without a report.
  virtual void ClearDataset(const std::string& name) = 0;
  virtual void SetDataset(const std::string& name, const MapProperty& rows) = 0;
  virtual void GetDocKeys(const std::string& name, std::list<std::string>& keys) = 0;
  virtual bool HasDocItem(const std::string& name, const std::string& key) = 0;
  // A copy of the row (empty when absent); false when absent.
  virtual bool GetDocItem(const std::string& name, const std::string& key, Property& item) = 0;
  // Calls |fn| with every row of the dataset in key order, under the store's
  // lock: |fn| reads what it needs and must not call into the store; |row|
  // is valid only during the call. For reading a whole table without copying
  // it (the directory index).
  virtual void ForEachDocItem(
      const std::string& name,
      const std::function<void(const std::string& key, const Property& row)>& fn) = 0;
  // Writes every field of |item| into the row.
  virtual void SetDocItem(const std::string& name, const std::string& key, const Property& item,
                          bool notify) = 0;
  // The same, taking the fields of |item| over (a push's rows are stored
  // without a copy).
  virtual void SetDocItem(const std::string& name, const std::string& key, Property&& item,
                          bool notify) = 0;
  virtual void RemoveDocItem(const std::string& name, const std::string& key, bool notify) = 0;
  virtual void GetDocValue(const std::string& name, const std::string& key, uint32_t tag,
                           std::string& value, bool* found = nullptr) = 0;
  virtual void SetDocValue(const std::string& name, const std::string& key, uint32_t tag,
                           const std::string& value, bool notify) = 0;
  // A field as an unsigned decimal number; 0 when absent.
  virtual void GetDocUInt(const std::string& name, const std::string& key, uint32_t tag,
                          uint32_t& value) = 0;
  virtual void SetDocUInt(const std::string& name, const std::string& key, uint32_t tag,
                          uint32_t value, bool notify) = 0;

 protected:
  virtual ~IVela() = default;
};

bool CreateVela();
IVela* GetVela();
bool DestroyVela();

// The service of interface T in the core object, if there is a core object
// and T is registered; null otherwise. Any thread.
template <typename T>
T* GetService() {
  IVela* vela = GetVela();
  return vela ? vela->GetService<T>() : nullptr;
}

#endif  // BIZ_CORE_VELA_H_
