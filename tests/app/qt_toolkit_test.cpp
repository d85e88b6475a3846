/*
 * Tests the Qt toolkit against real QMessageBox instances. display_text turns composed line breaks
 * into single line feeds. show_message maps a MessageBox's buttons, icon and second-default flag
 * onto Qt, and maps the pressed button back to a BoxAnswer. set_wait_cursor drives the
 * application's override cursor. process_events and run_from_event carry an exception raised in an
 * event handler out to the caller. Every box test goes through show(), which creates a BoxAnswerer
 * before the blocking call, so the box is recorded and answered from inside its own modal loop.
 */
#include "platform/qt_toolkit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QTimer>
#include <stdexcept>

#include "qt_test_support.h"

namespace {

using qt_testing::Answer;
using qt_testing::BoxAnswerer;
using quendrel::BoxAnswer;
using quendrel::BoxButtons;
using quendrel::BoxIcon;
using quendrel::MessageBox;

// LF CR and CR LF each count as one break, and so does a lone LF or a lone CR. For example,
// "\n\r\r\n" is two breaks and becomes "\n\n", and an empty text stays empty.
TEST(DisplayText, EveryComposedLineBreakBecomesOneLineBreak) {
  struct Case {
    const char* composed;
    const char* shown;
  } cases[] = {
      {"no break", "no break"},
      {"Unexpected error!\n\rDESC\n\rError logged to \n\rD:\\PROJ\\Z4RCFGLOG.TXT",
       "Unexpected error!\nDESC\nError logged to \nD:\\PROJ\\Z4RCFGLOG.TXT"},
      {"help\r\nline two", "help\nline two"},
      {"two\n\r\n\rbreaks", "two\n\nbreaks"},  // LF CR twice: one empty line, not three
      {"two\r\n\r\nbreaks", "two\n\nbreaks"},
      {"mixed\n\r\r\nforms", "mixed\n\nforms"},
      {"lone\nfeed and lone\rreturn", "lone\nfeed and lone\nreturn"},
      {"\n\rleading and trailing\r\n", "\nleading and trailing\n"},
      {"", ""},
  };
  // The composed input is streamed after the check, so a failing case names its own text.
  for (const Case& c : cases) EXPECT_EQ(quendrel::display_text(c.composed), c.shown) << c.composed;
}

// Shows a box through the toolkit while the answerer plays the user.
struct ShownBox {
  // The answer show_message returned, next to what the answerer saw on screen.
  BoxAnswer answer;
  qt_testing::SeenBox seen;
};

// The answerer is created before show_message because that call blocks in the box's modal loop.
// Only the answerer's timer, running inside that loop, can record and answer the box.
ShownBox show(quendrel::QtToolkit& toolkit, const MessageBox& box, Answer how) {
  BoxAnswerer answerer(how);
  BoxAnswer answer = toolkit.show_message(box);
  EXPECT_TRUE(answerer.seen.has_value()) << "no box was seen";
  // With no box seen, a default SeenBox is returned so the test goes on; the failure is already
  // recorded.
  return {answer, answerer.seen.value_or(qt_testing::SeenBox{})};
}

TEST(QtToolkit, ShowsTheQuestionOfTheDispatcherAsComposed) {
  quendrel::QtToolkit toolkit;
  // The text is composed with LF CR breaks, as the dispatcher writes them. With second_default
  // false the first button, Yes, is the default, so pressing Return must answer Yes.
  MessageBox box{
      "Unexpected error!\n\rDESC\n\rError logged to \n\rD:\\PROJ\\Z4RCFGLOG.TXT\n\rResume?",
      "Unexpected error", BoxButtons::YesNo, BoxIcon::Stop, false};
  ShownBox shown = show(toolkit, box, Answer::press_return());
  EXPECT_EQ(shown.seen.text.toStdString(),
            "Unexpected error!\nDESC\nError logged to \nD:\\PROJ\\Z4RCFGLOG.TXT\nResume?");
  EXPECT_EQ(shown.seen.title, "Unexpected error");
  EXPECT_EQ(shown.seen.icon, QMessageBox::Critical);
  EXPECT_EQ(shown.seen.buttons,
            (QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No}));
  EXPECT_EQ(shown.seen.default_button, QMessageBox::Yes);
  EXPECT_EQ(shown.seen.text_format, Qt::PlainText);
  EXPECT_EQ(shown.answer, BoxAnswer::Yes);  // Return pressed the default button
}

