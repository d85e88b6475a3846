#include "platform/toolkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/scripted_toolkit.h"

using namespace quendrel;

TEST(Toolkit, ScriptedToolkitRecordsBoxesAndAnswersInOrderThenByDefault) {
  ScriptedToolkit scripted;
  ScopedToolkit installed(scripted);
  scripted.answers = {BoxAnswer::No};
  MessageBox question{"Resume?", "Unexpected error", BoxButtons::YesNo, BoxIcon::Stop, false};
  MessageBox warning{"w", "t", BoxButtons::YesNo, BoxIcon::Warning, true};
  EXPECT_EQ(toolkit().show_message(question), BoxAnswer::No);
  EXPECT_EQ(toolkit().show_message(question), BoxAnswer::Yes);  // queue empty: first button
  EXPECT_EQ(toolkit().show_message(warning), BoxAnswer::No);    // second button is the default
  ASSERT_EQ(scripted.boxes.size(), 3u);
  EXPECT_EQ(scripted.boxes[0], question);
  toolkit().process_events();
  EXPECT_EQ(scripted.events_processed, 1);
}

// The event pass during long loops: the first call after a toolkit comes in always reaches it;
// after that at most one pass per 20 ms, and one again once 20 ms have gone by.
TEST(Toolkit, YieldingPassesTheFirstCallOnAndThenAtMostEvery20Milliseconds) {
  ScriptedToolkit scripted;
  ScopedToolkit installed(scripted);
  yield_to_events();
  EXPECT_EQ(scripted.events_processed, 1);
  for (int i = 0; i < 1000; ++i) yield_to_events();
  EXPECT_LT(scripted.events_processed, 10) << "a thousand quick calls are no thousand passes";

  int before = scripted.events_processed;
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  for (int i = 0; i < 16; ++i) yield_to_events();
  EXPECT_EQ(scripted.events_processed, before + 1) << "within 16 calls after 20 ms";

  ScriptedToolkit next;
  ScopedToolkit replaced(next);
  yield_to_events();
  EXPECT_EQ(next.events_processed, 1) << "a new toolkit gets the first call";
}
