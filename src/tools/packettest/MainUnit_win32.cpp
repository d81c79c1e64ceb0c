/*
 * Win32 version of the same window, built from the system's own controls. Show registers a class
 * for the form and one for the panel, then creates the form centered in the work area with this
 * object as its create parameter. Then it makes the panel's controls from the PanelControls table
 * and the log below them. WindowProcedure finds the object again through GWLP_USERDATA and passes
 * messages to Handle, which lays out on WM_SIZE and routes WM_COMMAND to Command. The panel
 * forwards its controls' notifications to the form, and Command maps control ids to handlers, two
 * of them through FConnectAction and FPacketAction, which Connect and Disconnect rebind.
 */
#include "tools/packettest/MainUnit_win32.h"

#include <array>
#include <chrono>

namespace zelnor {

namespace {

// Class names for RegisterWindowClass; a class that is already registered counts as success there.
constexpr wchar_t FormClass[] = L"ZelnorPacketTestForm";
constexpr wchar_t PanelClass[] = L"ZelnorPacketTestPanel";
constexpr wchar_t Caption[] = L"MainForm";
// The form's client area: the panel takes its top PanelHeight pixels and the log the remaining
// 144.
constexpr int FormClientWidth = 585;
constexpr int FormClientHeight = 265;
constexpr int PanelHeight = 121;
constexpr wchar_t DefaultHost[] = L"127.0.0.1";

// Control identifiers, the WM_COMMAND senders.
enum : int {
  // Ids count up from 100 in this order; Command and GetDlgItem find controls by them, so each
  // must differ from the others.
  HostEditId = 100,
  ReadCheckId,
  ConnectButtonId,
  FreqOnButtonId,
  FreqOffButtonId,
  GoButtonId,
  GoClearButtonId,
  BufEditId,
  RandomButtonId,
  SizeLabelId,
  PacketButtonId,
  GetOldButtonId,
  ClearButtonId,
  LogMemoId,
};

// One control of the panel as laid out: left, top, width, height.
struct TControlLayout {
  int Id;
  const wchar_t* ClassName;
  const wchar_t* Text;
  // MakeControl ORs WS_CHILD into Style; ExStyle goes to CreateWindowExW as given.
  DWORD Style;
  DWORD ExStyle;
  int Left, Top, Width, Height;
};

// Style bases without WS_VISIBLE, which each row of the table adds or leaves out.
constexpr DWORD Button = WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD Edit = WS_TABSTOP | ES_AUTOHSCROLL;

// Hidden controls lack WS_VISIBLE; the rest get it.
constexpr std::array<TControlLayout, 13> PanelControls = {{
    {HostEditId, L"EDIT", DefaultHost, WS_VISIBLE | Edit, WS_EX_CLIENTEDGE, 8, 8, 121, 21},
    {ReadCheckId, L"BUTTON", L"Read", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 8, 28, 121, 17},
    {ConnectButtonId, L"BUTTON", L"Connect", WS_VISIBLE | Button, 0, 136, 8, 81, 49},
    {FreqOnButtonId, L"BUTTON", L"Freq On", WS_VISIBLE | Button, 0, 224, 8, 81, 49},
    {FreqOffButtonId, L"BUTTON", L"Freq Off", WS_VISIBLE | Button, 0, 312, 8, 81, 49},
    {GoButtonId, L"BUTTON", L"Go", WS_VISIBLE | Button, 0, 400, 8, 81, 49},
    {GoClearButtonId, L"BUTTON", L"Go Clear", WS_VISIBLE | Button, 0, 488, 8, 81, 49},
    {BufEditId, L"EDIT", L"", WS_VISIBLE | Edit, WS_EX_CLIENTEDGE, 8, 64, 561, 21},
    {RandomButtonId, L"BUTTON", L"Rand Packet", WS_VISIBLE | Button, 0, 8, 88, 81, 25},
    {SizeLabelId, L"STATIC", L"", WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, 0, 88, 88, 81, 25},
    {PacketButtonId, L"BUTTON", L"", Button, 0, 168, 88, 81, 25},
    {GetOldButtonId, L"BUTTON", L"Get Oldest", Button, 0, 256, 88, 75, 25},
    {ClearButtonId, L"BUTTON", L"Clear Log", WS_VISIBLE | Button, 0, 488, 88, 81, 25},
}};

// The two controls that follow the panel's right edge, by their place above.
constexpr size_t BufEditIndex = 7;
constexpr size_t ClearButtonIndex = 12;
// Ties both indexes to their ids, so a reordered table fails to compile instead of moving the
// wrong controls.
static_assert(PanelControls[BufEditIndex].Id == BufEditId && PanelControls[ClearButtonIndex].Id == ClearButtonId);

// Texts of the log and the packet are ASCII, what is typed may be any.
std::wstring Widen(const std::string& text) {
  // Each char becomes one wide char of the same value, which keeps ASCII text as it is.
  return std::wstring(text.begin(), text.end());
}

std::string TextOf(HWND control) {
  const int length = ::GetWindowTextLengthA(control);
  // Room for the terminator GetWindowTextA writes; the string is then cut to the count it returns,
  // e.g. length 5 gives a 6-byte buffer resized to 5.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  text.resize(static_cast<size_t>(::GetWindowTextA(control, text.data(), length + 1)));
  return text;
}

void SetText(HWND control, const std::string& text) {
  ::SetWindowTextW(control, Widen(text).c_str());
}

// The panel is a plain surface: what its controls report goes to the window.
LRESULT CALLBACK PanelProcedure(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_COMMAND and the two color messages go up to the form, so Handle sees the panel's control
  // ids as if they were its own children; the color messages end in its DefWindowProcW.
  if (message == WM_COMMAND || message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN)
    return ::SendMessageW(::GetParent(panel), message, wParam, lParam);
  return ::DefWindowProcW(panel, message, wParam, lParam);
}

bool RegisterWindowClass(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // COLOR_BTNFACE + 1 is the system-color form the class brush takes, giving the dialog face
  // color.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = name;
  // A class still registered in this process, as by an earlier Show, is not a failure.
  return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The font the system gives message boxes, as the controls of a dialog use.
HFONT MessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // On failure no font is made, and MakeControl then skips WM_SETFONT, leaving the controls on
  // their default font.
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  // The form holds this font and deletes it in its destructor.
  return ::CreateFontIndirectW(&metrics.lfMessageFont);
}

HWND MakeControl(HWND parent, const TControlLayout& layout, HFONT font) {
  // The id goes in as the menu handle, which is how a child window carries its control id.
  HWND control = ::CreateWindowExW(layout.ExStyle, layout.ClassName, layout.Text, WS_CHILD | layout.Style,
                                   layout.Left, layout.Top, layout.Width, layout.Height, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.Id)),
                                   ::GetModuleHandleW(nullptr), nullptr);
  // FALSE asks for no redraw; the form is not yet shown when the controls are made.
  if (control && font) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

int RightOf(const TControlLayout& layout) {
  return layout.Left + layout.Width;
}

}  // namespace

