#include "ui/sanitize.h"

namespace umbervault::ui {

std::string CleanName(std::string_view name) { return CutToColumns(CleanText(name), maxNameColumns); }

}  // namespace umbervault::ui
