// Building the window's controls at their places, its handlers, and the engine's form calls.
#include "frmActualiza.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "engine/ImportCommand.h"
#include "engine/Messages.h"
#include "inspect/SourceInspection.h"
#include "platform/WindowsText.h"
#include "store/Error.h"

namespace uiwin {

using engine::TextBox;

namespace {

// Builds a fixed-size window from the system's controls and answers the engine's form calls from
// what those controls hold. Messages enter at windowProc, which finds the object in the window's
// user data and passes them to handle, and that picks the handler. A drive or folder choice runs
// through setPath, which refills the folder and file lists and empties the table list. A file
// choice or the import button hands this object to the code that does the work. drives_ and
// dirPaths_ run line for line with their lists and must change with them.
constexpr wchar_t kClassName[] = L"frmActualiza";
constexpr wchar_t kApplicationTitle[] = L"Importa Tabelas";

// The values from 100 up stay clear of IDOK and IDCANCEL, which IsDialogMessageW sends for Enter
// and Esc and which handle tests in the same chain.
enum ControlId {
  kDrive1 = 100,
  kDir1,
  kFile1,
  kTabelas,
  kServer,
  kLogin,
  kPassword,
  kCodigo,
  kActualiza,
  kFechar = IDCANCEL  // the window's cancel button: Esc clicks it
};

// Twips per inch: the window's geometry is given in twips, as the Qt window's is.
constexpr float kTwipsPerInch = 1440.0f;

// Rounds to the nearest pixel. At 96 dpi a pixel is 15 twips, so the window's width of 8655 twips
// becomes 577 pixels.
int pixels(float twips, float dpi) {
  return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

// The height is negative so that Windows takes it as the height of the characters without the
// internal leading. A point is 1/72 inch: 8.25 points at 96 dpi give 11 pixels. The caller owns
// the font and must delete it.
HFONT designFont(float points, bool bold, float dpi) {
  return CreateFontW(-static_cast<int>(std::lround(points * dpi / 72)), 0, 0, 0,
                     bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
}

// The extra character is room for the terminator GetWindowTextW writes. Its return value leaves
// the terminator out, so the second resize cuts it off, and an empty control gives an empty
// string.
std::wstring windowText(HWND h) {
  std::wstring s(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
  return s;
}

// An index outside the list makes LB_GETTEXTLEN answer LB_ERR and gives an empty string.
// LB_GETTEXT takes no buffer size, so the buffer must be sized from that length plus the
// terminator first.
std::wstring listText(HWND list, int index) {
  LRESULT n = SendMessageW(list, LB_GETTEXTLEN, index, 0);
  if (n == LB_ERR) return {};
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(n));
  return s;
}

// Names that differ only in case count as equal, so neither is less than the other, as std::sort
// requires.
bool lessNoCase(const std::wstring& a, const std::wstring& b) {
  return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

// Stops at three characters so that a drive's root keeps its separator: "C:\Data\" becomes
// "C:\Data", but "C:\" stays, because "C:" alone means the current folder on that drive.
std::wstring withoutTrailingSeparator(std::wstring p) {
  while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  return p;
}

}  // namespace

// The order matters: the resolution is needed for the fonts and sizes, the fonts for the controls,
// and the window for its children. It is shown only once it is filled and centred.
frmActualiza::frmActualiza(HINSTANCE instance) : instance_(instance) {
  INITCOMMONCONTROLSEX common{sizeof common, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  // A class background given as a system colour must be the colour's index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);

  HDC screen = GetDC(nullptr);
  dpi_ = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSY));
  ReleaseDC(nullptr, screen);
  regular_ = designFont(8.25f, false, dpi_);
  bold_ = designFont(8.25f, true, dpi_);
  buttons_ = designFont(9.75f, true, dpi_);

  // A fixed size: a title, a system menu and a close button, no resizing, no maximising.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // The twips measure the inside of the window. AdjustWindowRectEx adds the caption and borders,
  // so that the controls keep their room whatever the frame's thickness.
  RECT r{0, 0, pixels(8655, dpi_), pixels(6735, dpi_)};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  // The last argument carries this object to windowProc, which sets hwnd_ itself while
  // CreateWindowExW is still running.
  hwnd_ =
      CreateWindowExW(0, kClassName, L"Importação de Tabelas", style, CW_USEDEFAULT, CW_USEDEFAULT,
                      r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, this);
  createControls();
  createTableList();
  centre();  // Form_Load
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  SetFocus(Drive1);
}

// hwnd_ is already null when the user closed the window, so it is not destroyed twice. The fonts
// go last because the controls use them until the window is gone.
frmActualiza::~frmActualiza() {
  if (hwnd_) DestroyWindow(hwnd_);
  for (HFONT f : {regular_, bold_, buttons_}) DeleteObject(f);
}

// Positions are twips from the inner corner of the window, also for controls within a frame, since
// the parent is the window itself. For a child window the menu argument carries the control's id.
HWND frmActualiza::control(const wchar_t* kind, const wchar_t* caption, DWORD style, int id,
                           float left, float top, float width, float height, HFONT font,
                           DWORD exStyle) {
  HWND h =
      CreateWindowExW(exStyle, kind, caption, WS_CHILD | WS_VISIBLE | style, pixels(left, dpi_),
                      pixels(top, dpi_), pixels(width, dpi_), pixels(height, dpi_), hwnd_,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  // Without this the control would draw its text in the system's default font.
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return h;
}

// Besides creating the controls this fills the drive, folder and file lists. Neither Drive1 nor
// the two list boxes has a sorting style, so lines stay in the order they are added, which drives_
// and dirPaths_ depend on.
void frmActualiza::createControls() {
  // The frames' controls are placed in the frames' own twips, as the Qt window's are.
  const float f1x = 120, f1y = 120, f2x = 3840, f2y = 4000;
  // Created in the tab order; the frames and labels take no focus.
  Drive1 = control(WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kDrive1,
                   f1x + 120, f1y + 360, 3375, 315 * 8, regular_);
  Dir1 = control(WC_LISTBOXW, L"", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                 kDir1, f1x + 120, f1y + 720, 3375, 2790, regular_, WS_EX_CLIENTEDGE);
  control(WC_STATICW, L"Ficheiros (seleccione o respectivo ficheiro)", 0, -1, f1x + 120, f1y + 3720,
          3375, 255, regular_);
  File1 = control(WC_LISTBOXW, L"", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                  kFile1, f1x + 120, f1y + 3960, 3375, 2430, regular_, WS_EX_CLIENTEDGE);
  control(WC_STATICW, L"Tabelas contidas no ficheiro seleccionado", 0, -1, 3840, 240, 4695, 255,
          regular_);
  lvwTabelas =
      control(WC_LISTVIEWW, L"", WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
              kTabelas, 3840, 480, 4695, 3135, regular_, WS_EX_CLIENTEDGE);
  control(WC_STATICW, L"Server", 0, -1, f2x + 240, f2y + 360, 1215, 255, regular_);
  txtServer = control(WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL, kServer, f2x + 1440, f2y + 360,
                      3135, 285, regular_, WS_EX_CLIENTEDGE);
  control(WC_STATICW, L"Login", 0, -1, f2x + 240, f2y + 720, 1215, 255, regular_);
  txtLogin = control(WC_EDITW, L"sa", WS_TABSTOP | ES_AUTOHSCROLL, kLogin, f2x + 1440, f2y + 720,
                     3135, 285, regular_, WS_EX_CLIENTEDGE);
  control(WC_STATICW, L"Password", 0, -1, f2x + 240, f2y + 1080, 1215, 255, regular_);
  txtPassword = control(WC_EDITW, L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, kPassword,
                        f2x + 1440, f2y + 1080, 3135, 285, regular_, WS_EX_CLIENTEDGE);
  SendMessageW(txtPassword, EM_SETPASSWORDCHAR, L'*', 0);
  // SS_NOTIFY lets the label receive the mouse. A plain static control lets it pass through to the
  // window, and the tip added below would not show.
  HWND empresa =
      control(WC_STATICW, L"Empresa", SS_NOTIFY, -1, f2x + 240, f2y + 1560, 1215, 255, regular_);
  txtCodigo = control(WC_EDITW, L"Tarvonix", WS_TABSTOP | ES_AUTOHSCROLL, kCodigo, f2x + 1440,
                      f2y + 1560, 3135, 285, regular_, WS_EX_CLIENTEDGE);
  // Limits what the user can type to 12 characters, the length of the example in the label's tip.
  SendMessageW(txtCodigo, EM_LIMITTEXT, 12, 0);
  cmdActualiza = control(WC_BUTTONW, L"&Importar", WS_TABSTOP | BS_PUSHBUTTON, kActualiza, 3840,
                         6240, 2295, 375, buttons_);
  cmdFechar = control(WC_BUTTONW, L"&Fechar", WS_TABSTOP | BS_PUSHBUTTON, kFechar, 6240, 6240, 2295,
                      375, buttons_);
  // Last, so that they lie beneath the controls they frame.
  Frame1 =
      control(WC_BUTTONW, L"Localização do Ficheiro", BS_GROUPBOX, -1, f1x, f1y, 3615, 6495, bold_);
  Frame2 = control(WC_BUTTONW, L"Empresa Destino", BS_GROUPBOX, -1, f2x, f2y, 4695, 2055, bold_);
  SetWindowPos(Frame1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(Frame2, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                             hwnd_, nullptr, instance_, nullptr);
  // With these flags uId is the control's handle, and the tooltip watches that control's mouse
  // messages itself, so handle needs no code for it.
  auto addTip = [&](HWND h, const wchar_t* text) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hwnd_;
    ti.uId = reinterpret_cast<UINT_PTR>(h);
    ti.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  };
  addTip(File1, L"Ficheiros MDB (Access)");
  addTip(empresa, L"Exemplo: Tarvonix0000");

  // The drives come first because setPath looks up its drive in drives_. The file and table lists
  // must exist by now too, since setPath refills one and empties the other.
  listDrives();
  wchar_t current[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, current);
  // GetCurrentDirectoryW returns 0 on failure and the size it needs when the buffer is too small.
  // In both cases, or when the folder cannot be listed, the root of C: is tried.
  if (n == 0 || n >= MAX_PATH * 4 || !setPath(current)) setPath(L"C:\\");
}

// Row text goes to column 0 through addTable and is read back by tableText. Columns 1 and 2 are
// filled by setTableSubItem, so their order here is part of that contract.
void frmActualiza::createTableList() {
  SendMessageW(lvwTabelas, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
               LVS_EX_FULLROWSELECT);
  struct Column {
    const wchar_t* caption;
    float width;
    int format;
  } columns[] = {// The first column holds the name the transfer reads; it stays out of sight.
                 {L"Tabela", 0, LVCFMT_LEFT},
                 {L"Tabela", 3000, LVCFMT_LEFT},
                 {L"Registos", 1350, LVCFMT_RIGHT}};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    c.fmt = columns[i].format;
    c.cx = pixels(columns[i].width, dpi_);
    c.pszText = const_cast<wchar_t*>(columns[i].caption);
    c.iSubItem = i;
    SendMessageW(lvwTabelas, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&c));
  }
}

void frmActualiza::centre() {
  // Half the screen less half the window, each axis: the window's frame included.
  RECT w;
  GetWindowRect(hwnd_, &w);
  const int width = w.right - w.left, height = w.bottom - w.top;
  SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// Bit 0 of the mask is drive a, bit 1 is b and so on: a mask of 12 has bits 2 and 3 set and lists
// c and d. A fixed drive with a label reads like "c: [Label]".
void frmActualiza::listDrives() {
  SendMessageW(Drive1, CB_RESETCONTENT, 0, 0);
  drives_.clear();
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    wchar_t letter = static_cast<wchar_t>(L'a' + i);
    std::wstring line{letter, L':'};
    wchar_t root[] = {letter, L':', L'\\', 0}, label[MAX_PATH + 1] = {};
    // Removable drives are not asked for their label: an empty floppy or card reader would wait.
    UINT type = GetDriveTypeW(root);
    if (type == DRIVE_FIXED &&
        GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0) &&
        *label)
      line += std::wstring(L" [") + label + L"]";
    SendMessageW(Drive1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    // Added together with the list's line, so that a line's index finds its letter in
    // Drive1_Change.
    drives_.push_back(letter);
  }
}

// Checks and reads the folder before touching the window, so a false result leaves the lists,
// path_ and the tables as they were.
bool frmActualiza::setPath(const std::wstring& requested) {
  wchar_t full[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(requested.c_str(), MAX_PATH * 4, full, nullptr);
  // A result as large as the buffer or larger means that the path did not fit and full does not
  // hold it.
  if (n == 0 || n >= MAX_PATH * 4) return false;
  std::wstring path = withoutTrailingSeparator(full);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;

  std::vector<std::wstring> subfolders;
  WIN32_FIND_DATAW found;
  // Adding a separator and trimming again leaves "C:\Data" unchanged, so the pattern is
  // "C:\Data\*".
  HANDLE search = FindFirstFileW((withoutTrailingSeparator(path + L"\\") + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    std::wstring name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && name != L"." && name != L"..")
      subfolders.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(subfolders.begin(), subfolders.end(), lessNoCase);

  // The chain from the drive's root down to the folder, then its sub-folders, indented.
  std::vector<std::wstring> chain;
  // Walks upwards, putting each parent in front. "C:\Data\Old" is cut at 7 to "C:\Data", then at
  // 2, where three characters are kept to give "C:\", and that length ends the loop.
  for (std::wstring p = path;;) {
    chain.insert(chain.begin(), p);
    size_t cut = p.find_last_of(L'\\');
    if (p.size() <= 3 || cut == std::wstring::npos) break;
    p = withoutTrailingSeparator(p.substr(0, cut == 2 ? 3 : cut));
  }
  // Drawing is held back while the list is emptied and refilled, and must be turned on again below
  // or the list would stay unpainted.
  SendMessageW(Dir1, WM_SETREDRAW, FALSE, 0);
  SendMessageW(Dir1, LB_RESETCONTENT, 0, 0);
  dirPaths_.clear();
  size_t depth = 0;
  // Each level is indented by two more spaces: "C:\", then "Data" after two and "Old" after four.
  // The sub-folders then all take depth 3, six spaces.
  for (const std::wstring& p : chain) {
    std::wstring name = depth == 0 ? p : p.substr(p.find_last_of(L'\\') + 1);
    SendMessageW(Dir1, LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>((std::wstring(depth * 2, L' ') + name).c_str()));
    dirPaths_.push_back(p);
    ++depth;
  }
  // The last line of the chain is the current folder. With the three lines of "C:\Data\Old" this
  // selects index 2.
  SendMessageW(Dir1, LB_SETCURSEL, depth - 1, 0);
  // A root already ends in a separator, so it is cut to "C:" here and a sub-folder becomes
  // "C:\Data", not "C:\\Data".
  const std::wstring parent = path.size() <= 3 ? path.substr(0, 2) : path;
  for (const std::wstring& s : subfolders) {
    SendMessageW(Dir1, LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>((std::wstring(depth * 2, L' ') + s).c_str()));
    dirPaths_.push_back(parent + L"\\" + s);
  }
  SendMessageW(Dir1, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(Dir1, nullptr, TRUE);
  // Must be set before listFiles, which searches path_.
  path_ = path;

  wchar_t letter = static_cast<wchar_t>(std::towlower(path_[0]));
  auto at = std::find(drives_.begin(), drives_.end(), letter);
  // Setting the selection from code sends no CBN_SELCHANGE, so this does not lead back into
  // Drive1_Change.
  if (at != drives_.end()) SendMessageW(Drive1, CB_SETCURSEL, at - drives_.begin(), 0);
  // Dir1_Change
  listFiles();
  // Refilling the file list leaves no file selected, so tables listed for an earlier choice no
  // longer belong to anything on show.
  clearTables();
  return true;
}

// A search that finds nothing fails at once and leaves the file list empty. Folders and hidden
// files are left out.
void frmActualiza::listFiles() {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileW((withoutTrailingSeparator(path_ + L"\\") + L"\\*.mdb").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN)))
        files.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  std::sort(files.begin(), files.end(), lessNoCase);
  SendMessageW(File1, LB_RESETCONTENT, 0, 0);
  for (const auto& f : files)
    SendMessageW(File1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
}

// With nothing selected the index is CB_ERR, which is negative, and nothing happens.
void frmActualiza::Drive1_Change() {
  LRESULT i = SendMessageW(Drive1, CB_GETCURSEL, 0, 0);
  if (i < 0 || static_cast<size_t>(i) >= drives_.size()) return;
  // A drive that cannot be read changes nothing but the drive list's choice.
  setPath(std::wstring{drives_[static_cast<size_t>(i)], L':', L'\\'});
}

// Passes setPath a copy of the path, because setPath clears and refills dirPaths_ while it runs.
void frmActualiza::Dir1_Open() {
  LRESULT i = SendMessageW(Dir1, LB_GETCURSEL, 0, 0);
  // An unreadable folder is not opened; the list stays where it was.
  if (i >= 0 && static_cast<size_t>(i) < dirPaths_.size())
    setPath(std::wstring(dirPaths_[static_cast<size_t>(i)]));
}

// Runs on every selection change, by arrow key as well as by mouse. The program's message loop
// gets no further message until run returns.
void frmActualiza::File1_Click() { inspect::SourceInspection(*this).run(); }

void frmActualiza::cmdActualiza_Click() { engine::ImportCommand(*this).run(); }

LRESULT CALLBACK frmActualiza::windowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  // Messages sent before WM_NCCREATE find no object in the user data and go to the default
  // handling below.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<frmActualiza*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<frmActualiza*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->handle(hwnd, message, w, l) : DefWindowProcW(hwnd, message, w, l);
}

LRESULT frmActualiza::handle(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND: {
      // The low word names the control, the high word what happened to it. For Enter and Esc,
      // IsDialogMessageW sends IDOK and IDCANCEL in the same form.
      const int id = LOWORD(w), code = HIWORD(w);
      if (id == kDrive1 && code == CBN_SELCHANGE)
        Drive1_Change();
      else if (id == kDir1 && code == LBN_DBLCLK)
        Dir1_Open();
      else if (id == kFile1 && code == LBN_SELCHANGE)
        File1_Click();
      else if (id == kActualiza && code == BN_CLICKED)
        cmdActualiza_Click();
      else if (id == kFechar)
        DestroyWindow(hwnd);
      // Enter on the folder list opens the folder, as a double click does.
      else if (id == IDOK && GetFocus() == Dir1)
        Dir1_Open();
      return 0;
    }
    case WM_SETCURSOR:
      // Windows asks again as the mouse moves, and the default answer would put the arrow back.
      // Controls pass the question to their parent first, so this covers them too, and TRUE ends
      // the search.
      if (hourglass_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_DESTROY:
      // Clearing the handle keeps the destructor from destroying the window again. The quit
      // message then ends the program's message loop.
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, message, w, l);
}

HWND frmActualiza::box(TextBox b) const {
  switch (b) {
    case TextBox::Server:
      return txtServer;
    case TextBox::Login:
      return txtLogin;
    case TextBox::Password:
      return txtPassword;
    case TextBox::Codigo:
      return txtCodigo;
  }
  // Reached only by a value that is none of the named boxes.
  return txtServer;
}

int frmActualiza::fileListCount() {
  return static_cast<int>(SendMessageW(File1, LB_GETCOUNT, 0, 0));
}

// Gives the bare name without its folder, or an empty string when no file is selected.
std::string frmActualiza::fileName() {
  LRESULT i = SendMessageW(File1, LB_GETCURSEL, 0, 0);
  return i == LB_ERR ? std::string() : platform::utf8(listText(File1, static_cast<int>(i)));
}

void frmActualiza::focusFileList() { SetFocus(File1); }

std::string frmActualiza::folderPath() { return platform::utf8(path_); }

int frmActualiza::tableCount() {
  return static_cast<int>(SendMessageW(lvwTabelas, LVM_GETITEMCOUNT, 0, 0));
}

void frmActualiza::clearTables() { SendMessageW(lvwTabelas, LVM_DELETEALLITEMS, 0, 0); }

// Appends a row and returns its position counted from 1: with two rows present the new one has
// index 2 and the result is 3. The text lands in the zero-width first column.
int frmActualiza::addTable(const std::string& text) {
  std::wstring w = platform::utf16(text);
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = tableCount();
  item.pszText = w.data();
  SendMessageW(lvwTabelas, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return tableCount();
}

// Positions count from 1 while the control counts from 0, hence the subtraction. The buffer holds
// 511 characters and the terminator; longer text comes back cut.
std::string frmActualiza::tableText(int position) {
  if (position < 1 || position > tableCount()) store::throwIndexOutOfBounds();
  wchar_t buffer[512] = {};
  LVITEMW item{};
  item.iSubItem = 0;
  item.pszText = buffer;
  item.cchTextMax = 512;
  SendMessageW(lvwTabelas, LVM_GETITEMTEXTW, position - 1, reinterpret_cast<LPARAM>(&item));
  return platform::utf8(std::wstring(buffer));
}

// Only columns 1 and 2 may be set. Column 0 is refused because it holds the name that tableText
// returns.
void frmActualiza::setTableSubItem(int position, int index, const std::string& text) {
  if (index < 1 || index > 2 || position < 1 || position > tableCount())
    store::throwIndexOutOfBounds();
  std::wstring w = platform::utf16(text);
  LVITEMW item{};
  item.iSubItem = index;
  item.pszText = w.data();
  SendMessageW(lvwTabelas, LVM_SETITEMTEXTW, position - 1, reinterpret_cast<LPARAM>(&item));
}

std::string frmActualiza::text(TextBox b) { return platform::utf8(windowText(box(b))); }

void frmActualiza::setFocus(TextBox b) { SetFocus(box(b)); }

int frmActualiza::messageBox(const std::string& prompt, int style) {
  // The engine's style and answer numbers are the system's own.
  std::wstring text = platform::utf16(engine::withNewlines(prompt));
  // After the insertion the newline sits at p + 1, so the search resumes at p + 2; from p + 1 it
  // would find the same one for ever. "a\nb" becomes "a\r\nb" and the search goes on at 3.
  for (size_t p = text.find(L'\n'); p != std::wstring::npos; p = text.find(L'\n', p + 2))
    text.insert(p, 1, L'\r');
  const bool busy = hourglass_;
  hourglass_ = false;  // the box is answered with the arrow
  int answer = MessageBoxW(hwnd_, text.c_str(), kApplicationTitle, static_cast<UINT>(style));
  hourglass_ = busy;
  // Only a yes/no box reports the button pressed. Any other style gives 1, the value of IDOK,
  // however the box was closed.
  return style == engine::kYesNo ? answer : 1;
}

// Any value but the hourglass means the arrow. The cursor is set at once because WM_SETCURSOR
// comes only when the mouse moves, and the flag keeps it set from then on.
void frmActualiza::setMousePointer(int pointer) {
  hourglass_ = pointer == engine::kHourglass;
  SetCursor(LoadCursorW(nullptr, hourglass_ ? IDC_WAIT : IDC_ARROW));
}

}  // namespace uiwin
