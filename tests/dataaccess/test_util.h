// Small assertions shared by the access-layer suites.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "dataaccess/ibc_api.h"
#include "tests/support/utf8.h"

// Runs f and returns the EIBCError it raised; fails the test when it raised none.
template <typename F>
std::optional<EIBCError> CatchIBC(F&& f) {
  try {
    f();
  } catch (const EIBCError& e) {
    return e;
  }
  ADD_FAILURE() << "no EIBCError raised";
  return std::nullopt;
}
