#include "platform/toolkit.h"

#include <gtest/gtest.h>

#include <chrono>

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
// after that at most one pass per 20 ms of the toolkit's clock, and one again once 20 ms have gone
// by. The scripted toolkit's clock stands still until the test moves it.
TEST(Toolkit, YieldingPassesTheFirstCallOnAndThenAtMostEvery20Milliseconds) {
  using std::chrono::milliseconds;
  ScriptedToolkit scripted;
  ScopedToolkit installed(scripted);
  yield_to_events();
  EXPECT_EQ(scripted.events_processed, 1);
  for (int i = 0; i < 1000; ++i) yield_to_events();
  EXPECT_EQ(scripted.events_processed, 1) << "a thousand calls in no time are one pass";

  scripted.advance(milliseconds(19));
  for (int i = 0; i < 32; ++i) yield_to_events();
  EXPECT_EQ(scripted.events_processed, 1) << "19 ms are not enough";

  scripted.advance(milliseconds(1));
  for (int i = 0; i < 16; ++i) yield_to_events();
  EXPECT_EQ(scripted.events_processed, 2) << "within 16 calls after 20 ms";
  for (int i = 0; i < 32; ++i) yield_to_events();
  EXPECT_EQ(scripted.events_processed, 2) << "the 20 ms count again from the last pass";

  scripted.advance(milliseconds(500));
  for (int i = 0; i < 16; ++i) yield_to_events();
  EXPECT_EQ(scripted.events_processed, 3) << "a long pause gives one pass, not one per 20 ms";

  ScriptedToolkit next;
  ScopedToolkit replaced(next);
  yield_to_events();
  EXPECT_EQ(next.events_processed, 1) << "a new toolkit gets the first call";
}