// second_default moves the default from Yes to No. Escape answers No in a Yes/No box and Ok in an
// OK box, so Escape gives an answer the box offers.
TEST(QtToolkit, AnswersComeFromTheButtonPressed) {
  struct Case {
    const char* what;
    BoxButtons buttons;
    bool second_default;
    Answer how;
    QMessageBox::StandardButton expected_default;
    BoxAnswer expected;
  } cases[] = {
      {"Yes clicked", BoxButtons::YesNo, false, Answer::click(QMessageBox::Yes), QMessageBox::Yes,
       BoxAnswer::Yes},
      {"No clicked", BoxButtons::YesNo, false, Answer::click(QMessageBox::No), QMessageBox::Yes,
       BoxAnswer::No},
      {"Return with No as default", BoxButtons::YesNo, true, Answer::press_return(),
       QMessageBox::No, BoxAnswer::No},
      {"Yes clicked with No as default", BoxButtons::YesNo, true, Answer::click(QMessageBox::Yes),
       QMessageBox::No, BoxAnswer::Yes},
      {"Escape in a Yes/No box", BoxButtons::YesNo, false, Answer::press_escape(), QMessageBox::Yes,
       BoxAnswer::No},
      {"OK clicked", BoxButtons::Ok, false, Answer::click(QMessageBox::Ok), QMessageBox::Ok,
       BoxAnswer::Ok},
      {"Escape in an OK box", BoxButtons::Ok, false, Answer::press_escape(), QMessageBox::Ok,
       BoxAnswer::Ok},
  };
  // One toolkit serves every case, so each box must leave no state behind for the next one.
  quendrel::QtToolkit toolkit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBox box{"Text", "Title", c.buttons, BoxIcon::Warning, c.second_default};
    ShownBox shown = show(toolkit, box, c.how);
    EXPECT_EQ(shown.seen.default_button, c.expected_default);
    EXPECT_EQ(shown.answer, c.expected);
  }
}

// The toolkit icons map Stop to Critical, Warning to Warning, Information to Information and None
// to NoIcon. Ok gives one button and YesNo gives two.
TEST(QtToolkit, IconsAndButtonsOfEachKindOfBox) {
  struct Case {
    BoxIcon icon;
    BoxButtons buttons;
    QMessageBox::Icon qt_icon;
    QList<QMessageBox::StandardButton> qt_buttons;
  } cases[] = {
      {BoxIcon::Stop, BoxButtons::Ok, QMessageBox::Critical, {QMessageBox::Ok}},
      {BoxIcon::Warning,
       BoxButtons::YesNo,
       QMessageBox::Warning,
       {QMessageBox::Yes, QMessageBox::No}},
      {BoxIcon::Information, BoxButtons::Ok, QMessageBox::Information, {QMessageBox::Ok}},
      {BoxIcon::None, BoxButtons::Ok, QMessageBox::NoIcon, {QMessageBox::Ok}},
  };
  quendrel::QtToolkit toolkit;
  for (const Case& c : cases) {
    ShownBox shown =
        show(toolkit, {"Text", "Info:", c.buttons, c.icon, false}, Answer::press_return());
    EXPECT_EQ(shown.seen.icon, c.qt_icon);
    EXPECT_EQ(shown.seen.buttons, c.qt_buttons);
    EXPECT_EQ(shown.seen.title, "Info:");
  }
}

