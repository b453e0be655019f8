// The page and its assets, read once at start into memory: the only things the web front
// door serves besides its WebSocket. A fixed table maps each URL path to one file of the
// assets folder; no other path reaches the file system. Immutable once loaded: any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace umbervault::web {

struct Asset {
  std::string Path;         // the URL path
  std::string ContentType;
  std::string Body;
};

class StaticAssets {
 public:
  // Reads every file of the table from dir; fails with "web asset %s: %s" naming the first
  // file that cannot be read.
  static util::Result<StaticAssets> Load(const std::string& dir);
  // The asset at a URL path (query removed), or nullptr.
  const Asset* Find(std::string_view path) const;

 private:
  std::vector<Asset> assets_;
};

// The assets folder of this binary: "web" beside it (a build tree), else
// "../share/umbervault/web" from it (an installed package); "" when neither holds the page.
std::string DefaultAssetsDir();

}  // namespace umbervault::web
