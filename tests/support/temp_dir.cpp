/*
 * Makes a uniquely named test directory and switches the working directory, undoing both in
 * destructors that pass an error_code so a failed cleanup does not throw.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace umbervault::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "umbervault-test-XXXXXX").string();
  // mkdtemp fills in the X's in tmpl itself, so path_ is set afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

CwdGuard::CwdGuard(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

CwdGuard::~CwdGuard() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

}  // namespace umbervault::testing
