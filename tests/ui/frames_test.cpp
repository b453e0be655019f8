// Frames of every screen, phase and party size from fixed states. At 100x50 each frame is byte
// for byte the known-good copy in tests/ui/golden (written once by the drawing code before the
// screens learnt to fit small terminals; UV_WRITE_GOLDEN=1 writes them again).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "golden_frames.h"

namespace umbervault::ui_test {
namespace {

std::filesystem::path GoldenDir() { return std::filesystem::path(__FILE__).parent_path() / "golden"; }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GoldenFrames, EveryScreenAt100x50IsUnchanged) {
  const bool write = std::getenv("UV_WRITE_GOLDEN") != nullptr;
  const auto frames = AllFrames(100, 50);
  ASSERT_GE(frames.size(), 20u);
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.name);
    const auto path = GoldenDir() / (frame.name + ".txt");
    if (write) {
      std::ofstream(path, std::ios::binary) << frame.text;
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(frame.text, ReadFile(path));
  }
}

}  // namespace
}  // namespace umbervault::ui_test
