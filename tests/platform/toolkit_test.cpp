#include "support/scripted_toolkit.h"
#include "platform/toolkit.h"

#include <gtest/gtest.h>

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
