// The server window in this process, on the offscreen platform, over the
// simulated devices; each test in a network namespace of its own, since the
// port servers listen on the fixed ports.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QCheckBox>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ServerProcess.h"
#include "platform/QtMainLoop.h"
#include "platform/Socket.h"
#include "server/app/ServForm.h"
#include "server/app/ServUnit.h"
#include "server/ports/KavUSBDevice.h"
#include "support/LoopRunner.h"
#include "support/NetNamespace.h"
#include "support/QtPrinters.h"
#include "support/QuitGuard.h"
#include "support/TestPeer.h"

using namespace zelnor;

namespace {

// Upper limit passed to every loop and process wait below; a test fails only when its condition is
// still unmet once this much has passed.
constexpr uint32_t Generous = 20000;

// The lines of four fresh ports on the default simulated devices.
const QStringList FreshStatus = {
    "Input on port ED10h (read index 0)", "  ENet listening", "  DIO working", "  External/Off",
    "  Packet Bits: 176b (22B)", "  Packets Queued: 0", "  Packet State: Not Yet", "  Packets Dropped: 0", "",
    "Input on port ED11h (read index 1)", "  ENet listening", "  DIO working", "  External/Off",
    "  Packet Bits: 176b (22B)", "  Packets Queued: 0", "  Packet State: Not Yet", "  Packets Dropped: 0", "",
    "Input on port ED12h (read index 2)", "  ENet listening", "  DIO working", "  External/Off",
    "  Packet Bits: 176b (22B)", "  Packets Queued: 0", "  Packet State: Not Yet", "  Packets Dropped: 0", "",
    "Output on port ED00h (write index 0)", "  ENet listening", "  DIO working", "  External/Off",
    "  Packet Bits: 176b (22B)", "  Packets Queued: 0", "  Packets Dropped: 0", ""};

// Copies each row's text in order, so a whole list can be compared with FreshStatus in one
// assertion or joined into a failure message; an empty list gives an empty QStringList.
QStringList Lines(const QListWidget& list) {
  QStringList lines;
  for (int row = 0; row < list.count(); ++row) lines << list.item(row)->text();
  return lines;
}

// Members are destroyed in reverse order of declaration, so Form goes before the Device and Loop
// it was built on, and a test that resets Form early leaves both still alive.
class ServFormTest : public testing::Test {
protected:
  void SetUp() override {
    // The skip comes before the window exists, so no port is bound outside a namespace of its own.
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
    OpenForm();
    // The ports listen from their accept threads, a moment after the window
    // made them; clients connect only once every port is open.
    ASSERT_TRUE(RunLoopUntil(Loop, [this] { return AllPortsListen(); }, Generous));
  }

  void OpenForm() {
    Form = std::make_unique<TServForm>(Loop, Device);
    Form->show();
    // The widgets are found by object name, so renaming one in the form fails every test here at
    // this assertion.
    ViewCheck = Form->findChild<QCheckBox*>("ViewCheck");
    ViewList = Form->findChild<QListWidget*>("ViewList");
    ViewTime = Form->findChild<QTimer*>("ViewTime");
    ASSERT_TRUE(ViewCheck && ViewList && ViewTime);
  }

  bool AllPortsListen() {
    for (size_t index = 0; index < ServerCount; ++index)
      if (Form->Servers().Server(index).Socket().ListeningPort() != (PortLayout[index].Tag & 0xFFFF)) return false;
    return true;
  }

  // For the 25-pixel-high box checked in the first test, this clicks at point (8, 12), at the left
  // end of the box.
  void ClickViewCheck() { QTest::mouseClick(ViewCheck, Qt::LeftButton, {}, QPoint(8, ViewCheck->height() / 2)); }

