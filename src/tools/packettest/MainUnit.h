#pragma once

#include <QMetaObject>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/PacketText.h"
#include "tools/packettest/PacketActions.h"

class QPushButton;

namespace Ui {
class MainForm;
}

namespace zelnor {

// The test tool's window: a row of actions on one connection and a log
// with one line per action. The actions themselves are TPacketTool's; the
// window reads its controls, runs them and shows the outcome.
class TMainForm final : public QWidget {
  Q_OBJECT

public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // Appends "<action>: OK" or "<action>: Error <result>" to the log.
  void LogResult(int32_t result, std::string_view action);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  using THandler = void (TMainForm::*)();

  void FormCreate();
  void ConnectButtonClick();
  void DisconnectButtonClick();
  void GetPacketButtonClick();
  void GetOldButtonClick();
  void PutPacketButtonClick();
  void RandomButtonClick();
  void BufEditChange();
  void FreqOnButtonClick();
  void FreqOffButtonClick();
  void GoButtonClick();
  void GoClearButtonClick();
  void ClearButtonClick();

  void Log(const std::string& line);
  // The log line of a data action, or a beep when it had no connection.
  void LogOrBeep(const std::optional<std::string>& line);
  // Makes handler the button's one click action; none removes it.
  void BindClick(QPushButton* button, QMetaObject::Connection& binding, THandler handler);
  // The controls anchored to the panel's right edge follow its width.
  void FollowPanelWidth();

  std::unique_ptr<Ui::MainForm> FUi;
  TPacketTool FTool;
  formats::TPacketRandom FRandom;
  QMetaObject::Connection FConnectBinding;
  QMetaObject::Connection FPacketBinding;
  // Distances to the panel's right edge kept on resizing, as laid out.
  int FBufEditRightMargin = 0;
  int FClearButtonRightMargin = 0;
};

}  // namespace zelnor
