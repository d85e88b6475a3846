#include "platform/toolkit.h"

#include <chrono>
#include <iostream>

namespace quendrel {
namespace {

BoxAnswer default_answer(const MessageBox& box) {
  if (box.buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  return box.second_button_default ? BoxAnswer::No : BoxAnswer::Yes;
}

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
    if (c == '\n') text += "\\n";
    else if (c == '\r') text += "\\r";
    else text += c;
  }
  *out << "{text \"" << text << "\", title \"" << box.title << "\", buttons "
       << (box.buttons == BoxButtons::Ok ? "Ok" : "YesNo") << ", icon "
       << static_cast<int>(box.icon) << ", second default " << box.second_button_default << "}";
}

Toolkit& toolkit() { return *current; }

void set_toolkit(Toolkit* toolkit) { current = toolkit != nullptr ? toolkit : &headless; }

void yield_to_events() {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point last{};
  Clock::time_point now = Clock::now();
  if (last != Clock::time_point{} && now - last < std::chrono::milliseconds(20)) return;
  last = now;
  current->process_events();
}

BoxAnswer ScriptedToolkit::show_message(const MessageBox& box) {
  boxes.push_back(box);
  if (answers.empty()) return default_answer(box);
  BoxAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

void ScriptedToolkit::set_wait_cursor(bool waiting) { cursor_changes.push_back(waiting); }

void ScriptedToolkit::process_events() { ++events_processed; }

ScopedToolkit::ScopedToolkit(Toolkit& toolkit) : previous_(current) { set_toolkit(&toolkit); }

ScopedToolkit::~ScopedToolkit() { current = previous_; }

}  // namespace quendrel
