#include "server/app/ServForm.h"

#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <exception>

#include "server/app/ServUnit.h"
#include "ui_ServForm.h"

namespace zelnor {

namespace {

constexpr int ViewTimeIntervalMs = 1000;

}  // namespace

TServForm::TServForm(TMainLoop& mainLoop, TDioDevice& device, uint32_t listenAddress, QWidget* parent)
    : QWidget(parent),
      FMainLoop(mainLoop),
      FDevice(device),
      FListenAddress(listenAddress),
      FUi(std::make_unique<Ui::ServForm>()),
      ViewTime(new QTimer(this)) {
  FUi->setupUi(this);
  ViewTime->setObjectName("ViewTime");
  ViewTime->setInterval(ViewTimeIntervalMs);
  connect(ViewTime, &QTimer::timeout, this, &TServForm::ViewTimeTimer);
  connect(FUi->ViewCheck, &QCheckBox::clicked, this, &TServForm::ViewCheckClick);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  FormCreate();
}

TServForm::~TServForm() {
  FormDestroy();
}

void TServForm::closeEvent(QCloseEvent* event) {
  FMainLoop.Quit();
  event->accept();
}

void TServForm::FormCreate() {
  // The layout docks the check box to the top and lets the list fill the rest.
  // The unit binds the servers, then installs its idle step and their
  // wake-ups.
  FServers = std::make_unique<TServUnit>(FMainLoop, FDevice, FListenAddress);
}

void TServForm::FormDestroy() {
  ViewTime->stop();
  FServers.reset();
}

void TServForm::ViewCheckClick() {
  if (FUi->ViewCheck->isChecked()) {
    ViewTime->start();
    FUi->ViewList->clear();
    FUi->ViewList->show();
    ViewTimeTimer();
  } else {
    ViewTime->stop();
    FUi->ViewList->hide();
  }
}

void TServForm::ViewTimeTimer() {
  FUi->ViewList->clear();
  try {
    for (const std::string& line : FServers->RebuildStatus()) FUi->ViewList->addItem(QString::fromStdString(line));
  } catch (const std::exception& error) {
    // The view goes on: the next tick rebuilds the list from the start.
    qWarning("ZelnorServer: status view: %s", error.what());
  }
}

}  // namespace zelnor
