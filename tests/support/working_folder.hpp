#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace quillbox::testing {

// The store lives below the working folder, so each test runs in its own.
class InWorkingFolder : public ::testing::Test {
 protected:
  InWorkingFolder() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~InWorkingFolder() override { std::filesystem::current_path(previous_); }

  TempDir dir_;
  std::filesystem::path previous_;
};

}  // namespace quillbox::testing
