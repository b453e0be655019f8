#include "tui/renderer.h"

#include <algorithm>
#include <cstdint>

#include "tui/text.h"
#include "util/ansi.h"

namespace umbervault::tui {
namespace {

namespace ansi = util::ansi;

constexpr int64_t kTabStop = 8;

// A size the client did not report (0) is taken as the usual 80 x 24, as the screens do.
int64_t ClampWidth(int64_t v) { return v <= 0 ? 80 : std::min(v, Renderer::MaxSize); }
int64_t ClampHeight(int64_t v) { return v <= 0 ? 24 : std::min(v, Renderer::MaxSize); }

// view without a final line break (it adds no line).
std::string_view Lines(std::string_view view) {
  if (view.ends_with('\n')) view.remove_suffix(1);
  return view;
}

}  // namespace

Renderer::Renderer(int64_t width, int64_t height, Charset charset)
    : width_(ClampWidth(width)), height_(ClampHeight(height)), charset_(charset) {}

void Renderer::Resize(int64_t width, int64_t height) {
  width_ = ClampWidth(width);
  height_ = ClampHeight(height);
  full_ = true;
  if (has_frame_) {  // the waiting frame is laid out again for the new size
    Layout(0);
    Build();
  }
}

std::string Renderer::ClipLine(std::string_view line, int64_t width, int64_t* columns, Charset charset, bool* sgrOnly) {
  std::string out;
  bool onlySgr = true;
  const int64_t used = ClipInto(line, width, charset, out, onlySgr);
  if (columns) *columns = used;
  if (sgrOnly) *sgrOnly = onlySgr;
  return out;
}

int64_t Renderer::ClipInto(std::string_view line, int64_t width, Charset charset, std::string& out, bool& sgrOnly) {
  const bool ascii = charset == Charset::CharsetAscii;
  sgrOnly = true;
  out.clear();
  out.reserve(line.size() + ansi::Reset.size());
  int64_t used = 0;
  bool styled = false;
  bool clipped = false;
  for (size_t pos = 0; pos < line.size() && !clipped;) {
    // Printable ASCII goes in whole runs, as far as the width allows.
    if (const size_t run = PrintableRun(line, pos); run > 0) {
      const int64_t room = width - used;
      if (static_cast<int64_t>(run) > room) {
        if (room > 0) {
          out.append(line.substr(pos, static_cast<size_t>(room)));
          used += room;
        }
        clipped = true;
        break;
      }
      out.append(line.substr(pos, run));
      used += static_cast<int64_t>(run);
      pos += run;
      continue;
    }
    const Segment seg = NextSegment(line, pos);
    const std::string_view bytes = line.substr(pos, seg.size);
    pos += seg.size;
    switch (seg.kind) {
      case Segment::Kind::SegEscape:
        sgrOnly = sgrOnly && IsSgrSequence(bytes);
        if (ascii) {
          for (const char c : bytes) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
        } else {
          out += bytes;
        }
        styled = true;
        break;
      case Segment::Kind::SegChar:
        if (used + seg.width > width) {
          clipped = true;
          break;
        }
        if (ascii) {
          AppendAsciiForm(bytes, seg.width, out);  // as many columns as the character
        } else {
          out += bytes;
        }
        used += seg.width;
        break;
      case Segment::Kind::SegControl:
        if (bytes == "\t") {
          const int64_t to = std::min(width, (used / kTabStop + 1) * kTabStop);
          out.append(static_cast<size_t>(to - used), ' ');
          used = to;
          clipped = to == width && pos < line.size();
        }
        break;
      case Segment::Kind::SegInvalid:
        break;
    }
  }
  // Every drawn line leaves the terminal's pen as it found it, so lines can be redrawn alone.
  if (clipped || (styled && !out.ends_with(ansi::Reset) && !out.ends_with("\x1b[m"))) out += ansi::Reset;
  return used;
}

bool Renderer::Comparable() const { return shown_width_ == width_ && shown_height_ == height_ && !shown_.empty(); }

size_t Renderer::Prepare(std::string_view view, bool& unchanged) const {
  unchanged = false;
  if (full_) return 0;
  if (has_frame_) {
    unchanged = view == next_view_;
    return unchanged || !Comparable() ? 0 : CommonPrefixLength(view, shown_view_);
  }
  const size_t prefix = Comparable() ? CommonPrefixLength(view, shown_view_) : 0;
  unchanged = prefix == view.size() && prefix == shown_view_.size();
  return prefix;
}

void Renderer::Render(std::string_view view) {
  bool unchanged = false;
  const size_t prefix = Prepare(view, unchanged);
  if (unchanged) return;
  next_view_.assign(view);
  Layout(prefix);
  has_frame_ = true;
  Build();
}

void Renderer::Render(std::string&& view) {
  bool unchanged = false;
  const size_t prefix = Prepare(view, unchanged);
  if (unchanged) return;
  next_view_.swap(view);
  Layout(prefix);
  has_frame_ = true;
  Build();
}

void Renderer::Layout(size_t prefix) {
  const bool none = next_view_.empty();  // no line at all; "\n" is one empty line
  const std::string_view view = Lines(next_view_);
  const std::string_view shown = Lines(shown_view_);
  const size_t rows = static_cast<size_t>(height_);  // a taller frame shows its top rows
  const bool comparable = Comparable() && !none;
  size_t row = 0;
  size_t start = 0;      // where row starts in view
  size_t shownAt = 0;    // where row starts in shown (while row < shown_.size())
  // Rows wholly inside the bytes both frames start with are the shown rows: nothing is done
  // for them. Rows wholly inside the bytes both end with are too, once the rows line up again.
  size_t suffixFrom = view.size() + 1;  // where the common end starts in view
  size_t shift = 0;                     // view.size() - shown.size(), modulo 2^64
  if (comparable) {
    prefix = std::min({prefix, view.size(), shown.size()});
    while (row < shown_.size() && shownAt + shown_[row].size < prefix) shownAt += shown_[row++].size + 1;
    start = shownAt;
    suffixFrom = view.size() - CommonSuffixLength(view, shown, std::min(view.size(), shown.size()) - prefix);
    shift = view.size() - shown.size();
  }
  next_first_ = row;
  bool tail = false;  // the rows from row on are the shown ones
  for (; !none && row < rows; ++row) {
    if (comparable && row < shown_.size() && start >= suffixFrom && start - shift == shownAt) {
      tail = true;
      break;
    }
    const size_t nl = view.find('\n', start);
    const size_t size = (nl == std::string_view::npos ? view.size() : nl) - start;
    const size_t i = row - next_first_;
    if (i == next_.size()) next_.emplace_back();
    Line& line = next_[i];
    line.size = size;
    const std::string_view raw = view.substr(start, size);
    line.same = comparable && row < shown_.size() && shown.substr(shownAt, shown_[row].size) == raw;
    if (!line.same) line.columns = ClipInto(raw, width_, charset_, line.text, line.sgrOnly);
    if (row < shown_.size()) shownAt += shown_[row].size + 1;
    if (nl == std::string_view::npos) {
      ++row;
      break;
    }
    start = nl + 1;
  }
  next_count_ = row - next_first_;
  next_rows_ = tail ? shown_.size() : row;
}

void Renderer::Build() {
  frame_.clear();
  if (full_) {
    frame_ += ansi::ClearScreen;
    for (size_t i = 0; i < next_rows_; ++i) {
      const std::string& text = Drawn(i).text;
      if (text.empty()) continue;
      AppendMoveTo(frame_, i);
      frame_ += text;
    }
    return;
  }
  for (size_t i = next_first_; i < next_first_ + next_count_; ++i) {
    const Line& line = next_[i - next_first_];
    if (line.same) continue;
    if (i < shown_.size()) {
      const Line& was = shown_[i];
      AppendLineUpdate(frame_, i, DrawnLine{was.text, was.columns, was.sgrOnly}, DrawnLine{line.text, line.columns, line.sgrOnly},
                       width_, scratch_);
    } else if (!line.text.empty()) {  // below the shown frame the rows are blank
      AppendMoveTo(frame_, i);
      frame_ += line.text;
    }
  }
  if (next_rows_ < shown_.size()) {
    AppendMoveTo(frame_, next_rows_);
    frame_ += ansi::EraseBelow;
  }
}

std::string Renderer::Take() {
  std::string out;
  out.reserve(prefix_.size() + frame_.size() + suffix_.size());
  out += prefix_;
  out += frame_;
  out += suffix_;
  taken_prefix_ = std::move(prefix_);
  taken_suffix_ = std::move(suffix_);
  prefix_.clear();
  suffix_.clear();
  frame_.clear();
  if (has_frame_) {
    // The rows drawn anew move into shown_ (buffers swapped, not copied); the others stay.
    if (shown_.size() < next_rows_) shown_.resize(next_rows_);
    for (size_t i = next_first_; i < next_first_ + next_count_; ++i) {
      Line& line = next_[i - next_first_];
      shown_[i].size = line.size;
      if (!line.same) {
        shown_[i].text.swap(line.text);
        shown_[i].columns = line.columns;
        shown_[i].sgrOnly = line.sgrOnly;
      }
    }
    shown_.resize(next_rows_);
    shown_view_.swap(next_view_);
    shown_width_ = width_;
    shown_height_ = height_;
    has_frame_ = false;
    full_ = false;
  }
  return out;
}

void Renderer::Drop() {
  prefix_ = std::move(taken_prefix_) + prefix_;
  suffix_ = std::move(taken_suffix_) + suffix_;
  taken_prefix_.clear();
  taken_suffix_.clear();
  // Whatever the terminal shows now is unknown: the latest frame goes out again, whole.
  if (!has_frame_) {
    next_view_ = shown_view_;
    next_first_ = 0;
    next_count_ = 0;
    next_rows_ = shown_.size();
    has_frame_ = true;
  }
  full_ = true;
  Build();
}

}  // namespace umbervault::tui
