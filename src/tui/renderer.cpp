#include "tui/renderer.h"

#include <algorithm>
#include <cstdint>

#include "tui/text.h"
#include "util/ansi.h"

namespace umbervault::tui {
namespace {

namespace ansi = util::ansi;

// Scratch kept between frames: enough for the lines and changed rows of a usual frame; more is
// allocated when needed and freed once the frame went out.
constexpr size_t kKeepBytes = 512;
// The changed stretch of a frame, kept larger: a game screen's key changes a kilobyte or so.
constexpr size_t kKeepMid = 4096;
constexpr size_t kKeepRows = 16;

// A size the client did not report (0) is taken as the usual 80 x 24, as the screens do.
int64_t ClampWidth(int64_t v) { return v <= 0 ? 80 : std::min(v, Renderer::MaxSize); }
int64_t ClampHeight(int64_t v) { return v <= 0 ? 24 : std::min(v, Renderer::MaxSize); }

// view without a final line break (it adds no line).
std::string_view Lines(std::string_view view) {
  if (view.ends_with('\n')) view.remove_suffix(1);
  return view;
}

}  // namespace

// A frame's text in up to three pieces, read as one.
struct Renderer::Pieces {
  std::string_view a, b, c;

  size_t size() const { return a.size() + b.size() + c.size(); }
  char back() const { return !c.empty() ? c.back() : !b.empty() ? b.back() : a.back(); }

  bool operator==(std::string_view view) const {
    return view.size() == size() && view.starts_with(a) && view.substr(a.size(), b.size()) == b && view.ends_with(c);
  }

  // The first '\n' from from on, before limit, or npos.
  size_t Find(size_t from, size_t limit) const {
    if (b.empty() && c.empty()) {
      const size_t at = a.find('\n', from);
      return at < limit ? at : std::string_view::npos;
    }
    size_t base = 0;
    for (const std::string_view piece : {a, b, c}) {
      if (from < base + piece.size()) {
        const size_t at = piece.find('\n', from - base);
        if (at != std::string_view::npos) return base + at < limit ? base + at : std::string_view::npos;
        from = base + piece.size();
      }
      base += piece.size();
      if (base >= limit) break;
    }
    return std::string_view::npos;
  }

