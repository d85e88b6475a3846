// A toolkit for tests: records every message box, wait-cursor change and event pass, answers
// boxes from a queue (the default button once the queue is empty), and keeps a clock of its own
// that moves only when the test advances it, so that no test waits for the event pass's window.
#pragma once

#include <chrono>
#include <deque>
#include <vector>

#include "platform/toolkit.h"

namespace quendrel {

class ScriptedToolkit : public Toolkit {
 public:
  BoxAnswer show_message(const MessageBox& box) override;
  void set_wait_cursor(bool waiting) override;
  void process_events() override;
  std::chrono::steady_clock::time_point now() const override { return clock; }
  void advance(std::chrono::milliseconds by) { clock += by; }

  // Answers given in order; when the queue is empty the default button is pressed.
  std::deque<BoxAnswer> answers;
  std::vector<MessageBox> boxes;
  std::vector<bool> cursor_changes;
  int events_processed = 0;
  std::chrono::steady_clock::time_point clock{};
};

}  // namespace quendrel