  TQtMainLoop Loop;
  TKavUSBDevice Device;
  std::unique_ptr<TServForm> Form;
  QCheckBox* ViewCheck = nullptr;
  QListWidget* ViewList = nullptr;
  QTimer* ViewTime = nullptr;
};

// The timer already has its 1000 interval while still inactive; it only starts once the box is
// checked.
TEST_F(ServFormTest, OpensWithTheStatusViewHidden) {
  EXPECT_EQ(Form->objectName(), "ServForm");
  EXPECT_EQ(Form->windowTitle(), "Zelnor Server");
  EXPECT_EQ(Form->size(), QSize(324, 476));
  EXPECT_EQ(ViewCheck->text(), "View Status");
  EXPECT_EQ(ViewCheck->geometry(), QRect(0, 0, 324, 25));
  EXPECT_FALSE(ViewCheck->isChecked());
  EXPECT_FALSE(ViewList->isVisible());
  EXPECT_EQ(ViewList->count(), 0);
  EXPECT_FALSE(ViewTime->isActive());
  EXPECT_EQ(ViewTime->interval(), 1000);
}

// No loop runs between the click and the comparison, so the list must be filled by the click
// itself and not by a timer tick; it takes the window's height less the check box, 476 - 25 = 451
// pixels.
TEST_F(ServFormTest, CheckingFillsTheListAtOnceAndUncheckingHidesItAndStopsTheTimer) {
  ClickViewCheck();
  EXPECT_TRUE(ViewCheck->isChecked());
  EXPECT_TRUE(ViewList->isVisible());
  EXPECT_EQ(ViewList->geometry(), QRect(0, 25, 324, 476 - 25));
  EXPECT_EQ(Lines(*ViewList), FreshStatus);
  EXPECT_TRUE(ViewTime->isActive());

  ClickViewCheck();
  EXPECT_FALSE(ViewList->isVisible());
  EXPECT_FALSE(ViewTime->isActive());
}

// Each port takes nine rows, eight lines and a blank, so row 1 is the first port's ENet line and
// row 10 the second port's, which must stay without a count. DoNotRead keeps the client silent, so
// only the connection itself is counted.
TEST_F(ServFormTest, AClientIsCountedFromTheNextTickUntilItLeaves) {
  ClickViewCheck();
  auto client = std::make_unique<TTestPeer>(60688, TTestPeer::TReading::DoNotRead);
  ASSERT_TRUE(client->Connected());
  EXPECT_TRUE(RunLoopUntil(Loop, [&] { return ViewList->item(1)->text() == "  ENet listening (1 connection)"; },
                           Generous))
      << Lines(*ViewList).join("\n").toStdString();
  EXPECT_EQ(ViewList->item(10)->text(), "  ENet listening");

  client.reset();
  EXPECT_TRUE(RunLoopUntil(Loop, [&] { return ViewList->item(1)->text() == "  ENet listening"; }, Generous))
      << Lines(*ViewList).join("\n").toStdString();
}

// Another socket holds one port as the window opens, so that port's
// listener ends at once. Only a disconnection makes the idle step look at
// the listeners, and none comes here: the status view alone brings it back.
class ServFormHeldPortTest : public ServFormTest {
protected:
  // HeldServer is Server(1), so its count shows at row 10, the ENet line of the second nine-row
  // block.
  static constexpr uint16_t HeldPort = 60689;

  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
    // Holder listens before the window opens, so Server(1) finds its port taken; the wait is for
    // ListenerEnded rather than AllPortsListen, since that port cannot listen while Holder holds
    // it.
    ASSERT_EQ(Holder.Listen(HeldPort, 1), ErrorSuccess);
    OpenForm();
    ASSERT_TRUE(RunLoopUntil(Loop, [this] { return HeldServer().Socket().ListenerEnded(); }, Generous));
  }

  TPortServer& HeldServer() { return Form->Servers().Server(1); }

  TSocket Holder;
};

