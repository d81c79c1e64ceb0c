#pragma once

#include <windows.h>

#include <atomic>
#include <future>
#include <memory>
#include <type_traits>

#include "platform/MainLoop.h"
#include "platform/Thread.h"

namespace zelnor {

class TServUnit;

// The server's window on Windows, made with the system's own controls: the
// "View Status" check box docked at the top and, while it is checked, the
// status of the four ports below it, rebuilt once a second. The window runs
// its message loop on a thread of its own, so that the main thread keeps the
// plain main loop of a headless run; each rebuild is handed to the main
// thread, where everything that touches the port servers runs. Closing the
// window ends the main loop.
class TServForm final : public TThread {
public:
  // mainLoop and servers outlive the window.
  TServForm(TMainLoop& mainLoop, TServUnit& servers);
  // Closes the window if it is still open.
  ~TServForm() override;

  // Main thread: opens the window; false when it could not be made.
  bool Show();
  // Main thread, once the main loop has ended: closes the window if it is
  // still open and returns when its thread has ended, serving the main
  // loop's hand-offs meanwhile (a rebuild may be waiting for one).
  void Close();

protected:
  void Execute() override;

private:
  // A font the window's thread made, freed however that thread ends.
  struct TFontDeleter {
    void operator()(HFONT font) const { ::DeleteObject(font); }
  };
  using TOwnedFont = std::unique_ptr<std::remove_pointer_t<HFONT>, TFontDeleter>;

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // window is the handle the procedure received, which is also valid before
  // FWindow is set and after it is cleared.
  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The window and its controls, in font; the font must outlive them.
  bool FormCreate(HFONT font);
  void Layout(HWND window);
  void ViewCheckClick(HWND window);
  void ViewTimeTimer();

  TMainLoop& FMainLoop;
  TServUnit& FServers;
  std::promise<bool> FCreated;
  std::atomic<HWND> FWindow{nullptr};
  // The window's thread only.
  HWND FViewCheck = nullptr;
  HWND FViewList = nullptr;
};

}  // namespace zelnor
