#pragma once
// A test suite that shares one Chromium between its tests: started before the first, ended
// after the last. A start failure is kept and reported by every test instead of aborting.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

#include "support/chromium.hpp"

namespace lorvanel::testing {

/// Derive as `class MySuite : public ChromiumSuite<MySuite>`: the members are per suite.
template <class Suite>
class ChromiumSuite : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        try {
            chromium_ = std::make_unique<Chromium>();
        } catch (const std::exception& error) {
            start_error_ = error.what();
        }
    }
    static void TearDownTestSuite() { chromium_.reset(); }

  protected:
    static inline std::unique_ptr<Chromium> chromium_;
    static inline std::string start_error_;
};

}  // namespace lorvanel::testing
