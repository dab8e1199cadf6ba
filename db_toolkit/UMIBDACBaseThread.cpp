// Worker threads with progress: the message buffer, the routing of notifications, error
// capture, the registry of live threads and the connection followers.
#include "db_toolkit/UMIBDACBaseThread.h"

#include <algorithm>
#include <vector>

#include "db_toolkit/UMDBUtilsConst.h"
#include "platform/sysinfo.h"
#include "platform/windows.h"

using namespace platform;

namespace {

// MIBDACThreadList: every thread from the end of its construction to the start of its
// destruction.
struct TThreadList {
  std::recursive_mutex Lock;
  std::vector<TMIBDACBaseThread*> Threads;
};

TThreadList& MIBDACThreadList() {
  static TThreadList list;  // from load to unload
  return list;
}

// The followers of connections (free notifications).
struct TFollowers {
  std::mutex Lock;
  std::vector<std::pair<TIBCConnection*, TMIBDACConnectionThreadNotifyComponent*>> Items;
};

TFollowers& Followers() {
  static TFollowers followers;
  return followers;
}

void Follow(TIBCConnection* connection, TMIBDACConnectionThreadNotifyComponent* component) {
  std::lock_guard<std::mutex> guard(Followers().Lock);
  Followers().Items.emplace_back(connection, component);
}

void Unfollow(TIBCConnection* connection, TMIBDACConnectionThreadNotifyComponent* component) {
  std::lock_guard<std::mutex> guard(Followers().Lock);
  auto& items = Followers().Items;
  auto it = std::find(items.begin(), items.end(), std::make_pair(connection, component));
  if (it != items.end()) items.erase(it);
}

std::function<void()>& ProcessMessagesHandler() {
  static std::function<void()> handler;
  return handler;
}

}  // namespace

// ---- Messages and their buffer ----------------------------------------------------------

bool TMIBDACProgressMsg::IsEqual(const TMIBDACProgressMsg* AValue) const {
  if (!AValue || AValue->Kind != Kind) return false;
  try {
    if (!(AValue->Data == Data)) return false;
  } catch (const Exception&) {
    return false;
  }
  return AValue->Msg == Msg;
}

void TMIBDACProgressMsgBuffer::Add(std::unique_ptr<TMIBDACProgressMsg> AItem) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (AItem->Kind == pkProgress) {
    const TMIBDACProgressMsg* last = LastMsg();
    if (last && last->IsEqual(AItem.get())) return;  // dropped: the same progress still waits
  }
  FList.push_back(std::move(AItem));
}

TMIBDACProgressMsgBuffer::TList& TMIBDACProgressMsgBuffer::LockList() {
  FLock.lock();
  return FList;
}

void TMIBDACProgressMsgBuffer::UnlockList() { FLock.unlock(); }

const TMIBDACProgressMsg* TMIBDACProgressMsgBuffer::LastMsg() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FList.empty() ? nullptr : FList.back().get();
}

size_t TMIBDACProgressMsgBuffer::Count() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FList.size();
}

// ---- Base thread and registry -----------------------------------------------------------

TMIBDACBaseThread::TMIBDACBaseThread() = default;

TMIBDACBaseThread::~TMIBDACBaseThread() { BeforeDestruction(); }

void TMIBDACBaseThread::AfterConstruction() {
  TThreadList& list = MIBDACThreadList();
  std::lock_guard<std::recursive_mutex> guard(list.Lock);
  BeforeRegistration();
  CreateNotifyComponent();
  list.Threads.push_back(this);
}

void TMIBDACBaseThread::BeforeDestruction() noexcept {
  if (FDestroying) return;
  FDestroying = true;
  TerminateAndWait();
  {
    TThreadList& list = MIBDACThreadList();
    std::lock_guard<std::recursive_mutex> guard(list.Lock);
    std::erase(list.Threads, this);
  }
  FNotifyComponent.reset();
}

