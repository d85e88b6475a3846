// A toolkit for tests: records every message box, wait-cursor change and event pass, and answers
// boxes from a queue (the default button once the queue is empty).
#pragma once

#include <deque>
#include <vector>

#include "platform/toolkit.h"

namespace quendrel {

class ScriptedToolkit : public Toolkit {
 public:
  BoxAnswer show_message(const MessageBox& box) override;
  void set_wait_cursor(bool waiting) override;
  void process_events() override;

  // Answers given in order; when the queue is empty the default button is pressed.
  std::deque<BoxAnswer> answers;
  std::vector<MessageBox> boxes;
  std::vector<bool> cursor_changes;
  int events_processed = 0;
};

}  // namespace quendrel
