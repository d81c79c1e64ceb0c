/*
 * Qt version of the test tool's window. The constructor builds the form from its designer layout,
 * records how far the packet box and the Clear Log button sit from the right edge, and wires each
 * button's click to a handler. Connect and Disconnect rebind the connect button and the packet
 * button through BindClick, so one button runs a different handler in each state, and the Read box
 * chosen at connect picks Get Latest or Put Packet. Each handler calls TPacketTool and appends the
 * outcome to the log. An event filter on the panel keeps the right-anchored controls in place when
 * it is resized.
 */
#include "tools/packettest/MainUnit.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <chrono>

#include "ui_MainForm.h"

namespace zelnor {

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), FUi(std::make_unique<Ui::MainForm>()) {
  FUi->setupUi(this);
  // The panel spans the window, whose width is the one laid out until shown.
  const int panelWidth = width();
  // Each margin is the gap between a control's right edge and that width, kept later by
  // FollowPanelWidth; for example, width 585 and a box at x 8 that is 561 wide give a margin of
  // 16.
  FBufEditRightMargin = panelWidth - (FUi->BufEdit->x() + FUi->BufEdit->width());
  FClearButtonRightMargin = panelWidth - (FUi->ClearButton->x() + FUi->ClearButton->width());
  // The panel's resize events now reach eventFilter, which calls FollowPanelWidth.
  FUi->Panel1->installEventFilter(this);

  // The connect button goes through BindClick rather than a plain connect, so that FConnectBinding
  // holds the connection that Connect and Disconnect later replace; the other buttons keep one
  // handler for the window's life.
  BindClick(FUi->ConnectButton, FConnectBinding, &TMainForm::ConnectButtonClick);
  connect(FUi->GetOldButton, &QPushButton::clicked, this, &TMainForm::GetOldButtonClick);
  connect(FUi->RandomButton, &QPushButton::clicked, this, &TMainForm::RandomButtonClick);
  connect(FUi->BufEdit, &QLineEdit::textChanged, this, &TMainForm::BufEditChange);
  connect(FUi->FreqOnButton, &QPushButton::clicked, this, &TMainForm::FreqOnButtonClick);
  connect(FUi->FreqOffButton, &QPushButton::clicked, this, &TMainForm::FreqOffButtonClick);
  connect(FUi->GoButton, &QPushButton::clicked, this, &TMainForm::GoButtonClick);
  connect(FUi->GoClearButton, &QPushButton::clicked, this, &TMainForm::GoClearButtonClick);
  connect(FUi->ClearButton, &QPushButton::clicked, this, &TMainForm::ClearButtonClick);

  // Centers the window in the primary screen's available area; with no screen it stays where Qt
  // places it.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // FormCreate fills the packet box, and setting its text emits textChanged, which sets the size
  // label too.
  FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::LogResult(int32_t result, std::string_view action) {
  Log(ResultLogLine(result, action));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // Only the panel's resize is acted on; every event still goes to the base filter, which decides
  // whether it goes on.
  if (watched == FUi->Panel1 && event->type() == QEvent::Resize) FollowPanelWidth();
  return QWidget::eventFilter(watched, event);
}

void TMainForm::FormCreate() {
  // Seeds from the wall clock's tick count cast to the engine's seed type, so each run draws
  // different packets.
  FRandom.seed(
      static_cast<formats::TPacketRandom::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
  RandomButtonClick();
}

void TMainForm::ConnectButtonClick() {
  const bool isRead = FUi->ReadCheck->isChecked();
  const std::string host = FUi->HostEdit->text().toStdString();
  Log(FTool.Connect(host, isRead));
  // Connect's line is logged either way; while the state is still NotConnected, the buttons stay
  // as they were.
  if (FTool.State() == TPacketTool::TState::NotConnected) return;
  // A read connection gets Get Latest and Get Oldest; a write connection gets only Put Packet, and
  // Get Oldest stays hidden.
  if (isRead) {
    FUi->PacketButton->setText("Get Latest");
    BindClick(FUi->PacketButton, FPacketBinding, &TMainForm::GetPacketButtonClick);
    FUi->PacketButton->show();
    FUi->GetOldButton->show();
  } else {
    FUi->PacketButton->setText("Put Packet");
    BindClick(FUi->PacketButton, FPacketBinding, &TMainForm::PutPacketButtonClick);
    FUi->PacketButton->show();
  }
  FUi->ConnectButton->setText("Disconnect");
  // Rebinding replaces the old connection, so a later click runs Disconnect only and not Connect
  // as well.
  BindClick(FUi->ConnectButton, FConnectBinding, &TMainForm::DisconnectButtonClick);
}

void TMainForm::DisconnectButtonClick() {
  FTool.Disconnect();
  FUi->PacketButton->hide();
  // A null handler leaves the hidden packet button with no click action at all.
  BindClick(FUi->PacketButton, FPacketBinding, nullptr);
  FUi->GetOldButton->hide();
  FUi->ConnectButton->setText("Connect");
  BindClick(FUi->ConnectButton, FConnectBinding, &TMainForm::ConnectButtonClick);
}

void TMainForm::GetPacketButtonClick() {
  LogOrBeep(FTool.GetLatest());
}

void TMainForm::GetOldButtonClick() {
  LogOrBeep(FTool.GetOldest());
}

void TMainForm::PutPacketButtonClick() {
  LogOrBeep(FTool.PutPacket(FUi->BufEdit->text().toStdString()));
}

void TMainForm::RandomButtonClick() {
  FUi->BufEdit->setText(QString::fromStdString(formats::RandomPacketText(FRandom)));
  // Shows the packet from its first bit, as the text is longer than the box.
  FUi->BufEdit->setCursorPosition(0);
}

void TMainForm::BufEditChange() {
  // Runs on every change of the text, including the one made in code by RandomButtonClick.
  FUi->SizeLabel->setText(QString::fromStdString(formats::PacketSizeText(FUi->BufEdit->text().toStdString())));
}

void TMainForm::FreqOnButtonClick() {
  LogResult(FTool.FreqOn(), FreqOnAction);
}

void TMainForm::FreqOffButtonClick() {
  LogResult(FTool.FreqOff(), FreqOffAction);
}

void TMainForm::GoButtonClick() {
  LogResult(FTool.Go(), GoAction);
}

void TMainForm::GoClearButtonClick() {
  LogResult(FTool.GoClear(), GoClearAction);
}

void TMainForm::ClearButtonClick() {
  FUi->LogMemo->clear();
}

void TMainForm::Log(const std::string& line) {
  FUi->LogMemo->appendPlainText(QString::fromStdString(line));
}

void TMainForm::LogOrBeep(const std::optional<std::string>& line) {
  if (line)
    Log(*line);
  else
    QApplication::beep();
}

void TMainForm::BindClick(QPushButton* button, QMetaObject::Connection& binding, THandler handler) {
  disconnect(binding);
  // Disconnecting an empty Connection does nothing, so the first bind and a rebind take the same
  // path.
  binding = handler ? connect(button, &QPushButton::clicked, this, handler) : QMetaObject::Connection();
}

void TMainForm::FollowPanelWidth() {
  const int panelWidth = FUi->Panel1->width();
  QLineEdit* bufEdit = FUi->BufEdit;
  // The box keeps its left edge and stretches with the panel: for a panel 700 wide, a margin of 16
  // and x 8, its width is 676.
  bufEdit->resize(panelWidth - FBufEditRightMargin - bufEdit->x(), bufEdit->height());
  QPushButton* clearButton = FUi->ClearButton;
  // The button keeps its width and slides, so that its right edge stays FClearButtonRightMargin
  // from the panel's edge.
  clearButton->move(panelWidth - FClearButtonRightMargin - clearButton->width(), clearButton->y());
}

}  // namespace zelnor
