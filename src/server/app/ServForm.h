#pragma once

#include <QWidget>
#include <memory>

#include "platform/MainLoop.h"
#include "platform/Socket.h"

class QTimer;
namespace Ui {
class ServForm;
}

namespace zelnor {

class TDioDevice;
class TServUnit;

// The server's one window. Creating it creates and binds the four port
// servers and makes the main loop drive them; destroying it frees them.
// Closing it ends the main loop. A check box shows or hides the status of
// the four ports, rebuilt once a second while shown.
class TServForm final : public QWidget {
  Q_OBJECT

public:
  // mainLoop runs on this thread's Qt event loop and outlives the window;
  // the ports listen on listenAddress (network byte order).
  TServForm(TMainLoop& mainLoop, TDioDevice& device, uint32_t listenAddress = AnyAddress(),
            QWidget* parent = nullptr);
  ~TServForm() override;

  TServUnit& Servers() { return *FServers; }

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void FormCreate();
  void FormDestroy();
  void ViewCheckClick();
  void ViewTimeTimer();

  TMainLoop& FMainLoop;
  TDioDevice& FDevice;
  const uint32_t FListenAddress;
  std::unique_ptr<Ui::ServForm> FUi;
  QTimer* ViewTime;  // owned by the window
  std::unique_ptr<TServUnit> FServers;
};

}  // namespace zelnor
