/*
 * Each box is recorded before it is answered, so boxes holds every box, default-answered ones
 * included; queued answers are used first in, first out.
 */
#include "support/scripted_toolkit.h"

namespace quendrel {

BoxAnswer ScriptedToolkit::show_message(const MessageBox& box) {
  boxes.push_back(box);
  if (answers.empty()) return default_answer(box);
  BoxAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

void ScriptedToolkit::set_wait_cursor(bool waiting) { cursor_changes.push_back(waiting); }

void ScriptedToolkit::process_events() { ++events_processed; }

}  // namespace quendrel