size_t MIBDACThreadCount() {
  TThreadList& list = MIBDACThreadList();
  std::lock_guard<std::recursive_mutex> guard(list.Lock);
  return list.Threads.size();
}

// ---- Progress thread --------------------------------------------------------------------

TMIBDACProgressThread::TMIBDACProgressThread(IMDBProgress* ACBProgress)
    : FCBProgress(ACBProgress), FCurrentMsgBuffer(std::make_unique<TMIBDACProgressMsgBuffer>()) {
  FLastMsgBufferSend = 0;
  FCurrentFBDBProgressResult = true;
}

TMIBDACProgressThread::~TMIBDACProgressThread() {
  BeforeDestruction();
  FCurrentMsgBuffer.reset();  // frees what is still queued
  FCBProgress.Reset();
}

bool TMIBDACProgressThread::ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) {
  if (!FCBProgress) return true;
  if (IsMainThread()) {
    SendMsgBuffer(0);
    return FCBProgress->ShowProgress(AKind, AData, AMsg);
  }
  if (AKind >= pkShowProgressBar) {
    Synchronize([this] { DoSendMsgBuffer(); });
    FCurrentFBDBKind = AKind;
    FCurrentFBDBData = AData;
    FCurrentFBDBMsg = AMsg;
    Synchronize([this] { DoShowProgress(); });
    return FCurrentFBDBProgressResult;
  }
  FCurrentFBDBKind = AKind;
  FCurrentFBDBData = AData;
  FCurrentFBDBMsg = AMsg;
  AddMsgToBuffer(AKind, AData, AMsg);
  return !IsAborted();
}

bool TMIBDACProgressThread::AddMsgToBuffer(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) {
  FCurrentMsgBuffer->Add(std::make_unique<TMIBDACProgressMsg>(AKind, AData, AMsg));
  SendMsgBuffer(500);
  return FCurrentFBDBProgressResult;
}

bool TMIBDACProgressThread::SendMsgBuffer(int32_t AMS) {
  if (AMS != 0) {
    const int32_t elapsed = static_cast<int32_t>(GetTickCount() - FLastMsgBufferSend);
    if (std::abs(static_cast<int64_t>(elapsed)) < AMS) return false;
  }
  if (IsMainThread())
    DoSendMsgBuffer();
  else
    Synchronize([this] { DoSendMsgBuffer(); });
  return true;
}

void TMIBDACProgressThread::DoSendMsgBuffer() {
  FLastMsgBufferSend = GetTickCount();
  if (!FCBProgress) return;
  TMIBDACProgressMsgBuffer::TList& list = FCurrentMsgBuffer->LockList();
  struct TUnlock {
    TMIBDACProgressMsgBuffer* Buffer;
    ~TUnlock() { Buffer->UnlockList(); }
  } unlock{FCurrentMsgBuffer.get()};
  while (!list.empty()) {
    // Taken off first: a callback that fails does not get the same message again.
    std::unique_ptr<TMIBDACProgressMsg> msg = std::move(list.front());
    list.pop_front();
    FCurrentFBDBProgressResult = FCBProgress->ShowProgress(msg->Kind, msg->Data, msg->Msg);
  }
}

void TMIBDACProgressThread::DoShowProgress() {
  if (FCBProgress)
    FCurrentFBDBProgressResult = FCBProgress->ShowProgress(FCurrentFBDBKind, FCurrentFBDBData, FCurrentFBDBMsg);
}

void TMIBDACProgressThread::CheckCBProgressResult(bool AResult) {
  if (!AResult) throw EMIBDACError(String(SMDBCanceledByUser));
}

void TMIBDACProgressThread::SetError(const String& AMsg) {
  FCurrentErrorMsg = AMsg;
  SetReturnValue(1);
  ShowProgress(pkError, Variant(0), AMsg);
}

