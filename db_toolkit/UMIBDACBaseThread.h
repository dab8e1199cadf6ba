// Worker threads with progress: notifications travel from the worker to the main thread
// through a buffered, throttled queue or synchronously; the callback's refusal becomes a
// cancel; the worker's error is raised again in the caller's thread; one thread of a kind
// per connection.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "dataaccess/ibdac.h"
#include "db_toolkit/UMDBUtilsIntf.h"
#include "db_toolkit/UMIBDACTypes.h"
#include "platform/thread.h"

// One queued notification.
class TMIBDACProgressMsg {
 public:
  TMIBDACProgressMsg(TMDBProgressKind AKind, const Variant& AData, const String& AMsg)
      : Kind(AKind), Data(AData), Msg(AMsg) {}
  // Same kind, data equal as variants (a failing comparison is unequal), same text.
  bool IsEqual(const TMIBDACProgressMsg* AValue) const;

  TMDBProgressKind Kind;
  Variant Data;
  String Msg;
};

// The queue of notifications, oldest first, behind a re-entrant lock.
class TMIBDACProgressMsgBuffer {
 public:
  using TList = std::deque<std::unique_ptr<TMIBDACProgressMsg>>;
  // A pkProgress equal to the newest queued message is dropped.
  void Add(std::unique_ptr<TMIBDACProgressMsg> AItem);
  TList& LockList();
  void UnlockList();
  // The newest queued message or none.
  const TMIBDACProgressMsg* LastMsg();
  size_t Count();

 private:
  TList FList;
  std::recursive_mutex FLock;
};

class TMIBDACBaseThreadNotifyComponent;
class TMIBDACConnectionThread;

class TMIBDACBaseThread : public platform::TThread {
 public:
  ~TMIBDACBaseThread() override;

  // The end of construction (Delphi's AfterConstruction), called by NewMIBDACThread: the
  // class's own checks, the notification component, and the registry, under its lock.
  void AfterConstruction();

 protected:
  TMIBDACBaseThread();
  // Called at the top of every destructor of the hierarchy (only the first call acts):
  // waits for a running worker, leaves the registry, frees the notification component.
  void BeforeDestruction() noexcept;
  virtual void CreateNotifyComponent() = 0;
  // Checks made under the registry's lock before the thread joins it.
  virtual void BeforeRegistration() {}

  std::unique_ptr<TMIBDACBaseThreadNotifyComponent> FNotifyComponent;

 private:
  bool FDestroying = false;
};

// Creates a worker thread: constructs it, finishes its construction and starts it unless
// it is to stay suspended (the virtual constructor of the thread classes).
template <class T, class... TArgs>
std::unique_ptr<T> NewMIBDACThread(bool ACreateSuspended, TArgs&&... AArgs) {
  auto thread = std::make_unique<T>(std::forward<TArgs>(AArgs)...);
  thread->AfterConstruction();
  if (!ACreateSuspended) thread->Start();
  return thread;
}

class TMIBDACProgressThread : public TMIBDACBaseThread, public IMDBProgress {
 public:
  explicit TMIBDACProgressThread(IMDBProgress* ACBProgress);
  ~TMIBDACProgressThread() override;

