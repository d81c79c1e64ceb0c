// Drives another program's window from outside, as a user would, through the
// controls' own messages: finds a top-level window by its caption and a
// control in it, clicks (BM_CLICK), types (WM_SETTEXT) and reads back
// (WM_GETTEXT, LB_GETTEXT). Each call does one step and ends; what it reads
// goes to standard output, one item per line.
//
// Usage: ui-driver wait CAPTION SECONDS       a window with that caption is shown
//        ui-driver gone CAPTION SECONDS       no such window is left
//        ui-driver click CAPTION CONTROL
//        ui-driver settext CAPTION CONTROL TEXT
//        ui-driver text CAPTION CONTROL       the control's text
//        ui-driver items CAPTION CONTROL      a list box's items
//        ui-driver visible CAPTION CONTROL    "visible" or "hidden"
//        ui-driver rect CAPTION CONTROL       left top width height in the window's client area
//        ui-driver grow CAPTION DX DY         the window's size changed by DX, DY
//        ui-driver close CAPTION              as the window's close box does
// CONTROL is CLASS:CAPTION (a button by its caption: "Button:Connect") or
// CLASS#N (the N-th control of that class, from 0, in the window's order of
// creation: "Edit#1"). Exit status 0, or 1 with the reason on standard error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// How long one message to the driven window may take, a connection's
// attempt included.
constexpr UINT SendTimeoutMs = 30000;
constexpr DWORD PollMs = 100;

std::wstring Widen(const char* text) {
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

[[noreturn]] void Fail(const std::string& reason) {
  std::fprintf(stderr, "ui-driver: %s\n", reason.c_str());
  std::exit(1);
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, SendTimeoutMs, &result))
    Fail("the window did not answer message " + std::to_string(message));
  return static_cast<LRESULT>(result);
}

HWND FindShown(const std::wstring& caption) {
  HWND window = ::FindWindowW(nullptr, caption.c_str());
  return window && ::IsWindowVisible(window) ? window : nullptr;
}

HWND WaitForWindow(const std::wstring& caption, double seconds) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    if (HWND window = FindShown(caption)) return window;
    if (::GetTickCount64() >= deadline) return nullptr;
    ::Sleep(PollMs);
  }
}

HWND WindowOf(const char* caption) {
  HWND window = FindShown(Widen(caption));
  if (!window) Fail(std::string("no window \"") + caption + "\"");
  return window;
}

BOOL CALLBACK CollectControl(HWND child, LPARAM found) {
  reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
  return TRUE;
}

std::vector<HWND> Controls(HWND window) {
  std::vector<HWND> controls;
  ::EnumChildWindows(window, CollectControl, reinterpret_cast<LPARAM>(&controls));
  return controls;
}

std::wstring ClassOf(HWND control) {
  wchar_t name[256];
  const int length = ::GetClassNameW(control, name, 256);
  return std::wstring(name, static_cast<size_t>(length > 0 ? length : 0));
}

std::wstring TextOf(HWND control) {
  const auto length = static_cast<size_t>(Send(control, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  const auto copied = static_cast<size_t>(Send(control, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data())));
  text.resize(copied);
  return text;
}

HWND ControlOf(HWND window, const std::string& locator) {
  const size_t colon = locator.find(':');
  const size_t hash = locator.find('#');
  const bool byCaption = colon != std::string::npos && (hash == std::string::npos || colon < hash);
  const size_t split = byCaption ? colon : hash;
  if (split == std::string::npos) Fail("a control is CLASS:CAPTION or CLASS#N, not \"" + locator + "\"");
  const std::wstring className = Widen(locator.substr(0, split).c_str());
  const std::string rest = locator.substr(split + 1);
  int wanted = byCaption ? 0 : std::atoi(rest.c_str());
  for (HWND control : Controls(window)) {
    if (::lstrcmpiW(ClassOf(control).c_str(), className.c_str()) != 0) continue;
    if (byCaption ? TextOf(control) == Widen(rest.c_str()) : wanted-- == 0) return control;
  }
  Fail("no control " + locator);
}

int Wait(const char* caption, const char* seconds) {
  if (!WaitForWindow(Widen(caption), std::atof(seconds)))
    Fail(std::string("no window \"") + caption + "\" within " + seconds + " s");
  return 0;
}

int Gone(const char* caption, const char* seconds) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::atof(seconds) * 1000);
  while (::FindWindowW(nullptr, Widen(caption).c_str())) {
    if (::GetTickCount64() >= deadline) Fail(std::string("the window \"") + caption + "\" is still there");
    ::Sleep(PollMs);
  }
  return 0;
}

int Items(HWND list) {
  const auto count = static_cast<int>(Send(list, LB_GETCOUNT, 0, 0));
  for (int index = 0; index < count; ++index) {
    const auto length = static_cast<size_t>(Send(list, LB_GETTEXTLEN, index, 0));
    std::wstring item(length + 1, L'\0');
    Send(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(item.data()));
    item.resize(length);
    std::printf("%s\n", Narrow(item).c_str());
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: ui-driver wait|gone CAPTION SECONDS | click|text|items|visible|rect CAPTION CONTROL |\n"
               "       settext CAPTION CONTROL TEXT | grow CAPTION DX DY | close CAPTION\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "wait" && argc == 4) return Wait(argv[2], argv[3]);
  if (command == "gone" && argc == 4) return Gone(argv[2], argv[3]);
  if (command == "grow" && argc == 5) {
    HWND window = WindowOf(argv[2]);
    RECT rect;
    ::GetWindowRect(window, &rect);
    if (!::SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left + std::atoi(argv[3]),
                        rect.bottom - rect.top + std::atoi(argv[4]), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
      Fail("the window could not be resized");
    return 0;
  }
  if (command == "close" && argc == 3) {
    ::PostMessageW(WindowOf(argv[2]), WM_CLOSE, 0, 0);
    return 0;
  }
  if (argc < 4) return Usage();
  HWND control = ControlOf(WindowOf(argv[2]), argv[3]);
  if (command == "click" && argc == 4) {
    Send(control, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == "settext" && argc == 5) {
    const std::wstring text = Widen(argv[4]);
    Send(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return 0;
  }
  if (command == "text" && argc == 4) {
    std::printf("%s\n", Narrow(TextOf(control)).c_str());
    return 0;
  }
  if (command == "items" && argc == 4) return Items(control);
  if (command == "rect" && argc == 4) {
    RECT rect;
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(HWND_DESKTOP, WindowOf(argv[2]), reinterpret_cast<POINT*>(&rect), 2);
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    return 0;
  }
  if (command == "visible" && argc == 4) {
    std::printf("%s\n", ::IsWindowVisible(control) ? "visible" : "hidden");
    return 0;
  }
  return Usage();
}
