// A test fixture over one store file in a temporary directory: opening it (a failed open fails
// the test and gives null) and reading its rankings bucket back from outside the handle.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store/db.h"
#include "store/raw_lmdb_file.h"
#include "support/temp_dir.h"

namespace umbervault::store {

class StoreFileTest : public ::testing::Test {
 protected:
  using Dump = std::vector<std::pair<std::string, std::string>>;

  std::unique_ptr<DB> OpenStore(const OpenOptions& options = {}) {
    auto db = Open(path_, options);
    EXPECT_TRUE(db) << db.error().message;
    return db ? std::move(*db) : nullptr;
  }
  // The rankings bucket as mdb_dump shows it (the handle closed first).
  Dump Rankings() {
    auto dump = testing::DumpBucket(path_, "rankings");
    EXPECT_TRUE(dump);
    return dump.value_or(Dump{});
  }

  umbervault::testing::TempDir dir_;
  std::string path_ = dir_.file("umbervault.db");
};

}  // namespace umbervault::store
