/*
 * Shows the server's status in a native Win32 window that lives on its own thread. Show calls
 * Start and blocks on the FCreated future until Execute has built the window with FormCreate or
 * failed; Execute then pumps that thread's messages. After creation the class procedure is
 * replaced by WindowProcedure, which finds the form through GWLP_USERDATA and passes every message
 * to Handle. While the check box is checked, a one-second timer on the window's thread has
 * RebuildStatus run on the main thread and copies its lines into the list box. WM_CLOSE quits the
 * main loop and destroys the window; WM_DESTROY clears FWindow and posts the quit that ends
 * Execute's loop.
 */
#include "server/app/ServForm_win32.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "server/app/EventLog.h"
#include "server/app/ServUnit.h"

namespace zelnor {

namespace {

constexpr wchar_t WindowClass[] = L"ZelnorServForm";
constexpr wchar_t Caption[] = L"Zelnor Server";
constexpr int FormWidth = 324;
constexpr int FormHeight = 476;
// Height of the check box strip; the list box starts at this y.
constexpr int ViewCheckHeight = 25;
constexpr int ViewListItemHeight = 13;
constexpr UINT ViewTimeIntervalMs = 1000;
// Handle reacts only to WM_TIMER with this id. The same id is killed on uncheck and on WM_DESTROY.
constexpr UINT_PTR ViewTimeId = 1;
constexpr int ViewCheckId = 101;
constexpr int ViewListId = 102;

// The status lines are ASCII.
std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// The font the system gives message boxes, as the controls of a dialog use.
HFONT MessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // On failure no font is made. MakeControl then skips WM_SETFONT and the empty TOwnedFont frees
  // nothing, so the controls keep their default font.
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  return ::CreateFontIndirectW(&metrics.lfMessageFont);
}

bool RegisterFormClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  // Messages sent during CreateWindowExW get default handling. FormCreate swaps in WindowProcedure
  // only after the form pointer is stored.
  windowClass.lpfnWndProc = ::DefWindowProcW;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = WindowClass;
  // A class left registered by an earlier form counts as success, so a second Show in the same
  // process can still create its window.
  return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND MakeControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int id, HFONT font) {
  HWND control = ::CreateWindowExW(0, className, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   ::GetModuleHandleW(nullptr), nullptr);
  if (control && font) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

}  // namespace

TServForm::TServForm(TMainLoop& mainLoop, TServUnit& servers) : FMainLoop(mainLoop), FServers(servers) {}

TServForm::~TServForm() {
  Close();
}

// The future is taken before the thread starts, since Execute may set the promise at once. When
// creation failed, Execute has already returned, so WaitForThread only joins a thread that is
// ending.
bool TServForm::Show() {
  std::future<bool> created = FCreated.get_future();
  if (!Start()) return false;
  if (created.get()) return true;
  FMainLoop.WaitForThread(*this);
  return false;
}

// FWindow is null when the window was never made or is already destroyed; then only the join
// remains. Posting does not wait for the window's thread to handle the close; WaitForThread does
// the waiting.
void TServForm::Close() {
  if (HWND window = FWindow.load()) ::PostMessageW(window, WM_CLOSE, 0, 0);
  FMainLoop.WaitForThread(*this);
}

void TServForm::Execute() {
  // Declared first, so that it goes after the window and its controls.
  const TOwnedFont font(MessageFont());
  if (!FormCreate(font.get())) {
    FCreated.set_value(false);
    return;
  }
  FCreated.set_value(true);
  MSG message;
  // GetMessageW returns 0 for the WM_QUIT that WM_DESTROY posts and -1 on error. Both end the
  // loop, and with it the thread.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

bool TServForm::FormCreate(HFONT font) {
  if (!RegisterFormClass()) return false;
  // The size is the inside's, as on Linux; the frame comes around it.
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT frame{0, 0, FormWidth, FormHeight};
  ::AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Preset to the window's own size, so that if the work area cannot be read, the centring below
  // yields 0, 0.
  RECT workArea{0, 0, width, height};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
  // Centred in the work area: for a 1920-pixel-wide work area starting at 0 and a 340-pixel frame,
  // left is (1920 - 340) / 2 = 790.
  const int left = workArea.left + (workArea.right - workArea.left - width) / 2;
  const int top = workArea.top + (workArea.bottom - workArea.top - height) / 2;
  HWND window = ::CreateWindowExW(0, WindowClass, Caption, style, left, top, width, height, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return false;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TServForm::WindowProcedure));
  FViewCheck = MakeControl(window, L"BUTTON", L"View Status", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                           ViewCheckId, font);
  // Created without WS_VISIBLE, so the list shows only while the check box is checked.
  FViewList = MakeControl(window, L"LISTBOX", L"", WS_VSCROLL | WS_BORDER | LBS_NOINTEGRALHEIGHT | LBS_NOSEL,
                          ViewListId, font);
  // DestroyWindow now runs through Handle's WM_DESTROY, which kills the timer and posts a quit;
  // Execute returns before any loop reads it.
  if (!FViewCheck || !FViewList) {
    ::DestroyWindow(window);
    return false;
  }
  ::SendMessageW(FViewList, LB_SETITEMHEIGHT, 0, ViewListItemHeight);
  // Published only once both controls exist, so Close never posts to a half-built window.
  FWindow.store(window);
  Layout(window);
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::UpdateWindow(window);
  return true;
}

