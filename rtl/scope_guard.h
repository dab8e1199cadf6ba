// "Finally" steps as objects: an action that runs when the scope ends, always (TFinally)
// or only when it is left by an exception (TOnFailure, for undoing a half-done step).
#pragma once

#include <exception>
#include <utility>

template <typename F>
class TFinally {
 public:
  explicit TFinally(F action) : FAction(std::move(action)) {}
  ~TFinally() { FAction(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FAction;
};

template <typename F>
class TOnFailure {
 public:
  explicit TOnFailure(F action) : FAction(std::move(action)), FExceptions(std::uncaught_exceptions()) {}
  ~TOnFailure() {
    if (std::uncaught_exceptions() > FExceptions) FAction();
  }
  TOnFailure(const TOnFailure&) = delete;
  TOnFailure& operator=(const TOnFailure&) = delete;

 private:
  F FAction;
  int FExceptions;
};