  // Not counted: the creator owns the thread.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  // IMDBProgress, from the worker or from the main thread.
  bool IsAborted() override { return !FCurrentFBDBProgressResult; }
  bool ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) override;

  // Queues the notification and delivers the queue when 500 ms have passed since the last
  // delivery; answers the callback's latest answer.
  bool AddMsgToBuffer(TMDBProgressKind AKind, const Variant& AData, const String& AMsg);
  // Delivers the queue in the main thread unless AMS is not 0 and less than AMS
  // milliseconds have passed since the last delivery; answers whether it delivered.
  bool SendMsgBuffer(int32_t AMS);
  // Raises the cancel error when AResult is false.
  void CheckCBProgressResult(bool AResult);
  // Records the worker's failure (ReturnValue 1) and reports it as pkError.
  void SetError(const String& AMsg);
  // In the caller's thread after the worker ended: raises its error as EMIBDACError.
  void CheckThreadReturnValue();

  const String& CurrentErrorMsg() const { return FCurrentErrorMsg; }
  bool CurrentProgressResult() const { return FCurrentFBDBProgressResult; }

 protected:
  // Run in the main thread on the worker's behalf.
  void DoSendMsgBuffer();
  void DoShowProgress();

  TIntfPtr<IMDBProgress> FCBProgress;
  TMDBProgressKind FCurrentFBDBKind = pkMsg;
  Variant FCurrentFBDBData;
  String FCurrentFBDBMsg;
  std::atomic<bool> FCurrentFBDBProgressResult{true};
  String FCurrentErrorMsg;
  std::unique_ptr<TMIBDACProgressMsgBuffer> FCurrentMsgBuffer;
  std::atomic<platform::DWORD> FLastMsgBufferSend{0};
};

// Declares the class test CheckThreadDoesntExists needs ("Self's class or a derived one").
#define MIBDAC_THREAD_CLASS(TClass)                                        \
 protected:                                                                \
  bool IsKindOfSelfClass(const TMIBDACBaseThread& AThread) const override { \
    return dynamic_cast<const TClass*>(&AThread) != nullptr;               \
  }                                                                        \
                                                                           \
 private:

class TMIBDACConnectionThread : public TMIBDACProgressThread {
 public:
  TMIBDACConnectionThread(TIBCConnection* AConnection, IMDBProgress* ACBProgress);
  ~TMIBDACConnectionThread() override;

  TIBCConnection* Connection() const { return FConnection; }
  // "Thread je již spuštěn" when another registered thread of this class (or a derived one)
  // works on AConnection, or on any connection when AConnection is none.
  void CheckThreadDoesntExists(TIBCConnection* AConnection) const;

 protected:
  void CreateNotifyComponent() override;
  virtual bool IsKindOfSelfClass(const TMIBDACBaseThread& AThread) const;

 private:
  friend class TMIBDACConnectionThreadNotifyComponent;
  std::atomic<TIBCConnection*> FConnection;
};

class TMIBDACBaseThreadNotifyComponent {
 public:
  explicit TMIBDACBaseThreadNotifyComponent(TMIBDACBaseThread* AThread) : FThread(AThread) {}
  virtual ~TMIBDACBaseThreadNotifyComponent() = default;

 protected:
  TMIBDACBaseThread* FThread;
};

// Follows the connection of its thread: when that connection is being destroyed, the
// thread is told to terminate and loses its connection.
class TMIBDACConnectionThreadNotifyComponent : public TMIBDACBaseThreadNotifyComponent {
 public:
  TMIBDACConnectionThreadNotifyComponent() : TMIBDACBaseThreadNotifyComponent(nullptr) {}
  ~TMIBDACConnectionThreadNotifyComponent() override;

  TMIBDACConnectionThread* FBDBThread() const { return static_cast<TMIBDACConnectionThread*>(FThread); }
  void SetFBDBThread(TMIBDACConnectionThread* AValue);
  TIBCConnection* Connection() const;
  // The removal notification: AComponent is being destroyed.
  void Notification(TIBCConnection* AComponent);

 private:
  TIBCConnection* FSubscribed = nullptr;
};

// The data-access connection has no destruction notice of its own: whoever destroys a
// connection that a worker may be using tells the followers first (TComponent's free
// notification).
void NotifyConnectionRemoval(TIBCConnection* AConnection);

// The caller's wait for a worker: waits of at most 200 ms, processing the main thread's
// pending messages (the worker's synchronous calls among them) between them.
void WaitForThread(platform::TThread& AThread);

// Application.ProcessMessages: what the caller's wait runs between its slices. By default
// it dispatches the calling thread's queued messages; the setup library puts its own
// drain here, which also lets the installer's window handle its events.
void SetProcessMessagesHandler(std::function<void()> AHandler);
void ProcessMessages();

// Every thread of the process, for tests and diagnostics.
size_t MIBDACThreadCount();
