/*
 * Creates one QApplication for the whole test program through a global GoogleTest environment. It
 * also provides BoxAnswerer, which polls every 10 ms for a visible modal message box, records its
 * text, title, icon, buttons, default button, text format and override cursor in seen, and then
 * answers it by clicking a standard button or sending Return or Escape. It gives up after 500
 * polls without a box.
 */
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace qt_testing {
namespace {

// The offscreen platform warns about every dialog it cannot size like a real window manager
// would; that says nothing about the program.
void quiet_message_handler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
  if (message.contains("propagateSizeHints")) return;
  fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// One QApplication for the whole test program, on the offscreen platform unless the caller
// chose another one.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The platform must be set before the QApplication is constructed, because the platform is
    // chosen when it is created.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet_message_handler);
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { application_.reset(); }

 private:
  // QApplication keeps references to argc and argv, so they are members that live as long as the
  // application does.
  int argc_ = 1;
  char name_[10] = "app_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

// GoogleTest takes ownership of the environment and runs its SetUp before any test.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

constexpr int kPollMs = 10;
constexpr int kGiveUpPolls = 500;  // five seconds

}  // namespace

BoxAnswerer::BoxAnswerer(Answer answer) : answer_(answer) {
  timer_.setInterval(kPollMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
  timer_.start();
}

BoxAnswerer::~BoxAnswerer() = default;

void BoxAnswerer::poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible()) {
    // After 500 empty polls the timer stops and seen is left as it was.
    if (++polls_ >= kGiveUpPolls) timer_.stop();
    return;
  }
  // Stopping before answering means one answerer handles a single box.
  timer_.stop();

  SeenBox s;
  s.text = box->text();
  s.title = box->windowTitle();
  s.icon = box->icon();
  for (QAbstractButton* b : box->buttons()) s.buttons.push_back(box->standardButton(b));
  // Sorting makes the recorded buttons independent of their order in the box layout.
  std::sort(s.buttons.begin(), s.buttons.end());
  if (QPushButton* d = box->defaultButton()) s.default_button = box->standardButton(d);
  s.text_format = box->textFormat();
  if (const QCursor* c = QGuiApplication::overrideCursor()) s.cursor_while_open = c->shape();
  seen = s;

  switch (answer_.kind) {
    case Answer::Click:
      if (QAbstractButton* b = box->button(answer_.button)) {
        b->click();
      } else {
        ADD_FAILURE() << "the box has no such button";
        // Rejecting closes the box, so a missing button cannot leave the test waiting.
        box->reject();
      }
      break;
    case Answer::PressReturn:
    case Answer::PressEscape: {
      QKeyEvent press(QEvent::KeyPress,
                      answer_.kind == Answer::PressReturn ? Qt::Key_Return : Qt::Key_Escape,
                      Qt::NoModifier);
      // The key press is sent straight to the box; Return triggers its default button and Escape
      // its escape button.
      QApplication::sendEvent(box, &press);
      break;
    }
  }
  // Whatever happened above, the box must not stay open.
  if (box->isVisible()) {
    ADD_FAILURE() << "the box stayed open after the answer";
    box->reject();
  }
}

}  // namespace qt_testing
