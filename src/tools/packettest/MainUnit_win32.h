#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "formats/PacketText.h"
#include "tools/packettest/PacketActions.h"

namespace zelnor {

// The test tool's window on Windows, made with the system's own controls: a
// panel of actions on one connection across the top and a log below with
// one line per action. The actions themselves are TPacketTool's; the window
// reads its controls, runs them and shows the outcome.
class TMainForm final {
public:
  TMainForm() = default;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;
  ~TMainForm();

  // Makes and shows the window; false when it could not be made.
  bool Show(int showCommand);
  // Runs the window's messages until it is closed; the exit code.
  int Run();

  // Appends "<action>: OK" or "<action>: Error <result>" to the log.
  void LogResult(int32_t result, std::string_view action);

private:
  using THandler = void (TMainForm::*)();

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  bool MakeControls();
  void Command(int id, int code);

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
  // The panel spans the window and the log fills the rest; the controls
  // anchored to the panel's right edge follow its width.
  void Layout();

  HWND FWindow = nullptr;
  HWND Panel1 = nullptr;
  HWND HostEdit = nullptr;
  HWND ReadCheck = nullptr;
  HWND ConnectButton = nullptr;
  HWND BufEdit = nullptr;
  HWND SizeLabel = nullptr;
  HWND PacketButton = nullptr;
  HWND GetOldButton = nullptr;
  HWND ClearButton = nullptr;
  HWND LogMemo = nullptr;
  HFONT FFont = nullptr;
  // The click actions of the two buttons that Connect and Disconnect rebind.
  THandler FConnectAction = &TMainForm::ConnectButtonClick;
  THandler FPacketAction = nullptr;
  TPacketTool FTool;
  formats::TPacketRandom FRandom;
  // Distances to the panel's right edge kept on resizing, as laid out.
  int FBufEditRightMargin = 0;
  int FClearButtonRightMargin = 0;
};

}  // namespace zelnor