  // Bytes from from to to: a piece's own, or copied into scratch when they span pieces.
  std::string_view Slice(size_t from, size_t to, std::string& scratch) const {
    const size_t ab = a.size() + b.size();
    if (to <= a.size()) return a.substr(from, to - from);
    if (from >= a.size() && to <= ab) return b.substr(from - a.size(), to - from);
    if (from >= ab) return c.substr(from - ab, to - from);
    scratch.clear();
    size_t base = 0;
    for (const std::string_view piece : {a, b, c}) {
      const size_t lo = std::max(from, base), hi = std::min(to, base + piece.size());
      if (lo < hi) scratch.append(piece.substr(lo - base, hi - lo));
      base += piece.size();
    }
    return scratch;
  }
};

Renderer::Pieces Renderer::Next() const {
  const std::string_view shown = shown_;
  return Pieces{shown.substr(0, head_), mid_, shown.substr(shown.size() - tail_)};
}

Renderer::Renderer(int64_t width, int64_t height, Charset charset)
    : width_(ClampWidth(width)), height_(ClampHeight(height)), charset_(charset) {}

void Renderer::Resize(int64_t width, int64_t height) {
  width_ = ClampWidth(width);
  height_ = ClampHeight(height);
  full_ = true;
  if (has_frame_) Layout(Next(), head_, tail_);  // the waiting frame is laid out again for the new size
}

std::string Renderer::ClipLine(std::string_view line, int64_t width, int64_t* columns, Charset charset, bool* sgrOnly) {
  std::string written;
  const LineDrawing drawing = DrawLine(line, width, charset, written);
  if (columns) *columns = drawing.columns;
  if (sgrOnly) *sgrOnly = drawing.sgrOnly;
  if (drawing.form == LineDrawing::Form::FormWritten) return written;
  std::string out;
  AppendDrawing(out, line, drawing.form, written);
  return out;
}

bool Renderer::Comparable() const { return shown_width_ == width_ && shown_height_ == height_ && !rows_.empty(); }

void Renderer::Render(std::string_view view) { Put(view, nullptr); }

void Renderer::Render(std::string&& view) { Put(view, &view); }

void Renderer::Put(std::string_view view, std::string* owned) {
  if (!full_ && has_frame_ && Next() == view) return;  // the frame waiting already
  const size_t prefix = CommonPrefixLength(view, shown_);
  if (!full_ && !has_frame_ && prefix == view.size() && prefix == shown_.size()) return;  // the frame shown
  const size_t suffix = CommonSuffixLength(view, shown_, std::min(view.size(), shown_.size()) - prefix);
  const size_t changed = view.size() - prefix - suffix;
  if (owned && changed > view.size() / 2) {  // mostly new: its buffer is kept whole
    mid_.swap(*owned);
    view = mid_;  // (a short string's bytes moved)
    head_ = tail_ = 0;
  } else {
    mid_.assign(view.substr(prefix, changed));
    head_ = prefix;
    tail_ = suffix;
  }
  has_frame_ = true;
  Layout(Pieces{view, {}, {}}, prefix, suffix);
}

std::string_view Renderer::ShownLine(size_t row) const {
  const size_t start = row == 0 ? 0 : rows_[row - 1].end + 1;
  return std::string_view(shown_).substr(start, rows_[row].end - start);
}

std::string_view Renderer::ShownDrawing(size_t row, std::string& into) const {
  const std::string_view line = ShownLine(row);
  switch (rows_[row].form) {
    case LineDrawing::Form::FormAsIs:
      return line;
    case LineDrawing::Form::FormAsIsReset:
      into.assign(line);
      into += ansi::Reset;
      return into;
    case LineDrawing::Form::FormWritten:
      DrawLine(line, shown_width_, charset_, into);
      return into;
  }
  return line;
}

void Renderer::Layout(const Pieces& view, size_t prefix, size_t suffix) {
  using Form = LineDrawing::Form;
  const bool none = view.size() == 0;  // no line at all; "\n" is one empty line
  const size_t size = none || view.back() != '\n' ? view.size() : view.size() - 1;  // its lines
  const std::string_view shown = Lines(shown_);
  const size_t rows = static_cast<size_t>(height_);  // a taller frame shows its top rows
  // Rows equal to the shown ones (at the same size) keep their drawing; in an update they
  // send nothing.
  const bool reuse = Comparable() && !none;
  const bool diff = reuse && !full_;
  frame_.clear();
  next_.clear();
  if (full_) {
    frame_.reserve(ansi::ClearScreen.size() + size + std::min(rows, size) * 12);
    frame_ += ansi::ClearScreen;
  }
  prefix = std::min({prefix, size, shown.size()});
  size_t row = 0;
  size_t start = 0;  // where row starts in view
  // Rows wholly inside the bytes both frames start with are the shown rows: nothing is done
  // for them. Rows wholly inside the bytes both end with are too, once the rows line up again.
  size_t suffixFrom = size + 1;  // where the common end starts in view
  next_shift_ = size - shown.size();
  if (reuse) {
    // The suffix counted the final line breaks; the lines' common end is one shorter when
    // both have one (and none is known when only one has).
    const bool viewBreak = size != view.size(), shownBreak = shown.size() != shown_.size();
    if (viewBreak != shownBreak) suffix = 0;
    if (viewBreak && shownBreak) suffix -= std::min<size_t>(suffix, 1);
    suffixFrom = size - std::min(suffix, std::min(size, shown.size()) - prefix);
    row = static_cast<size_t>(
        std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.end < prefix; }) - rows_.begin());
    start = row == 0 ? 0 : rows_[row - 1].end + 1;
    if (full_) AppendShown(0, row);
  }
  next_first_ = row;
  scroll_ = {};
  if (diff && view.b.empty() && view.c.empty()) {
    // Rows that start in the frames' common end are the shown rows of their index when the
    // frames are as long and their changed middles hold as many line breaks: only the rows
    // before can differ.
    size_t changedEnd = size;
    if (next_shift_ == 0 && suffixFrom <= size && prefix <= suffixFrom) {
      const auto breaks = [](std::string_view text) { return std::count(text.begin(), text.end(), '\n'); };
      if (breaks(view.a.substr(prefix, suffixFrom - prefix)) == breaks(shown.substr(prefix, suffixFrom - prefix))) {
        changedEnd = suffixFrom;
      }
    }
    scroll_ = FindScroll(view.a, size, row, start, changedEnd);
    if (scroll_.lines > 0) AppendScrollUp(frame_, scroll_.top, scroll_.last + scroll_.lines, scroll_.lines);
  }
  // Rows the scroll left blank are drawn again even where the frames' common end covers them.
  const size_t blankEnd = scroll_.lines > 0 ? scroll_.last + scroll_.lines + 1 : 0;
  bool tail = false;  // the rows from row on are the shown ones
  for (; !none && row < rows; ++row) {
    const size_t was = diff ? Was(row) : row;
    const bool shownRow = reuse && row < rows_.size() && was != std::string_view::npos;
    if (shownRow && row >= blankEnd && start >= suffixFrom && start - next_shift_ == (row == 0 ? 0 : rows_[row - 1].end + 1)) {
      tail = true;
      if (full_) AppendShown(row, rows_.size());
      break;
    }
    const size_t nl = view.Find(start, size);
    const size_t end = nl == std::string_view::npos ? size : nl;
    const std::string_view raw = view.Slice(start, end, line_);
    // Room for the usual few rows, kept between frames; past that, growing in large steps.
    if (next_.size() == next_.capacity()) next_.reserve(std::min(std::max(kKeepRows, 2 * next_.size()), rows - next_first_));
    Row& line = next_.emplace_back();
    if (shownRow && ShownLine(was) == raw) {
      line = rows_[was];
      if (full_) AppendShown(row, row + 1);
    } else {
      const LineDrawing drawing = DrawLine(raw, width_, charset_, drawn_);
      line.columns = static_cast<int32_t>(drawing.columns);
      line.form = drawing.form;
      line.sgrOnly = drawing.sgrOnly;
      // Several rows to send: room for them at once rather than growing by small steps.
      // (One allocation for the usual update of a row or two: the bytes are handed over by Take.)
      if (frame_.size() + 128 > frame_.capacity()) frame_.reserve(std::max<size_t>(2 * frame_.capacity(), 256));
      if (diff && shownRow) {
        std::string_view now = raw;
        if (drawing.form == Form::FormAsIsReset) {
          drawn_.assign(raw);
          drawn_ += ansi::Reset;
        }
        if (drawing.form != Form::FormAsIs) now = drawn_;
        const Row& shownAs = rows_[was];
        AppendLineUpdate(frame_, row, DrawnLine{ShownDrawing(was, was_), shownAs.columns, shownAs.sgrOnly},
                         DrawnLine{now, line.columns, line.sgrOnly}, width_, scratch_, charset_);
      } else if (!EmptyDrawing(raw, drawing.form, drawn_)) {  // on a cleared screen or row, or below the shown frame
        AppendMoveTo(frame_, row);
        AppendDrawing(frame_, raw, drawing.form, drawn_);
      }
    }
    line.end = end;
    if (nl == std::string_view::npos) {
      ++row;
      break;
    }
    start = nl + 1;
  }
  next_rows_ = tail ? rows_.size() : row;
  if (!full_ && next_rows_ < rows_.size()) {
    AppendMoveTo(frame_, next_rows_);
    frame_ += ansi::EraseBelow;
  }
}

