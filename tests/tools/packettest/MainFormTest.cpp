// The test tool's window in this process, on the offscreen platform, used
// as a person would: by clicking its controls. Tests that need a server run
// the real server program on the simulated devices; every test runs in a
// network namespace of its own, as the server uses the fixed ports.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <clocale>
#include <memory>

#include "ServerProcess.h"
#include "support/NetNamespace.h"
#include "support/QtPrinters.h"
#include "support/ProcessResources.h"
#include "tools/packettest/MainUnit.h"

using namespace zelnor;

namespace {

// The wait bound shared by WaitForPorts and every WaitUntil here; it is large so that a slow start
// of the server or a slow first packet does not fail a test.
constexpr uint32_t Generous = 30000;

// One row per control of the opened window: its object name, the class name that metaObject
// reports, the text it shows (nullptr leaves the text unchecked), its geometry within its parent
// and whether it is visible.
struct TControl {
  const char* Name;
  const char* Kind;
  const char* Text;
  QRect Geometry;
  bool Visible;
};

// Every control of the window as laid out, before any action.
const TControl Controls[] = {
    {"Panel1", "QFrame", nullptr, {0, 0, 585, 121}, true},
    {"HostEdit", "QLineEdit", "127.0.0.1", {8, 8, 121, 21}, true},
    {"ReadCheck", "QCheckBox", "Read", {8, 28, 121, 17}, true},
    {"ConnectButton", "QPushButton", "Connect", {136, 8, 81, 49}, true},
    {"FreqOnButton", "QPushButton", "Freq On", {224, 8, 81, 49}, true},
    {"FreqOffButton", "QPushButton", "Freq Off", {312, 8, 81, 49}, true},
    {"GoButton", "QPushButton", "Go", {400, 8, 81, 49}, true},
    {"GoClearButton", "QPushButton", "Go Clear", {488, 8, 81, 49}, true},
    {"BufEdit", "QLineEdit", nullptr, {8, 64, 561, 21}, true},
    {"RandomButton", "QPushButton", "Rand Packet", {8, 88, 81, 25}, true},
    {"SizeLabel", "QLabel", "176 bits", {88, 88, 81, 25}, true},
    {"PacketButton", "QPushButton", "", {168, 88, 81, 25}, false},
    {"GetOldButton", "QPushButton", "Get Oldest", {256, 88, 75, 25}, false},
    {"ClearButton", "QPushButton", "Clear Log", {488, 88, 81, 25}, true},
    {"LogMemo", "QPlainTextEdit", "", {0, 121, 585, 265 - 121}, true},
};

// Reads the shown text of the four kinds of control in the table; any other widget, such as the
// QFrame, gives an empty string, so Panel1 carries no text to compare.
QString TextOf(QWidget* widget) {
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) return memo->toPlainText();
  return {};
}