void TMIBDACProgressThread::CheckThreadReturnValue() {
  if (ReturnValue() == 0) return;
  ShowProgress(pkError, Variant(0), FCurrentErrorMsg);
  throw EMIBDACError(FCurrentErrorMsg);
}

// ---- Connection thread ------------------------------------------------------------------

TMIBDACConnectionThread::TMIBDACConnectionThread(TIBCConnection* AConnection, IMDBProgress* ACBProgress)
    : TMIBDACProgressThread(ACBProgress), FConnection(AConnection) {}

TMIBDACConnectionThread::~TMIBDACConnectionThread() { BeforeDestruction(); }

void TMIBDACConnectionThread::CreateNotifyComponent() {
  auto component = std::make_unique<TMIBDACConnectionThreadNotifyComponent>();
  component->SetFBDBThread(this);
  FNotifyComponent = std::move(component);
}

bool TMIBDACConnectionThread::IsKindOfSelfClass(const TMIBDACBaseThread& AThread) const {
  return dynamic_cast<const TMIBDACConnectionThread*>(&AThread) != nullptr;
}

void TMIBDACConnectionThread::CheckThreadDoesntExists(TIBCConnection* AConnection) const {
  TThreadList& list = MIBDACThreadList();
  std::lock_guard<std::recursive_mutex> guard(list.Lock);
  for (TMIBDACBaseThread* thread : list.Threads) {
    if (thread == this || !IsKindOfSelfClass(*thread)) continue;
    const auto* other = static_cast<const TMIBDACConnectionThread*>(thread);
    if (!AConnection || other->FConnection == AConnection)
      throw EMIBDACError(String(SMIBDACThreadAlreadyRunning));
  }
}

// ---- Connection followers ---------------------------------------------------------------

TMIBDACConnectionThreadNotifyComponent::~TMIBDACConnectionThreadNotifyComponent() {
  if (FSubscribed) Unfollow(FSubscribed, this);
}

void TMIBDACConnectionThreadNotifyComponent::SetFBDBThread(TMIBDACConnectionThread* AValue) {
  if (AValue == FBDBThread()) return;
  if (FSubscribed) Unfollow(FSubscribed, this);
  FSubscribed = nullptr;
  if (AValue && AValue->Connection()) {
    FSubscribed = AValue->Connection();
    Follow(FSubscribed, this);
  }
  FThread = AValue;
}

TIBCConnection* TMIBDACConnectionThreadNotifyComponent::Connection() const {
  return FBDBThread() ? FBDBThread()->Connection() : nullptr;
}

void TMIBDACConnectionThreadNotifyComponent::Notification(TIBCConnection* AComponent) {
  if (!AComponent || AComponent != FSubscribed) return;
  if (TMIBDACConnectionThread* thread = FBDBThread()) {
    thread->Terminate();
    thread->FConnection = nullptr;
  }
  Unfollow(FSubscribed, this);
  FSubscribed = nullptr;
}

void NotifyConnectionRemoval(TIBCConnection* AConnection) {
  std::vector<TMIBDACConnectionThreadNotifyComponent*> told;
  {
    std::lock_guard<std::mutex> guard(Followers().Lock);
    for (auto& [connection, component] : Followers().Items)
      if (connection == AConnection) told.push_back(component);
  }
  for (auto* component : told) component->Notification(AConnection);
}

// ---- Waiting ----------------------------------------------------------------------------

void SetProcessMessagesHandler(std::function<void()> AHandler) { ProcessMessagesHandler() = std::move(AHandler); }

void ProcessMessages() {
  if (auto handler = ProcessMessagesHandler()) {
    handler();
    return;
  }
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;  // not ours to act on while a worker runs
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void WaitForThread(TThread& AThread) {
  for (;;) {
    const DWORD result = MsgWaitForThread(AThread, 200);
    if (result == WAIT_OBJECT_0) break;
    if (result != WAIT_TIMEOUT && result != WAIT_OBJECT_0 + 1) break;
    ProcessMessages();
  }
}