Renderer::Scroll Renderer::FindScroll(std::string_view view, size_t size, size_t row, size_t start, size_t changedEnd) {
  constexpr size_t kMaxLines = 4;
  const size_t shown = rows_.size();
  if (row + 2 >= shown) return {};
  // The next frame's lines from row on, as far as the terminal shows them.
  lines_.clear();
  const size_t rows = static_cast<size_t>(height_);
  for (size_t r = row; r < rows && start <= size && (start < changedEnd || changedEnd == size); ++r) {
    const size_t nl = view.find('\n', start);
    const size_t end = nl == std::string_view::npos || nl > size ? size : nl;
    lines_.push_back(view.substr(start, end - start));
    if (end == size) break;
    start = end + 1;
  }
  const auto line = [&](size_t r) { return lines_[r - row]; };
  const size_t count = row + lines_.size();  // rows of the next frame
  Scroll best;
  size_t bestScore = 1;  // a scroll must spare at least two rows' redraw
  for (size_t k = 1; k <= kMaxLines; ++k) {
    size_t r = row;
    while (r + k < shown && r < count) {
      if (line(r) != ShownLine(r + k)) {
        ++r;
        continue;
      }
      // A run of rows that are the shown rows k below: from its first to its last changed row.
      size_t first = 0, last = 0, score = 0;
      for (; r + k < shown && r < count && line(r) == ShownLine(r + k); ++r) {
        if (line(r) == ShownLine(r)) continue;
        if (score++ == 0) first = r;
        last = r;
      }
      if (score > bestScore) {
        bestScore = score;
        best = Scroll{first, last, k};
      }
    }
  }
  return best;
}