class MainFormTest : public testing::Test {
protected:
  // The skip comes first because the server binds fixed ports and cannot share a namespace with
  // another test. The form is shown because isVisible, and so Click, is false for every child of a
  // hidden window.
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
    // Times of day in a form the tests can match, whatever the machine's.
    std::setlocale(LC_TIME, "C");
    Form = std::make_unique<TMainForm>();
    Form->show();
  }

  // A name that is not found is reported as a failure carrying the name, and nullptr is still
  // returned to the caller.
  template <typename TWidget = QWidget>
  TWidget* Control(const char* name) {
    auto* widget = Form->findChild<TWidget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Sends a real left click 8 pixels in from the left edge and halfway down, so the press goes
  // through the same path as a user's. A hidden button fails the test instead of being clicked;
  // the ASSERT returns only from this helper.
  void Click(const char* name) {
    auto* button = Control<QAbstractButton>(name);
    ASSERT_TRUE(button->isVisible()) << name;
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }

  // Empty lines are dropped, so a cleared memo gives an empty list.
  QStringList Log() { return Control<QPlainTextEdit>("LogMemo")->toPlainText().split('\n', Qt::SkipEmptyParts); }
  // On an empty log, value(-1) gives an empty string rather than failing.
  QString LastLogLine() { return Log().value(Log().size() - 1); }

  // The server program, windowed on the offscreen platform, on the default
  // simulated devices.
  void StartServer() {
    // Runs the server with no arguments on the offscreen platform. A server that does not start,
    // or does not open its ports within Generous, fails here, and the server's error output is
    // printed with the failure.
    Server = std::make_unique<TServerProcess>(
        std::vector<std::string>{},
        TServerProcess::TEnvironment{{"KAVUSB_SIM", std::nullopt}, {"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(Server->Started());
    ASSERT_TRUE(Server->WaitForPorts(Generous)) << Server->Errors();
  }

  // The Read box must be set before the click, because the mode shows in the buttons only after
  // connecting. The same button then reads Disconnect.
  void Connect(bool isRead) {
    Control<QCheckBox>("ReadCheck")->setChecked(isRead);
    Click("ConnectButton");
    ASSERT_EQ(LastLogLine(), "Connected.");
    EXPECT_EQ(Control<QPushButton>("ConnectButton")->text(), "Disconnect");
  }

  // Members are destroyed in reverse order, so Form, with its connection, goes before the server
  // process.
  std::unique_ptr<TServerProcess> Server;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(MainFormTest, OpensWithEveryControlWhereItBelongs) {
  EXPECT_EQ(Form->objectName(), "MainForm");
  EXPECT_EQ(Form->windowTitle(), "MainForm");
  EXPECT_EQ(Form->size(), QSize(585, 265));
  for (const TControl& control : Controls) {
    SCOPED_TRACE(control.Name);
    QWidget* widget = Control(control.Name);
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), control.Kind);
    if (control.Text) {
      EXPECT_EQ(TextOf(widget), control.Text);
    }
    EXPECT_EQ(widget->geometry(), control.Geometry);
    EXPECT_EQ(widget->isVisible(), control.Visible);
  }
  EXPECT_TRUE(Control<QPlainTextEdit>("LogMemo")->isReadOnly());
  // Twenty-two groups of eight binary digits, separated by single spaces, make the 176 bits the
  // size label shows at opening.
  EXPECT_TRUE(QRegularExpression("^[01]{8}( [01]{8}){21}$").match(Control<QLineEdit>("BufEdit")->text()).hasMatch());
}

// A window 200 pixels wider stretches BufEdit from 561 to 761 and moves ClearButton from x 488 to
// 688. GoClearButton keeps its place, so only those two follow the right edge.
TEST_F(MainFormTest, WideningKeepsThePacketBoxAndClearButtonToTheRightEdge) {
  Form->resize(785, 300);
  EXPECT_EQ(Control("BufEdit")->geometry(), QRect(8, 64, 761, 21));
  EXPECT_EQ(Control("ClearButton")->geometry(), QRect(688, 88, 81, 25));
  EXPECT_EQ(Control("GoClearButton")->geometry(), QRect(488, 8, 81, 49));
}

// Nine typed digits give 16 bits, so the count is rounded up to whole bytes: 9 bits need 2 bytes,
// which is 16 bits. An empty box gives 0 bits.
TEST_F(MainFormTest, SizeLabelFollowsThePacketText) {
  auto* bufEdit = Control<QLineEdit>("BufEdit");
  auto* sizeLabel = Control<QLabel>("SizeLabel");
  bufEdit->clear();
  EXPECT_EQ(sizeLabel->text(), "0 bits");
  QTest::keyClicks(bufEdit, "101010101");
  EXPECT_EQ(sizeLabel->text(), "16 bits");
  Click("RandomButton");
  EXPECT_EQ(sizeLabel->text(), "176 bits");
  Click("ClearButton");
  EXPECT_TRUE(Log().isEmpty());
}

// No server is started, so each clock action gets error 20 from the library and logs it under its
// own name.
TEST_F(MainFormTest, ClockActionsWithoutAConnectionLogTheLibrarysError) {
  Click("FreqOnButton");
  Click("FreqOffButton");
  Click("GoButton");
  Click("GoClearButton");
  EXPECT_EQ(Log(), QStringList({"SetFreq 10k: Error 20", "SetFreq 0: Error 20", "Go: Error 20", "Go Clear: Error 20"}));
}

// With nothing listening, connecting logs error 1203. The button keeps its Connect label and the
// packet button stays hidden. A second click tries again and logs the same line.
TEST_F(MainFormTest, AFailedConnectLogsTheErrorAndChangesNothing) {
  Click("ConnectButton");
  EXPECT_EQ(Log(), QStringList({"Error 1203 connecting."}));
  EXPECT_EQ(Control<QPushButton>("ConnectButton")->text(), "Connect");
  EXPECT_FALSE(Control("PacketButton")->isVisible());
  Click("ConnectButton");
  EXPECT_EQ(LastLogLine(), "Error 1203 connecting.");
}

// In read mode the packet button becomes Get Latest and Get Oldest appears. Packets only arrive
// after the clock is on and the stream started, so each WaitUntil clicks again until a matching
// line appears. Only the latest packet's line carries a time of day.
TEST_F(MainFormTest, ReadingStartsTheStreamAndGetsTheNewestAndOldestPackets) {
  StartServer();
  Connect(true);
  EXPECT_EQ(Control<QPushButton>("PacketButton")->text(), "Get Latest");
  EXPECT_TRUE(Control("PacketButton")->isVisible());
  EXPECT_TRUE(Control("GetOldButton")->isVisible());

  Click("FreqOnButton");
  EXPECT_EQ(LastLogLine(), "SetFreq 10k: OK");
  Click("GoClearButton");
  EXPECT_EQ(LastLogLine(), "Go Clear: OK");

  const QRegularExpression latest("^Got packet: 22B @ \\d\\d:\\d\\d:\\d\\d = ([01]{8} ){22}$");
  EXPECT_TRUE(WaitUntil(
      [&] {
        Click("PacketButton");
        return latest.match(LastLogLine()).hasMatch();
      },
      Generous))
      << LastLogLine().toStdString();
  const QRegularExpression oldest("^Got packet: 22B = ([01]{8} ){22}$");
  EXPECT_TRUE(WaitUntil(
      [&] {
        Click("GetOldButton");
        return oldest.match(LastLogLine()).hasMatch();
      },
      Generous))
      << LastLogLine().toStdString();

  // Disconnecting restores the Connect label and hides both get buttons.
  Click("ConnectButton");
  EXPECT_EQ(Control<QPushButton>("ConnectButton")->text(), "Connect");
  EXPECT_FALSE(Control("PacketButton")->isVisible());
  EXPECT_FALSE(Control("GetOldButton")->isVisible());
}

// Connected but with the clock never started, nothing is queued.
TEST_F(MainFormTest, GetLatestOnAQuietPortFindsNoPacket) {
  StartServer();
  Connect(true);
  Click("PacketButton");
  EXPECT_EQ(LastLogLine(), "No packet queued.");
}

// Resetting Server destroys the server process object while the window still believes it is
// connected; both get buttons then log the not-connected code.
TEST_F(MainFormTest, GettingFromAServerThatWentLogsWhyThereIsNoPacket) {
  StartServer();
  Connect(true);
  Server.reset();
  for (const char* button : {"PacketButton", "GetOldButton"}) {
    Click(button);
    EXPECT_EQ(LastLogLine(), "You can't get ye packet: " + QString::number(OVX_ERROR_NOT_CONNECTED)) << button;
  }
}

// Get Oldest stays bound while hidden; once disconnected it beeps rather
// than logging.
TEST_F(MainFormTest, GetOldestAfterDisconnectingLogsNothing) {
  StartServer();
  Connect(true);
  Click("ConnectButton");
  const QStringList before = Log();
  // click() is called directly because the button is hidden, and Click would refuse it.
  Control<QPushButton>("GetOldButton")->click();
  EXPECT_EQ(Log(), before);
}

// In write mode the packet button becomes Put Packet and Get Oldest stays hidden. The random
// 22-byte text is put whole; text without binary digits is refused with code 24.
TEST_F(MainFormTest, WritingPutsThePacketTextAsBytes) {
  StartServer();
  Connect(false);
  EXPECT_EQ(Control<QPushButton>("PacketButton")->text(), "Put Packet");
  EXPECT_FALSE(Control("GetOldButton")->isVisible());

  Click("PacketButton");
  EXPECT_EQ(LastLogLine(), "Put packet: 22B");
  Control<QLineEdit>("BufEdit")->setText("no digits");
  Click("PacketButton");
  EXPECT_EQ(LastLogLine(), "You can't put ye packet: 24");
}

}  // namespace
