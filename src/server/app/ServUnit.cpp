#include "server/app/ServUnit.h"

#include "server/app/StatusView.h"
#include "server/ports/ReadPortServer.h"
#include "server/ports/WritePortServer.h"

TServUnit::TServUnit(TMainLoop& mainLoop, TDioDevice& device, uint32_t listenAddress) : FMainLoop(mainLoop) {
  for (size_t index = 0; index < ServerCount; ++index) {
    const TPortLayout& layout = PortLayout[index];
    if (layout.IsInput)
      FServers[index] = std::make_unique<TReadPortServer>(mainLoop, device);
    else
      FServers[index] = std::make_unique<TWritePortServer>(mainLoop, device);
    FServers[index]->SetWakeUp([this] { WakeUp(); });
    FServers[index]->Socket().SetAddress(listenAddress);
    FServers[index]->BindDevice(layout.Tag, layout.IsInput);
  }
  FMainLoop.SetIdleHandler([this](bool& Done) { AppIdle(Done); });
}

TServUnit::~TServUnit() {
  FMainLoop.SetIdleHandler({});
  for (auto& server : FServers) server.reset();
}

void TServUnit::AppIdle(bool& Done) {
  if (DisconnectPending) {
    DisconnectPending = false;
    for (auto& server : FServers) server->CheckListener();
  }
  for (auto& server : FServers) {
    server->ProcessRequests();
    if (server->Pending()) Done = false;
  }
}

void TServUnit::WakeUp() {
  FMainLoop.WakeUp();
}

std::vector<std::string> TServUnit::RebuildStatus() {
  std::array<TPortServer*, ServerCount> servers;
  for (size_t index = 0; index < ServerCount; ++index) servers[index] = FServers[index].get();
  return RebuildStatusLines(servers);
}
