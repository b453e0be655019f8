#include "web/static_assets.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/printf.h>

namespace umbervault::web {
namespace {

struct Entry {
  std::string_view path;
  std::string_view file;
  std::string_view type;
};

// "/" and "/watch" are the same page; the page asks for the spectator itself.
constexpr std::array<Entry, 7> table{{
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/watch", "index.html", "text/html; charset=utf-8"},
    {"/client.js", "client.js", "text/javascript; charset=utf-8"},
    {"/page.css", "page.css", "text/css; charset=utf-8"},
    {"/xterm/xterm.js", "xterm/xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm/xterm.css", "xterm/xterm.css", "text/css; charset=utf-8"},
    {"/xterm/addon-fit.js", "xterm/addon-fit.js", "text/javascript; charset=utf-8"},
}};

}  // namespace

util::Result<StaticAssets> StaticAssets::Load(const std::string& dir) {
  StaticAssets assets;
  for (const Entry& e : table) {
    const std::string file = dir + "/" + std::string(e.file);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream body;
    if (!in || !(body << in.rdbuf())) {
      return util::Fail(fmt::sprintf("web asset %s: %s", file, std::strerror(errno != 0 ? errno : ENOENT)));
    }
    assets.assets_.push_back(Asset{std::string(e.path), std::string(e.type), body.str()});
  }
  return assets;
}

const Asset* StaticAssets::Find(std::string_view path) const {
  for (const Asset& a : assets_) {
    if (a.Path == path) return &a;
  }
  return nullptr;
}

std::string DefaultAssetsDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const auto& dir : {exe.parent_path() / "web", exe.parent_path() / ".." / "share" / "umbervault" / "web"}) {
    if (std::filesystem::is_regular_file(dir / "index.html", ec)) return dir.lexically_normal().string();
  }
  return {};
}

}  // namespace umbervault::web
