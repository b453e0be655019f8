#include "tui/renderer.h"

#include <algorithm>

#include "tui/text.h"
#include "util/ansi.h"

namespace umbervault::tui {
namespace {

namespace ansi = util::ansi;

constexpr int64_t kTabStop = 8;

// A size the client did not report (0) is taken as the usual 80 x 24, as the screens do.
int64_t ClampWidth(int64_t v) { return v <= 0 ? 80 : std::min(v, Renderer::MaxSize); }
int64_t ClampHeight(int64_t v) { return v <= 0 ? 24 : std::min(v, Renderer::MaxSize); }

void MoveTo(std::string& out, size_t row) {  // row from 0, to column 1
  out += ansi::CSI;
  out += std::to_string(row + 1);
  out += 'H';
}

}  // namespace

Renderer::Renderer(int64_t width, int64_t height, Charset charset)
    : width_(ClampWidth(width)), height_(ClampHeight(height)), charset_(charset) {}

void Renderer::Resize(int64_t width, int64_t height) {
  width_ = ClampWidth(width);
  height_ = ClampHeight(height);
  full_ = true;
}

std::string Renderer::ClipLine(std::string_view line, int64_t width, int64_t* columns, Charset charset) {
  std::string out;
  const int64_t used = ClipInto(line, width, charset, out);
  if (columns) *columns = used;
  return out;
}

int64_t Renderer::ClipInto(std::string_view line, int64_t width, Charset charset, std::string& out) {
  const bool ascii = charset == Charset::CharsetAscii;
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

void Renderer::Layout(std::string_view view) {
  raw_.clear();
  if (!view.empty()) {
    if (view.ends_with('\n')) view.remove_suffix(1);  // a final line break adds no line
    ForEachLine(view, [&](std::string_view line) { raw_.push_back(line); });
  }
  // A frame taller than the terminal shows its top rows (the header).
  next_.resize(std::min(raw_.size(), static_cast<size_t>(height_)));
  for (size_t i = 0; i < next_.size(); ++i) {
    const std::string_view raw = raw_[i];
    Line& line = next_[i];
    // A line drawn before from the same text at this width is drawn the same again; next_
    // still holds an earlier frame (or the one being replaced), shown_ the one on screen.
    if (line.width == width_ && line.raw == raw) continue;
    if (i < shown_.size() && shown_[i].width == width_ && shown_[i].raw == raw) {
      line = shown_[i];  // copies into the strings' existing capacity
      continue;
    }
    line.raw.assign(raw);
    line.columns = ClipInto(raw, width_, charset_, line.text);
    line.width = width_;
  }
}

void Renderer::Render(std::string_view view) {
  Layout(view);
  has_frame_ = true;
  Build();
}

void Renderer::Build() {
  frame_.clear();
  if (full_) {
    frame_ += ansi::ClearScreen;
    for (size_t i = 0; i < next_.size(); ++i) {
      if (next_[i].text.empty()) continue;
      MoveTo(frame_, i);
      frame_ += next_[i].text;
    }
    return;
  }
  for (size_t i = 0; i < next_.size(); ++i) {
    const bool had = i < shown_.size();
    if (had && shown_[i] == next_[i]) continue;
    if (!had && next_[i].text.empty()) continue;
    MoveTo(frame_, i);
    frame_ += next_[i].text;
    if (had && next_[i].columns < width_) frame_ += ansi::EraseLine;
  }
  if (next_.size() < shown_.size()) {
    MoveTo(frame_, next_.size());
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
    shown_.swap(next_);  // next_ keeps the older frame's lines for reuse by the next Layout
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
  if (!has_frame_) next_ = std::move(shown_);
  has_frame_ = true;
  shown_.clear();
  full_ = true;
  Build();
}

}  // namespace umbervault::tui