TMainForm::~TMainForm() {
  // Deletes the font MakeControls made; it is null when none was made.
  if (FFont) ::DeleteObject(FFont);
}

bool TMainForm::Show(int showCommand) {
  // Both classes must register before anything is created; otherwise Show returns false with no
  // window made.
  if (!RegisterWindowClass(FormClass, &TMainForm::WindowProcedure) || !RegisterWindowClass(PanelClass, PanelProcedure))
    return false;
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  // AdjustWindowRectEx grows the client size by this style's frame and caption, so the client area
  // comes out 585 by 265.
  RECT frame{0, 0, FormClientWidth, FormClientHeight};
  ::AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // If the work area cannot be read, it stays the window's own size, which places the window at
  // 0,0.
  RECT workArea{0, 0, width, height};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
  FWindow = ::CreateWindowExW(0, FormClass, Caption, style, workArea.left + (workArea.right - workArea.left - width) / 2,
                              workArea.top + (workArea.bottom - workArea.top - height) / 2, width, height, nullptr,
                              nullptr, ::GetModuleHandleW(nullptr), this);
  if (!FWindow) return false;
  if (!MakeControls()) return false;
  // FormCreate needs the controls, since it fills BufEdit and through it the size label; Layout
  // then fits everything to the real client size.
  FormCreate();
  Layout();
  ::ShowWindow(FWindow, showCommand);
  ::UpdateWindow(FWindow);
  return true;
}