TEST(QtToolkit, TextsThatLookLikeMarkupStayPlain) {
  quendrel::QtToolkit toolkit;
  // The text holds tags, an ampersand, quotes and a backslash path. Under AutoText Qt could read
  // it as rich text, so the box must use PlainText and show the text unchanged.
  const char* text = "<b>not bold</b> & \"C:\\HMI\\<x>\"";
  ShownBox shown = show(toolkit, {text, "Cancel?", BoxButtons::Ok, BoxIcon::Stop, false},
                        Answer::press_return());
  EXPECT_EQ(shown.seen.text.toStdString(), text);
  EXPECT_EQ(shown.seen.text_format, Qt::PlainText);
}

TEST(QtToolkit, WaitCursorIsSetOnceAndLiftedWhileABoxIsOpen) {
  {
    quendrel::QtToolkit toolkit;
    toolkit.set_wait_cursor(true);
    // After two calls with true, a single false must clear the override cursor, as checked further
    // down.
    toolkit.set_wait_cursor(true);  // the pointer is a state, not a stack
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // While the box is open the override is lifted, so the user sees an arrow; after the box
    // closes the wait cursor is back.
    ShownBox shown =
        show(toolkit, {"Question", "Cancel?", BoxButtons::YesNo, BoxIcon::Warning, true},
             Answer::press_return());
    EXPECT_EQ(shown.seen.cursor_while_open, Qt::ArrowCursor);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);

    toolkit.set_wait_cursor(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The cursor is turned on again just before the toolkit goes out of scope, to check that the
    // destructor removes it.
    toolkit.set_wait_cursor(true);
  }
  // A toolkit that goes away with the hourglass on takes it along.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(QtToolkit, ProcessEventsRunsPendingEventsOnce) {
  quendrel::QtToolkit toolkit;
  int ran = 0;
  // A zero-delay single shot posts exactly one pending event. The first process_events runs it and
  // the second finds nothing, so pending work never runs twice.
  QTimer::singleShot(0, [&] { ++ran; });
  toolkit.process_events();
  EXPECT_EQ(ran, 1);
  toolkit.process_events();
  EXPECT_EQ(ran, 1);
}

struct Ended {
  int status;
};

TEST(QtToolkit, AnEndRaisedByAnEventHandlerReachesTheCallerOfProcessEvents) {
  quendrel::QtToolkit toolkit;
  int later_handlers = 0;
  // Both handlers are queued in the same batch. The first throws Ended through run_from_event,
  // which keeps it. process_events must deliver it to the caller, and the second handler, though
  // already queued, must not run.
  QTimer::singleShot(0, [] { quendrel::run_from_event([] { throw Ended{2}; }); });
  QTimer::singleShot(0, [&] { quendrel::run_from_event([&] { ++later_handlers; }); });
  try {
    toolkit.process_events();
    FAIL() << "the end did not arrive";
  } catch (const Ended& end) {
    EXPECT_EQ(end.status, 2);
  }
  // Once the program is ending, no further handler runs.
  EXPECT_EQ(later_handlers, 0);
  // Delivering the end clears the kept exception.
  EXPECT_FALSE(quendrel::exception_kept());

  // After the end has been delivered, handlers run again (a fresh start in the next test).
  quendrel::run_from_event([&] { ++later_handlers; });
  // After delivery, run_from_event runs handlers again.
  EXPECT_EQ(later_handlers, 1);
}

TEST(QtToolkit, RunFromEventKeepsOrdinaryExceptionsToo) {
  // Any exception is kept, not only an end. rethrow_kept_exception throws it once and clears it,
  // so the second call throws nothing.
  quendrel::run_from_event([] { throw std::runtime_error("kept"); });
  EXPECT_TRUE(quendrel::exception_kept());
  EXPECT_THROW(quendrel::rethrow_kept_exception(), std::runtime_error);
  EXPECT_NO_THROW(quendrel::rethrow_kept_exception());
}

}  // namespace
