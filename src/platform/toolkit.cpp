#include "platform/toolkit.h"

#include <iostream>
#include <optional>

namespace quendrel {

BoxAnswer default_answer(const MessageBox& box) {
  if (box.buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  return box.second_button_default ? BoxAnswer::No : BoxAnswer::Yes;
}

namespace {

// Serves when no window toolkit is installed: nothing can be shown, so the box goes to stderr
// and the default button answers it.
class HeadlessToolkit : public Toolkit {
 public:
  BoxAnswer show_message(const MessageBox& box) override {
    std::string text = box.text;
    for (char& c : text)
      if (c == '\r') c = ' ';
    std::cerr << "[" << box.title << "] " << text << "\n";
    return default_answer(box);
  }
  void set_wait_cursor(bool) override {}
  void process_events() override {}
};

HeadlessToolkit headless;
Toolkit* current = &headless;

}  // namespace

void PrintTo(const MessageBox& box, std::ostream* out) {
  std::string text;
  for (char c : box.text) {
    if (c == '\n')
      text += "\\n";
    else if (c == '\r')
      text += "\\r";
    else
      text += c;
  }
  *out << "{text \"" << text << "\", title \"" << box.title << "\", buttons "
       << (box.buttons == BoxButtons::Ok ? "Ok" : "YesNo") << ", icon "
       << static_cast<int>(box.icon) << ", second default " << box.second_button_default << "}";
}

std::chrono::steady_clock::time_point Toolkit::now() const {
  return std::chrono::steady_clock::now();
}

Toolkit& toolkit() { return *current; }

namespace {
// When yield_to_events last passed a call on, by the toolkit's clock; none when another toolkit
// comes in, so that the first yield of a toolkit always reaches it, however short the loop.
std::optional<std::chrono::steady_clock::time_point> last_yield;
// The clock is read at every this many calls only: loops yield once per row, and a row takes
// microseconds, so the window still gets its events within a few milliseconds of the 20 ms.
constexpr int kCallsPerClockRead = 16;
int calls_until_clock = 0;
}  // namespace

void set_toolkit(Toolkit* toolkit) {
  current = toolkit != nullptr ? toolkit : &headless;
  last_yield.reset();
  calls_until_clock = 0;
}

void yield_to_events() {
  if (calls_until_clock > 0) {
    --calls_until_clock;
    return;
  }
  calls_until_clock = kCallsPerClockRead - 1;
  const std::chrono::steady_clock::time_point now = current->now();
  if (last_yield && now - *last_yield < std::chrono::milliseconds(20)) return;
  last_yield = now;
  current->process_events();
}

ScopedToolkit::ScopedToolkit(Toolkit& toolkit) : previous_(current) { set_toolkit(&toolkit); }

ScopedToolkit::~ScopedToolkit() { set_toolkit(previous_); }

}  // namespace quendrel