int TMainForm::Run() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // IsDialogMessageW moves focus between WS_TABSTOP controls on Tab; a message it takes is not
    // dispatched again.
    if (::IsDialogMessageW(FWindow, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // Returns 0 whether GetMessageW ended on WM_QUIT or on an error (-1).
  return 0;
}

void TMainForm::LogResult(int32_t result, std::string_view action) {
  Log(ResultLogLine(result, action));
}

LRESULT CALLBACK TMainForm::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE comes before the other creation messages, so the object pointer is stored before
  // any of them is handled.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<TMainForm*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before CreateWindowExW returns, while FWindow is still null, such as
  // WM_CREATE, get default handling, so Handle never lays out controls that do not exist yet.
  if (!form || !form->FWindow) return ::DefWindowProcW(window, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

LRESULT TMainForm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      Layout();
      return 0;
    case WM_COMMAND:
      // LOWORD carries the control id and HIWORD the notification code.
      Command(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(FWindow, message, wParam, lParam);
  }
}

bool TMainForm::MakeControls() {
  FFont = MessageFont();
  // Made at the initial client width; Layout resizes it to the real one.
  Panel1 = ::CreateWindowExW(0, PanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
                             FormClientWidth, PanelHeight, FWindow, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!Panel1) return false;
  // made only checks that each creation succeeded; the handles are fetched again by id below.
  std::array<HWND, PanelControls.size()> made{};
  for (size_t index = 0; index < PanelControls.size(); ++index) {
    made[index] = MakeControl(Panel1, PanelControls[index], FFont);
    if (!made[index]) return false;
  }
  // GetDlgItem finds each control by the id MakeControl passed as its menu handle.
  auto control = [&](int id) { return ::GetDlgItem(Panel1, id); };
  HostEdit = control(HostEditId);
  ReadCheck = control(ReadCheckId);
  ConnectButton = control(ConnectButtonId);
  BufEdit = control(BufEditId);
  SizeLabel = control(SizeLabelId);
  PacketButton = control(PacketButtonId);
  GetOldButton = control(GetOldButtonId);
  ClearButton = control(ClearButtonId);
  // The log is a child of the form rather than the panel and fills the client area below the
  // panel.
  LogMemo = MakeControl(FWindow,
                        {LogMemoId, L"EDIT", L"", WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                         WS_EX_CLIENTEDGE, 0, PanelHeight, FormClientWidth, FormClientHeight - PanelHeight},
                        FFont);
  if (!LogMemo) return false;
  // The packet box takes a whole packet and more.
  ::SendMessageW(BufEdit, EM_SETLIMITTEXT, 0, 0);
  // Margins come from the table: 585 - (8 + 561) = 16 for the box and 585 - (488 + 81) = 16 for
  // Clear Log.
  FBufEditRightMargin = FormClientWidth - RightOf(PanelControls[BufEditIndex]);
  FClearButtonRightMargin = FormClientWidth - RightOf(PanelControls[ClearButtonIndex]);
  return true;
}

void TMainForm::Command(int id, int code) {
  // The packet box sends EN_CHANGE on every edit, also when its text is set in code; its other
  // notifications are ignored.
  if (id == BufEditId) {
    if (code == EN_CHANGE) BufEditChange();
    return;
  }
  // Only clicks run handlers; the Read box's clicks find none and just toggle it.
  if (code != BN_CLICKED) return;
  THandler handler = nullptr;
  switch (id) {
    case ConnectButtonId:
      // The connect and packet buttons run whatever Connect and Disconnect last stored;
      // FPacketAction is null until connected, so a click then does nothing.
      handler = FConnectAction;
      break;
    case PacketButtonId:
      handler = FPacketAction;
      break;
    case GetOldButtonId:
      handler = &TMainForm::GetOldButtonClick;
      break;
    case RandomButtonId:
      handler = &TMainForm::RandomButtonClick;
      break;
    case FreqOnButtonId:
      handler = &TMainForm::FreqOnButtonClick;
      break;
    case FreqOffButtonId:
      handler = &TMainForm::FreqOffButtonClick;
      break;
    case GoButtonId:
      handler = &TMainForm::GoButtonClick;
      break;
    case GoClearButtonId:
      handler = &TMainForm::GoClearButtonClick;
      break;
    case ClearButtonId:
      handler = &TMainForm::ClearButtonClick;
      break;
    default:
      break;
  }
  if (handler) (this->*handler)();
}

void TMainForm::FormCreate() {
  FRandom.seed(
      static_cast<formats::TPacketRandom::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
  RandomButtonClick();
}

void TMainForm::ConnectButtonClick() {
  // The Read box's state at the moment of the click picks a read or a write connection.
  const bool isRead = ::SendMessageW(ReadCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
  Log(FTool.Connect(TextOf(HostEdit), isRead));
  // The line is logged either way; while the state is NotConnected, the buttons are left as they
  // were.
  if (FTool.State() == TPacketTool::TState::NotConnected) return;
  if (isRead) {
    ::SetWindowTextW(PacketButton, L"Get Latest");
    // Read shows Get Latest and Get Oldest; write shows only Put Packet.
    FPacketAction = &TMainForm::GetPacketButtonClick;
    ::ShowWindow(PacketButton, SW_SHOW);
    ::ShowWindow(GetOldButton, SW_SHOW);
  } else {
    ::SetWindowTextW(PacketButton, L"Put Packet");
    FPacketAction = &TMainForm::PutPacketButtonClick;
    ::ShowWindow(PacketButton, SW_SHOW);
  }
  ::SetWindowTextW(ConnectButton, L"Disconnect");
  // From here on, the connect button runs Disconnect.
  FConnectAction = &TMainForm::DisconnectButtonClick;
}

void TMainForm::DisconnectButtonClick() {
  FTool.Disconnect();
  ::ShowWindow(PacketButton, SW_HIDE);
  // Cleared so that Command ignores the hidden packet button.
  FPacketAction = nullptr;
  ::ShowWindow(GetOldButton, SW_HIDE);
  ::SetWindowTextW(ConnectButton, L"Connect");
  FConnectAction = &TMainForm::ConnectButtonClick;
}

void TMainForm::GetPacketButtonClick() {
  LogOrBeep(FTool.GetLatest());
}

void TMainForm::GetOldButtonClick() {
  LogOrBeep(FTool.GetOldest());
}

void TMainForm::PutPacketButtonClick() {
  LogOrBeep(FTool.PutPacket(TextOf(BufEdit)));
}

void TMainForm::RandomButtonClick() {
  // Setting the text reports the change, which fills the size label; the box
  // shows the packet from its first bit.
  SetText(BufEdit, formats::RandomPacketText(FRandom));
  ::SendMessageW(BufEdit, EM_SETSEL, 0, 0);
}

void TMainForm::BufEditChange() {
  // Runs on every EN_CHANGE, so the label follows the box as it is typed into.
  SetText(SizeLabel, formats::PacketSizeText(TextOf(BufEdit)));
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

// After this, the next Log line goes in without a leading break, since Log looks at the length.
void TMainForm::ClearButtonClick() {
  ::SetWindowTextW(LogMemo, L"");
}

void TMainForm::Log(const std::string& line) {
  const int end = ::GetWindowTextLengthW(LogMemo);
  // A break goes before each line but the first; replacing the empty selection at the end appends
  // without rewriting the whole text.
  const std::string text = end > 0 ? "\r\n" + line : line;
  ::SendMessageW(LogMemo, EM_SETSEL, end, end);
  ::SendMessageW(LogMemo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

void TMainForm::LogOrBeep(const std::optional<std::string>& line) {
  if (line)
    Log(*line);
  else
    ::MessageBeep(MB_OK);
}

// The log gets what is below the panel, clamped to 0 height when the client area is shorter than
// the panel.
void TMainForm::Layout() {
  RECT client;
  ::GetClientRect(FWindow, &client);
  // client.right is the client width, since GetClientRect's left and top are 0.
  const int panelWidth = client.right;
  ::MoveWindow(Panel1, 0, 0, panelWidth, PanelHeight, TRUE);
  // The box keeps its left and height from the table and stretches: at width 700, it is 700 - 16 -
  // 8 = 676 wide.
  const TControlLayout& bufEdit = PanelControls[BufEditIndex];
  ::MoveWindow(BufEdit, bufEdit.Left, bufEdit.Top, panelWidth - FBufEditRightMargin - bufEdit.Left, bufEdit.Height,
               TRUE);
  // Clear Log keeps its size and slides with the edge: at width 700, its left is 700 - 16 - 81 =
  // 603.
  const TControlLayout& clearButton = PanelControls[ClearButtonIndex];
  ::MoveWindow(ClearButton, panelWidth - FClearButtonRightMargin - clearButton.Width, clearButton.Top,
               clearButton.Width, clearButton.Height, TRUE);
  ::MoveWindow(LogMemo, 0, PanelHeight, panelWidth, std::max<int>(0, client.bottom - PanelHeight), TRUE);
}

}  // namespace zelnor
