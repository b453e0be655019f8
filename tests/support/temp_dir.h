// TempDir: a fresh directory under the system's temporary folder, removed with its contents
// when the object goes out of scope. CwdGuard switches the working directory for a scope.
#pragma once

#include <filesystem>
#include <string>

namespace umbervault::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& dir);
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace umbervault::testing