TEST_F(ServFormHeldPortTest, TheStatusViewRestartsAListenerThatEnded) {
  // The box is checked before Holder closes, so the restart the wait looks for comes while the
  // status timer is running.
  ClickViewCheck();
  Holder.Close();
  ASSERT_TRUE(RunLoopUntil(Loop, [this] { return HeldServer().Socket().ListeningPort() == HeldPort; }, Generous));
  TTestPeer client(HeldPort, TTestPeer::TReading::DoNotRead);
  EXPECT_TRUE(client.Connected());
  EXPECT_TRUE(RunLoopUntil(Loop, [&] { return ViewList->item(10)->text() == "  ENet listening (1 connection)"; },
                           Generous))
      << Lines(*ViewList).join("\n").toStdString();
}

TEST_F(ServFormTest, ClosingTheWindowEndsTheLoopAndDestroyingItClosesThePorts) {
  // The close is posted so that it runs inside Loop.Run; Fired staying false means the loop ended
  // before the guard's limit. The port still accepts once the loop has ended and refuses only
  // after the form is destroyed.
  QTimer::singleShot(0, Form.get(), [this] { Form->close(); });
  {
    TQuitGuard guard(Loop, Generous);
    Loop.Run();
    EXPECT_FALSE(guard.Fired);
  }
  TTestPeer whileOpen(60672, TTestPeer::TReading::DoNotRead);
  EXPECT_TRUE(whileOpen.Connected());
  Form.reset();
  TTestPeer afterwards(60672, TTestPeer::TReading::DoNotRead);
  EXPECT_FALSE(afterwards.Connected());
}

// The window program as a child process: it opens its window wherever Qt
// has a platform to show it on and runs without one where there is none.
class ServerProgramTest : public testing::Test {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  }

  // Whether the child server has loaded Qt's offscreen platform, which only
  // a window's application object does.
  static bool LoadedOffscreenPlatform() {
    // Reads pid, command name, state and parent pid from the start of each /proc entry's stat and
    // keeps only children of this test; entries that are not processes fail the read and are
    // skipped. A child's memory map is then searched for the offscreen plugin.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, name, state;
      pid_t parent = 0;
      if (!(stat >> pid >> name >> state >> parent) || parent != getpid()) continue;
      std::ifstream maps(entry.path() / "maps");
      std::string line;
      while (std::getline(maps, line))
        if (line.find("libqoffscreen.so") != std::string::npos) return true;
    }
    return false;
  }

  // The silent client on 60689 is still connected when SIGTERM is sent, so an exit code of 0 shows
  // the program ends cleanly with a connection open.
  void RunUntilSignalled(const TServerProcess::TEnvironment& environment, bool windowed) {
    TServerProcess server({}, environment);
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitForPorts(Generous)) << server.Errors();
    TTestPeer client(60689, TTestPeer::TReading::DoNotRead);
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(LoadedOffscreenPlatform(), windowed);
    ASSERT_TRUE(server.Signal(SIGTERM));
    EXPECT_EQ(server.WaitForExit(Generous), 0) << server.Errors();
  }
};

TEST_F(ServerProgramTest, RunsWithoutAWindowWhereThereIsNoDisplay) {
  // With DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM all given no value, the child must run
  // without loading the offscreen plugin.
  RunUntilSignalled({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}},
                    false);
}

TEST_F(ServerProgramTest, RunsWithoutAWindowWhenAskedEvenWithAPlatform) {
  // --headless wins over QT_QPA_PLATFORM=offscreen: the plugin stays unloaded even though the
  // platform is named.
  TServerProcess server({"--headless"}, {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(server.WaitForPorts(Generous)) << server.Errors();
  EXPECT_FALSE(LoadedOffscreenPlatform());
}

TEST_F(ServerProgramTest, OpensItsWindowOnAGivenPlatformAndEndsCleanlyOnASignal) {
  // The platform is named explicitly because the check looks for the offscreen plugin alone.
  RunUntilSignalled({{"QT_QPA_PLATFORM", "offscreen"}}, true);
}

}  // namespace
