/*
 * Checks the main window against its design: control geometry converted from twips, colours, the
 * header font, picture-only buttons, the design-ordered control list and the property access
 * through it, and how events reach the handlers set in window.events. Each test builds its own
 * window, so only the Qt application and the state read through quendrel::exception_kept are
 * shared between tests. A ProgramEnd thrown by EndProgram or EndProgramWithStatus inside a handler
 * is expected to leave Load, request_close or the toolkit's event processing and reach the test's
 * catch. Once it is thrown, nothing queued after it runs.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/button_pictures.h"
#include "core/error_dispatch.h"
#include "platform/failure.h"
#include "platform/qt_toolkit.h"

namespace {

TEST(MainWindow, ControlsStandWhereTheDesignPutsThem) {
  frm_Quendrel_Config_Exe window;
  EXPECT_EQ(window.objectName(), "frm_Quendrel_Config_Exe");
  EXPECT_EQ(window.title(), "Base Z4RCFG-Erweiterung");
  // 792 is 11880 / 15 and 573 is 8595 / 15, the same twip-to-pixel rule the cases below use.
  EXPECT_EQ(window.size(), QSize(792, 573));  // 11880 x 8595 twips

  // Each geometry is the design twips divided by 15: Header at (30, 30) with 11775 x 360 gives (2,
  // 2) and 785 x 24, and CommandQuest at (7350, 7710) with 975 x 855 gives (490, 514) and 65 x 57.
  struct Case {
    const char* name;
    QRect geometry;  // pixels: twips / 15
  } cases[] = {
      {"Header", QRect(2, 2, 785, 24)},             // (30, 30), 11775 x 360
      {"MainFrame", QRect(0, 26, 792, 484)},        // (0, 390), 11880 x 7260
      {"CommandQuest", QRect(490, 514, 65, 57)},    // (7350, 7710), 975 x 855
      {"CommandOK", QRect(560, 514, 113, 57)},      // (8400, 7710), 1695 x 855
      {"CommandCancel", QRect(678, 514, 113, 57)},  // (10170, 7710), 1695 x 855
  };
  for (const Case& c : cases) {
    auto* control = window.findChild<QWidget*>(c.name);
    // ASSERT_NE returns from the whole test, so a missing control is never dereferenced on the
    // next line.
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_EQ(control->geometry(), c.geometry) << c.name;
    // back_colour reads the design colour value kept for a widget, which is compared with the
    // named constant rather than a palette colour.
    EXPECT_EQ(frm_Quendrel_Config_Exe::back_colour(*control), kColourLightGrey) << c.name;
  }
  EXPECT_EQ(frm_Quendrel_Config_Exe::back_colour(window), kColourLightGrey);
  // The stored design value must also reach the window palette as the RGB colour #c0c0c0.
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor("#c0c0c0"));
}

TEST(MainWindow, HeaderAndPictureButtonsAsDesigned) {
  frm_Quendrel_Config_Exe window;
  EXPECT_EQ(window.Header().text(), "Quendrel - Konfiguration");
  QFont font = window.Header().font();
  EXPECT_EQ(font.family(), "MS Sans Serif");
  // The size is fractional, so it is read with pointSizeF and compared as a double.
  EXPECT_DOUBLE_EQ(font.pointSizeF(), 13.5);
  EXPECT_TRUE(font.bold());

  struct Case {
    // A reference member binds each case to the window's own button; the window lives in the same
    // scope, so the references stay valid through the loop.
    QPushButton& button;
    QSize picture;
  } cases[] = {
      {window.CommandQuest(), QSize(41, 45)},
      {window.CommandOK(), QSize(44, 36)},
      {window.CommandCancel(), QSize(37, 39)},
  };
  for (const Case& c : cases) {
    // An empty text means the button shows only its picture.
    EXPECT_TRUE(c.button.text().isEmpty()) << c.button.objectName().toStdString();
    EXPECT_FALSE(c.button.icon().isNull());
    EXPECT_EQ(c.button.iconSize(), c.picture);
    // The icon's first stored size must equal the picture size, so the icon is neither scaled nor
    // padded; value(0) yields an empty QSize instead of crashing when the icon has no sizes.
    EXPECT_EQ(c.button.icon().availableSizes().value(0), c.picture);
  }
}

TEST(ButtonPictures, MotifsOnATransparentBackground) {
  struct Case {
    const char* what;
    QImage picture;
    QSize size;
    QPoint on_motif;
    QColor colour;
  } cases[] = {
      {"question mark", context_help_picture().toImage(), QSize(41, 45), QPoint(27, 29), Qt::black},
      {"arrow to the lower left", context_help_picture().toImage(), QSize(41, 45), QPoint(4, 41),
       Qt::black},
      {"green tick", ok_picture().toImage(), QSize(44, 36), QPoint(16, 30), QColor(0, 160, 0)},
      {"red cross", cancel_picture().toImage(), QSize(37, 39), QPoint(18, 19), QColor(220, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.picture.size(), c.size);
    EXPECT_TRUE(c.picture.hasAlphaChannel());
    EXPECT_EQ(c.picture.pixelColor(0, 0).alpha(), 0);
    // Only one of the top-right and bottom-left corners has to be transparent, so a motif may
    // reach into the other one.
    EXPECT_EQ(c.picture.pixelColor(c.size.width() - 1, 0).alpha() == 0 ||
                  c.picture.pixelColor(0, c.size.height() - 1).alpha() == 0,
              true);
    QColor pixel = c.picture.pixelColor(c.on_motif);
    EXPECT_EQ(pixel.alpha(), 255);
    // rgb() drops alpha, which is why opacity is checked separately on the line before.
    EXPECT_EQ(pixel.rgb(), c.colour.rgb());
  }
}

TEST(MainWindow, ControlListInDesignOrder) {
  frm_Quendrel_Config_Exe window;
  struct Expected {
    const char* type;
    const char* name;
    const char* caption;
    int help_id;
  } expected[] = {
      {"COMMANDBUTTON", "CommandQuest", "", 0},
      {"COMMANDBUTTON", "CommandCancel", "", 2},
      {"COMMANDBUTTON", "CommandOK", "", 1},
      {"FRAME", "MainFrame", nullptr, 0},
      {"LABEL", "Header", "Quendrel - Konfiguration", 0},
  };
  const ControlList& controls = window.Controls();
  // The size is asserted before the loop so expected[i] is never read past its end.
  ASSERT_EQ(controls.size(), std::size(expected));
  // The design order puts CommandCancel before CommandOK, unlike their order on screen.
  for (size_t i = 0; i < controls.size(); ++i) {
    const WindowControl& control = *controls[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(control.type_name(), expected[i].type);
    EXPECT_EQ(control.name(), expected[i].name);
    EXPECT_FALSE(control.index().has_value());
    EXPECT_EQ(control.tag(), "");
    EXPECT_EQ(control.tool_tip(), "");
    EXPECT_EQ(control.help_id(), expected[i].help_id);
    // A null caption marks the frame: reading its caption must throw Failure with
    // kPropertyNotSupported, and ADD_FAILURE catches a normal return.
    if (expected[i].caption != nullptr) {
      EXPECT_EQ(control.caption(), expected[i].caption);
    } else {
      try {
        (void)control.caption();
        ADD_FAILURE() << "a frame without caption gave one";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.number, errnum::kPropertyNotSupported);
      }
    }
  }
}

TEST(MainWindow, ControlOfAWidget) {
  frm_Quendrel_Config_Exe window;
  EXPECT_EQ(window.control_of(window.CommandOK()).help_id(), 1);
  EXPECT_EQ(window.control_of(window.CommandCancel()).name(), "CommandCancel");
  // control_of must return the very object held in the list, compared by address; index 4 is
  // Header in design order.
  EXPECT_EQ(&window.control_of(window.Header()), window.Controls()[4]);
  QWidget stranger;
  // A widget that does not belong to the window is refused with a Failure.
  EXPECT_THROW(window.control_of(stranger), Failure);
}

TEST(MainWindow, CaptionsAndToolTipsSetThroughTheControlList) {
  frm_Quendrel_Config_Exe window;
  const ControlList& controls = window.Controls();
  // Tool tips set through the list must reach the widgets and read back through tool_tip.
  for (WindowControl* control : controls) control->set_tool_tip("tip of " + control->name());
  // Index 2 is CommandOK and index 4 is Header, so the captions become the button text and the
  // label text.
  controls[2]->set_caption("OK");
  controls[4]->set_caption("Quendrel - Configuration");

  EXPECT_EQ(window.CommandOK().text(), "OK");
  EXPECT_EQ(window.Header().text(), "Quendrel - Configuration");
  EXPECT_EQ(controls[4]->caption(), "Quendrel - Configuration");
  EXPECT_EQ(window.MainFrame().toolTip(), "tip of MainFrame");
  EXPECT_EQ(window.CommandCancel().toolTip(), "tip of CommandCancel");
  EXPECT_EQ(controls[0]->tool_tip(), "tip of CommandQuest");
  // Index 3 is the frame: writing a caption throws just as reading one does.
  EXPECT_THROW(controls[3]->set_caption("Frame"), Failure);
}

TEST(MainWindow, BackColourFollowsTheDesignNotation) {
  struct Case {
    uint32_t bgr;
    QColor colour;
  } cases[] = {
      {0x00C0C0C0, QColor(192, 192, 192)},
      {0x0000FF00, QColor(0, 255, 0)},
      {0x000000FF, QColor(255, 0, 0)},  // the low byte is red
      {0x00FF0000, QColor(0, 0, 255)},
  };
  frm_Quendrel_Config_Exe window;
  for (const Case& c : cases) {
    // The low byte is red: 0x000000FF gives (255, 0, 0) and 0x00FF0000 gives (0, 0, 255).
    EXPECT_EQ(colour_from_bgr(c.bgr), c.colour);
    frm_Quendrel_Config_Exe::set_back_colour(window.CommandQuest(), c.bgr);
    // set_back_colour converts the value into the button palette role, and back_colour returns the
    // original BGR value unchanged.
    EXPECT_EQ(window.CommandQuest().palette().color(QPalette::Button), c.colour);
    EXPECT_EQ(frm_Quendrel_Config_Exe::back_colour(window.CommandQuest()), c.bgr);
  }
}

TEST(MainWindow, ButtonClicksReachTheirHandlers) {
  frm_Quendrel_Config_Exe window;
  std::vector<std::string> calls;
  window.events.CommandOK_Click = [&] { calls.emplace_back("CommandOK_Click"); };
  window.events.CommandCancel_Click = [&] { calls.emplace_back("CommandCancel_Click"); };
  window.events.CommandQuest_Click = [&] { calls.emplace_back("CommandQuest_Click"); };

  window.CommandQuest().click();
  window.CommandOK().click();
  window.CommandCancel().click();
  window.CommandOK().setEnabled(false);
  window.CommandOK().click();  // a disabled button gives no click
  EXPECT_EQ(calls, (std::vector<std::string>{"CommandQuest_Click", "CommandOK_Click",
                                             "CommandCancel_Click"}));

  frm_Quendrel_Config_Exe without_handlers;
  without_handlers.CommandOK().click();
  // A click on a window with no handlers set must not leave a kept exception behind.
  EXPECT_FALSE(quendrel::exception_kept());
}

TEST(MainWindow, LoadRaisesFormLoadAndLetsTheEndThrough) {
  frm_Quendrel_Config_Exe window;
  int loads = 0;
  window.events.Form_Load = [&] {
    ++loads;
    window.set_title("Erweiterte Konfiguration Quendrel - standalone");
    // The end is thrown as ProgramEnd out of Load, which the catch below expects with its status.
    EndProgramWithStatus(exitstatus::kDone);
  };
  try {
    window.Load();
    FAIL() << "the end did not arrive";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, exitstatus::kDone);
  }
  EXPECT_EQ(loads, 1);
  // Changes made by the handler before the end stay in effect.
  EXPECT_EQ(window.title(), "Erweiterte Konfiguration Quendrel - standalone");
  EXPECT_FALSE(window.isVisible());  // the workflow runs before the window would be shown

  frm_Quendrel_Config_Exe without_handler;
  // Without a Form_Load handler, Load returns normally.
  EXPECT_NO_THROW(without_handler.Load());
}

TEST(MainWindow, CloseRequestCanBeCancelled) {
  frm_Quendrel_Config_Exe window;
  window.show();
  std::vector<UnloadMode> modes;
  bool keep_open = true;
  // cancel is passed by reference; setting it to true keeps the window open.
  window.events.Form_QueryUnload = [&](bool& cancel, UnloadMode mode) {
    modes.push_back(mode);
    cancel = keep_open;
  };

  // request_close reports false when the handler cancels, and the window stays shown.
  EXPECT_FALSE(window.request_close());
  EXPECT_TRUE(window.isVisible());
  keep_open = false;
  EXPECT_TRUE(window.request_close());
  EXPECT_FALSE(window.isVisible());
  // Both requests come from code, so each reports UnloadMode::FormCode.
  EXPECT_EQ(modes, (std::vector<UnloadMode>{UnloadMode::FormCode, UnloadMode::FormCode}));
}

TEST(MainWindow, AnEndInsideAnEventHandlerReachesTheToolkitCall) {
  quendrel::QtToolkit toolkit;
  frm_Quendrel_Config_Exe window;
  window.show();
  int ok_clicks = 0;
  window.events.CommandCancel_Click = [] { EndProgramWithStatus(exitstatus::kCancelled); };
  window.events.CommandOK_Click = [&] { ++ok_clicks; };

  // The user clicks Cancel and then OK while the work hands control to the window.
  QTimer::singleShot(0, &window, [&] { window.CommandCancel().click(); });
  // Zero-delay single-shot timers fire in the order they were queued, so the Cancel click runs
  // first.
  QTimer::singleShot(0, &window, [&] { window.CommandOK().click(); });
  try {
    // The ProgramEnd from the Cancel handler escapes process_events, so the queued OK click never
    // runs.
    toolkit.process_events();
    FAIL() << "the end did not arrive";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, exitstatus::kCancelled);
  }
  EXPECT_EQ(ok_clicks, 0);  // nothing runs after the end

  // A close request confirmed by ending the program closes the window and ends the run.
  window.events.Form_QueryUnload = [](bool&, UnloadMode) { EndProgram(); };
  try {
    window.request_close();
    FAIL() << "the end did not arrive";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, exitstatus::kEnded);
  }
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