LRESULT CALLBACK TServForm::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<TServForm*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form) return ::DefWindowProcW(window, message, wParam, lParam);
  return form->Handle(window, message, wParam, lParam);
}

LRESULT TServForm::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      Layout(window);
      return 0;
    case WM_COMMAND:
      // An auto check box has already toggled its state when BN_CLICKED arrives, so ViewCheckClick
      // reads the new state.
      if (LOWORD(wParam) == ViewCheckId && HIWORD(wParam) == BN_CLICKED) ViewCheckClick(window);
      return 0;
    case WM_TIMER:
      if (wParam == ViewTimeId) ViewTimeTimer();
      return 0;
    case WM_CLOSE:
      // Ends the main loop, whose owner then calls Close. The window is destroyed here rather than
      // by DefWindowProcW.
      FMainLoop.Quit();
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::KillTimer(window, ViewTimeId);
      // Cleared so that a later Close finds no handle to post to.
      FWindow.store(nullptr);
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// The check box keeps its own height across the top; the list fills the rest.
void TServForm::Layout(HWND window) {
  // The client origin is 0, 0, so right and bottom are the width and height. A 324 by 476 client
  // gives a 324 by 25 check box and a 324 by 451 list at y 25; max keeps the list height at 0 when
  // the client is shorter than 25.
  RECT client;
  ::GetClientRect(window, &client);
  ::MoveWindow(FViewCheck, 0, 0, client.right, ViewCheckHeight, TRUE);
  ::MoveWindow(FViewList, 0, ViewCheckHeight, client.right, std::max<int>(0, client.bottom - ViewCheckHeight), TRUE);
}

void TServForm::ViewCheckClick(HWND window) {
  // Checking clears stale lines from an earlier view and fills the list at once instead of waiting
  // for the first tick. Unchecking stops the timer and hides the list, leaving its lines until the
  // next check.
  if (::SendMessageW(FViewCheck, BM_GETCHECK, 0, 0) == BST_CHECKED) {
    ::SetTimer(window, ViewTimeId, ViewTimeIntervalMs, nullptr);
    ::SendMessageW(FViewList, LB_RESETCONTENT, 0, 0);
    ::ShowWindow(FViewList, SW_SHOW);
    ViewTimeTimer();
  } else {
    ::KillTimer(window, ViewTimeId);
    ::ShowWindow(FViewList, SW_HIDE);
  }
}

void TServForm::ViewTimeTimer() {
  // Filled on the main thread, where the port servers are touched, then read here. When
  // RebuildStatus throws, it stays empty and the list shows nothing for this tick.
  std::vector<std::string> lines;
  FMainLoop.RunOnMainThread([&] {
    try {
      lines = FServers.RebuildStatus();
    } catch (const std::exception& error) {
      // The view goes on: the next tick rebuilds the list from the start.
      LogEvent(std::string("status view: ") + error.what());
    }
  });
  ::SendMessageW(FViewList, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(FViewList, LB_RESETCONTENT, 0, 0);
  // Redraw is off while the list is reset and refilled, and one invalidation then repaints it, so
  // a tick does not flash an empty list. Each widened temporary lives until LB_ADDSTRING, which
  // copies the text, has returned.
  for (const std::string& line : lines)
    ::SendMessageW(FViewList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(line).c_str()));
  ::SendMessageW(FViewList, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(FViewList, nullptr, TRUE);
}

}  // namespace zelnor