size_t Renderer::Was(size_t row) const {
  if (scroll_.lines == 0 || row < scroll_.top || row > scroll_.last + scroll_.lines) return row;
  return row <= scroll_.last ? row + scroll_.lines : std::string_view::npos;
}

void Renderer::AppendShown(size_t from, size_t to) {
  using Form = LineDrawing::Form;
  size_t start = from == 0 ? 0 : rows_[from - 1].end + 1;
  for (size_t row = from; row < to; ++row) {
    const Row& r = rows_[row];
    const std::string_view line(shown_.data() + start, r.end - start);
    start = r.end + 1;
    if (r.form == Form::FormWritten) {
      const std::string_view drawn = ShownDrawing(row, was_);
      if (drawn.empty()) continue;
      AppendMoveTo(frame_, row);
      frame_ += drawn;
      continue;
    }
    if (r.form == Form::FormAsIs && line.empty()) continue;
    AppendMoveTo(frame_, row);
    frame_ += line;
    if (r.form == Form::FormAsIsReset) frame_ += ansi::Reset;
  }
}

void Renderer::Splice() {
  const size_t size = head_ + mid_.size() + tail_;
  if (head_ == 0 && tail_ == 0) {
    shown_.swap(mid_);
  } else if (size == shown_.size()) {  // as long as before: the changed bytes copied over
    std::copy(mid_.begin(), mid_.end(), shown_.begin() + static_cast<ptrdiff_t>(head_));
  } else if (size <= shown_.capacity()) {
    shown_.replace(head_, shown_.size() - head_ - tail_, mid_);
  } else {  // grown past its buffer: one of the exact size, not twice the old one
    std::string text;
    text.reserve(size);
    const Pieces next = Next();
    text.append(next.a).append(next.b).append(next.c);
    shown_.swap(text);
  }
  // Not much more buffer kept than the frame needs (a View may hand over twice its size).
  if (shown_.capacity() - shown_.size() > shown_.size() / 4 + 64) shown_.shrink_to_fit();
  head_ = shown_.size();
  tail_ = 0;
  mid_.clear();
}

void Renderer::Trim() {
  for (std::string* s : {&line_, &drawn_, &was_, &frame_}) {
    if (s->capacity() > kKeepBytes) *s = std::string();
  }
  if (mid_.capacity() > kKeepMid) mid_ = std::string();
  if (next_.capacity() > kKeepRows) next_ = std::vector<Row>();
  if (lines_.capacity() > 4 * kKeepRows) lines_ = std::vector<std::string_view>();
}

std::string Renderer::Take() {
  std::string out;
  TakeInto(out);
  return out;
}

void Renderer::TakeInto(std::string& out) {
  out.clear();
  if (prefix_.empty() && suffix_.empty()) {
    out.swap(frame_);  // frame_ keeps out's old buffer for the next frame
  } else {
    out.reserve(prefix_.size() + frame_.size() + suffix_.size());
    out.append(prefix_).append(frame_).append(suffix_);
    frame_.clear();
  }
  taken_prefix_ = std::move(prefix_);
  taken_suffix_ = std::move(suffix_);
  prefix_.clear();
  suffix_.clear();
  if (has_frame_) {
    // The rows laid out anew take their place; the shown ones after them move with the text.
    const size_t laidOut = next_first_ + next_.size();
    const size_t kept = std::min(next_rows_, rows_.size());
    if (next_shift_ != 0) {
      for (size_t i = laidOut; i < kept; ++i) rows_[i].end += next_shift_;
    }
    if (rows_.size() < laidOut) rows_.resize(laidOut);
    std::copy(next_.begin(), next_.end(), rows_.begin() + static_cast<ptrdiff_t>(next_first_));
    rows_.resize(next_rows_);
    next_.clear();
    Splice();
    shown_width_ = width_;
    shown_height_ = height_;
    has_frame_ = false;
    full_ = false;
  }
  Trim();
}

void Renderer::Drop() {
  prefix_ = std::move(taken_prefix_) + prefix_;
  suffix_ = std::move(taken_suffix_) + suffix_;
  taken_prefix_.clear();
  taken_suffix_.clear();
  // Whatever the terminal shows now is unknown: the latest frame goes out again, whole.
  if (!has_frame_) {
    head_ = shown_.size();
    tail_ = 0;
    mid_.clear();
    has_frame_ = true;
  }
  full_ = true;
  Layout(Next(), head_, tail_);
}

}  // namespace umbervault::tui
