// Reads, from inside Wine, what a Windows user or peer would see, and prints it as JSON lines:
//   probe windows                 every top-level window: class, title, state, styles, client size
//   probe children <hwnd>         the child windows of one window, depth first: class and text
//   probe resources <exe>         the icon group, version block, manifest and PE header of a program
//   probe send <hwnd> <tag> <text>  one WM_COPYDATA with the UTF-8 text; prints whether it was answered
//   probe event <file> <id> [insert...]
//                                 an event's text as Event Viewer shows it: the message of that ID in
//                                 the file's message table (the source's EventMessageFile), inserts filled in
//   probe tooltips                the texts of every tooltip window's tools (the tray's among them)
//   probe menus                   every open popup menu: its screen rectangle and its items' texts
//   probe endsession <hwnd> [closeapp]
//                                 ends the session for the process of that window: WM_QUERYENDSESSION,
//                                 then WM_ENDSESSION, to each of its top-level windows; with closeapp, as
//                                 the Restart Manager closes a program whose files an installer replaces
//                                 (lParam ENDSESSION_CLOSEAPP, the session going on)
//   probe dpichanged <hwnd> <dpi> <left> <top> <right> <bottom>
//                                 tells the window it moved to a monitor of that DPI, with that suggested
//                                 rectangle (written into the window's own process), as Windows does
// The probe reads in physical pixels: it is per-monitor DPI aware itself.
// The tests assert on this output; the probe itself judges nothing.

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zarn/utf16.hpp"

namespace {

// What the program itself does with Windows' text: UTF-16 in, UTF-8 out.
std::string narrow(const std::wstring& text) { return zarn::units_to_utf8<wchar_t>(text); }

std::string json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json(const std::wstring& text) { return json(narrow(text)); }

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring text_of(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return text;
}

std::string rect_of(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return "[" + std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " + std::to_string(rect.right) + ", " +
         std::to_string(rect.bottom) + "]";
}

BOOL CALLBACK print_window(HWND window, LPARAM) {
  RECT client{};
  GetClientRect(window, &client);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  const auto style = static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto ex_style = static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  std::printf(
      "{\"hwnd\": %llu, \"class\": %s, \"title\": %s, \"visible\": %s, \"iconic\": %s, \"style\": %lu, "
      "\"ex_style\": %lu, \"topmost\": %s, \"client\": [%ld, %ld], \"pid\": %lu, \"foreground\": %s, "
      "\"rect\": %s, \"dpi\": %u, \"dpi_awareness\": %d}\n",
      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)), json(class_of(window)).c_str(),
      json(text_of(window)).c_str(), IsWindowVisible(window) ? "true" : "false", IsIconic(window) ? "true" : "false",
      style, ex_style, (ex_style & WS_EX_TOPMOST) ? "true" : "false", client.right, client.bottom, process,
      GetForegroundWindow() == window ? "true" : "false", rect_of(window).c_str(), GetDpiForWindow(window),
      static_cast<int>(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window))));
  return TRUE;
}

BOOL CALLBACK print_child(HWND window, LPARAM) {
  std::printf("{\"hwnd\": %llu, \"class\": %s, \"text\": %s, \"visible\": %s, \"rect\": %s, \"style\": %lu}\n",
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)),
              json(class_of(window)).c_str(), json(text_of(window)).c_str(),
              IsWindowVisible(window) ? "true" : "false", rect_of(window).c_str(),
              static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_STYLE)));
  return TRUE;
}

// A tooltip's texts live in the process that owns it: read them through memory of that process.
BOOL CALLBACK print_tooltip(HWND window, LPARAM) {
  if (class_of(window) != TOOLTIPS_CLASSW) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return TRUE;
  constexpr SIZE_T kTextChars = 1024;
  auto* remote = static_cast<std::uint8_t*>(
      VirtualAllocEx(process, nullptr, sizeof(TTTOOLINFOW) + kTextChars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
  std::string texts = "[";
  if (remote) {
    const auto count = SendMessageW(window, TTM_GETTOOLCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      TTTOOLINFOW info{};
      info.cbSize = sizeof(info);
      info.lpszText = reinterpret_cast<wchar_t*>(remote + sizeof(info));
      std::vector<wchar_t> text(kTextChars, L'\0');
      WriteProcessMemory(process, remote, &info, sizeof(info), nullptr);
      WriteProcessMemory(process, remote + sizeof(info), text.data(), kTextChars * sizeof(wchar_t), nullptr);
      if (!SendMessageW(window, TTM_ENUMTOOLSW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote))) continue;
      ReadProcessMemory(process, remote + sizeof(info), text.data(), (kTextChars - 1) * sizeof(wchar_t), nullptr);
      texts += (i ? ", " : "") + json(std::wstring(text.data()));
    }
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  CloseHandle(process);
  std::printf("{\"hwnd\": %llu, \"pid\": %lu, \"texts\": %s]}\n",
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)), pid, texts.c_str());
  return TRUE;
}

BOOL CALLBACK print_menu(HWND window, LPARAM) {
  if (class_of(window) != L"#32768" || !IsWindowVisible(window)) return TRUE;
  std::string items = "[";
  auto menu = reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0));
  const int count = menu ? GetMenuItemCount(menu) : -1;
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    RECT rect{};
    GetMenuItemRect(nullptr, menu, static_cast<UINT>(i), &rect);
    items += std::string(i ? ", " : "") + "{\"text\": " + json(std::wstring(text)) + ", \"rect\": [" +
             std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " + std::to_string(rect.right) + ", " +
             std::to_string(rect.bottom) + "]}";
  }
  std::printf("{\"hwnd\": %llu, \"rect\": %s, \"item_count\": %d, \"items\": %s]}\n",
              static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)), rect_of(window).c_str(), count,
              items.c_str());
  return TRUE;
}

std::string hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

struct Resource {
  const void* data = nullptr;
  DWORD size = 0;
};

Resource find(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  HRSRC found = FindResourceExW(module, type, name, language);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  return {loaded ? LockResource(loaded) : nullptr, SizeofResource(module, found)};
}

BOOL CALLBACK print_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
  return TRUE;
}

BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  if (IS_INTRESOURCE(name)) {
    reinterpret_cast<std::vector<unsigned>*>(list)->push_back(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(name)));
  }
  return TRUE;
}

std::string languages(HMODULE module, LPCWSTR type, LPCWSTR name) {
  std::vector<WORD> list;
  EnumResourceLanguagesW(module, type, name, &print_language, reinterpret_cast<LONG_PTR>(&list));
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + std::to_string(list[i]);
  return out + "]";
}

std::string names(HMODULE module, LPCWSTR type) {
  std::vector<unsigned> list;
  EnumResourceNamesW(module, type, &collect_name, reinterpret_cast<LONG_PTR>(&list));
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + std::to_string(list[i]);
  return out + "]";
}

#pragma pack(push, 2)
struct GroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct GroupEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// Walks a VS_VERSIONINFO block: every String's key and value, in order, under StringFileInfo.
struct VersionBlock {
  const std::uint8_t* start;
  WORD length;
  WORD value_length;
  WORD type;
  std::wstring key;
  const std::uint8_t* value;
  const std::uint8_t* children;
  const std::uint8_t* end;
};

const std::uint8_t* align4(const std::uint8_t* base, const std::uint8_t* p) {
  return base + ((p - base + 3) & ~static_cast<std::ptrdiff_t>(3));
}

VersionBlock read_block(const std::uint8_t* base, const std::uint8_t* p) {
  VersionBlock block{};
  block.start = p;
  std::memcpy(&block.length, p, 2);
  std::memcpy(&block.value_length, p + 2, 2);
  std::memcpy(&block.type, p + 4, 2);
  const auto* key = reinterpret_cast<const wchar_t*>(p + 6);
  block.key = key;
  block.value = align4(base, p + 6 + (block.key.size() + 1) * 2);
  const std::size_t value_bytes = block.type == 1 ? block.value_length * 2u : block.value_length;
  block.children = align4(base, block.value + value_bytes);
  block.end = p + block.length;
  return block;
}

int print_resources(const wchar_t* path) {
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    std::fprintf(stderr, "probe: cannot load %s\n", narrow(path).c_str());
    return 2;
  }
  const WORD en_us = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  std::printf("{\"kind\": \"icon_groups\", \"names\": %s, \"languages\": %s}\n", names(module, RT_GROUP_ICON).c_str(),
              languages(module, RT_GROUP_ICON, MAKEINTRESOURCEW(32512)).c_str());
  const Resource group = find(module, RT_GROUP_ICON, MAKEINTRESOURCEW(32512), en_us);
  if (group.data) {
    GroupHeader header{};
    std::memcpy(&header, group.data, sizeof header);
    const auto* entries = static_cast<const std::uint8_t*>(group.data) + sizeof header;
    for (WORD i = 0; i < header.count; ++i) {
      GroupEntry entry{};
      std::memcpy(&entry, entries + i * sizeof(GroupEntry), sizeof entry);
      const Resource image = find(module, RT_ICON, MAKEINTRESOURCEW(entry.id), en_us);
      std::printf(
          "{\"kind\": \"icon\", \"width\": %u, \"height\": %u, \"planes\": %u, \"bit_count\": %u, \"bytes\": %lu, "
          "\"id\": %u, \"image_size\": %lu, \"image_head\": \"%s\"}\n",
          entry.width, entry.height, entry.planes, entry.bit_count, entry.bytes, entry.id, image.size,
          image.data ? hex(image.data, image.size < 32 ? image.size : 32).c_str() : "");
    }
  }

  std::printf("{\"kind\": \"versions\", \"names\": %s, \"languages\": %s}\n", names(module, RT_VERSION).c_str(),
              languages(module, RT_VERSION, MAKEINTRESOURCEW(1)).c_str());
  const Resource version = find(module, RT_VERSION, MAKEINTRESOURCEW(1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  if (version.data) {
    const auto* base = static_cast<const std::uint8_t*>(version.data);
    const VersionBlock root = read_block(base, base);
    VS_FIXEDFILEINFO fixed{};
    std::memcpy(&fixed, root.value, sizeof fixed);
    std::printf(
        "{\"kind\": \"fixed\", \"signature\": %lu, \"file_version\": [%lu, %lu, %lu, %lu], "
        "\"product_version\": [%lu, %lu, %lu, %lu], \"flags_mask\": %lu, \"flags\": %lu, \"os\": %lu, "
        "\"type\": %lu, \"subtype\": %lu}\n",
        fixed.dwSignature, static_cast<unsigned long>(HIWORD(fixed.dwFileVersionMS)), static_cast<unsigned long>(LOWORD(fixed.dwFileVersionMS)), static_cast<unsigned long>(HIWORD(fixed.dwFileVersionLS)),
        static_cast<unsigned long>(LOWORD(fixed.dwFileVersionLS)), static_cast<unsigned long>(HIWORD(fixed.dwProductVersionMS)), static_cast<unsigned long>(LOWORD(fixed.dwProductVersionMS)),
        static_cast<unsigned long>(HIWORD(fixed.dwProductVersionLS)), static_cast<unsigned long>(LOWORD(fixed.dwProductVersionLS)), fixed.dwFileFlagsMask, fixed.dwFileFlags,
        fixed.dwFileOS, fixed.dwFileType, fixed.dwFileSubtype);
    for (const std::uint8_t* p = root.children; p < root.end;) {
      const VersionBlock info = read_block(base, p);
      if (info.length == 0) break;
      for (const std::uint8_t* q = info.children; q < info.end;) {
        const VersionBlock table = read_block(base, q);
        if (table.length == 0) break;
        if (info.key == L"StringFileInfo") {
          for (const std::uint8_t* r = table.children; r < table.end;) {
            const VersionBlock string = read_block(base, r);
            if (string.length == 0) break;
            const auto* value = reinterpret_cast<const wchar_t*>(string.value);
            std::wstring text(value, string.value_length ? string.value_length - 1 : 0);
            std::printf("{\"kind\": \"string\", \"table\": %s, \"key\": %s, \"value\": %s}\n", json(table.key).c_str(),
                        json(string.key).c_str(), json(text).c_str());
            r = align4(base, string.end);
          }
        } else if (info.key == L"VarFileInfo") {
          std::printf("{\"kind\": \"var\", \"key\": %s, \"value\": \"%s\"}\n", json(table.key).c_str(),
                      hex(table.value, table.value_length).c_str());
        }
        q = align4(base, table.end);
      }
      p = align4(base, info.end);
    }
  }

  std::printf("{\"kind\": \"manifests\", \"names\": %s}\n", names(module, RT_MANIFEST).c_str());
  const Resource manifest = find(module, RT_MANIFEST, MAKEINTRESOURCEW(1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  if (manifest.data) {
    std::printf("{\"kind\": \"manifest\", \"text\": %s}\n",
                json(std::string(static_cast<const char*>(manifest.data), manifest.size)).c_str());
  }
  FreeLibrary(module);

  // The PE header, read from the file as Windows' loader reads it.
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    std::vector<std::uint8_t> head(4096);
    DWORD read = 0;
    ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
    CloseHandle(file);
    LONG offset = 0;
    std::memcpy(&offset, head.data() + 0x3c, sizeof offset);
    IMAGE_NT_HEADERS64 nt{};
    if (offset > 0 && static_cast<DWORD>(offset) + sizeof nt <= read) {
      std::memcpy(&nt, head.data() + offset, sizeof nt);
      std::printf("{\"kind\": \"pe\", \"machine\": %u, \"subsystem\": %u, \"stack_reserve\": %llu}\n",
                  nt.FileHeader.Machine, nt.OptionalHeader.Subsystem,
                  static_cast<unsigned long long>(nt.OptionalHeader.SizeOfStackReserve));
    }
  }
  return 0;
}

}  // namespace

// WM_DPICHANGED carries a pointer to its suggested rectangle, which must be valid in the window's
// own process.
int send_dpi_changed(HWND target, UINT dpi, const RECT& suggested) {
  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return 1;
  void* remote = VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT, PAGE_READWRITE);
  bool sent = false;
  if (remote && WriteProcessMemory(process, remote, &suggested, sizeof(RECT), nullptr)) {
    DWORD_PTR answer = 0;
    sent = SendMessageTimeoutW(target, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote),
                               SMTO_ABORTIFHUNG, 10000, &answer) != 0;
  }
  if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  std::printf("{\"answered\": %s}\n", sent ? "true" : "false");
  return 0;
}

// FormatMessageW takes the inserts as an array of DWORD_PTR, each a string's address.
int print_event_text(const wchar_t* file, DWORD id, std::vector<DWORD_PTR> inserts) {
  HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    std::printf("{\"event\": %lu, \"error\": %lu}\n", id, GetLastError());
    return 1;
  }
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0,
      reinterpret_cast<va_list*>(inserts.data()));  // NOLINT: the documented form for an argument array
  if (length == 0) {
    std::printf("{\"event\": %lu, \"error\": %lu}\n", id, GetLastError());
  } else {
    std::printf("{\"event\": %lu, \"text\": %s}\n", id, json(std::wstring(text, length)).c_str());
  }
  LocalFree(text);
  FreeLibrary(module);
  return length == 0 ? 1 : 0;
}

// The session ending for one process, as Windows tells it: WM_QUERYENDSESSION to every top-level
// window of the process, hidden ones too, then WM_ENDSESSION with TRUE when all agreed. The process may
// end while it is being told; windows gone by then are simply not answered.
struct ProcessWindows {
  DWORD process;
  std::vector<HWND> windows;
};

BOOL CALLBACK collect_process_window(HWND window, LPARAM data) {
  auto* found = reinterpret_cast<ProcessWindows*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == found->process) found->windows.push_back(window);
  return TRUE;
}

int end_session(HWND target, LPARAM reason) {
  ProcessWindows found{0, {}};
  GetWindowThreadProcessId(target, &found.process);
  if (!found.process) return 1;
  EnumWindows(&collect_process_window, reinterpret_cast<LPARAM>(&found));
  bool agreed = true;
  for (HWND window : found.windows) {
    DWORD_PTR answer = TRUE;
    if (SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, reason, SMTO_ABORTIFHUNG, 5000, &answer) &&
        !answer) {
      agreed = false;
    }
  }
  for (HWND window : found.windows) {
    DWORD_PTR answer = 0;
    (void)SendMessageTimeoutW(window, WM_ENDSESSION, agreed ? TRUE : FALSE, reason, SMTO_ABORTIFHUNG, 5000,
                              &answer);
  }
  std::printf("{\"agreed\": %s, \"windows\": %zu}\n", agreed ? "true" : "false", found.windows.size());
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"dpichanged" && argc > 7) {
    auto number = [&](int i) { return static_cast<LONG>(std::wcstol(argv[i], nullptr, 10)); };
    HWND target = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10)));
    return send_dpi_changed(target, static_cast<UINT>(number(3)), RECT{number(4), number(5), number(6), number(7)});
  }
  if (command == L"endsession" && argc > 2) {
    const LPARAM reason = argc > 3 && std::wstring(argv[3]) == L"closeapp" ? ENDSESSION_CLOSEAPP : ENDSESSION_LOGOFF;
    return end_session(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10))), reason);
  }
  if (command == L"windows") {
    EnumWindows(&print_window, 0);
    return 0;
  }
  if (command == L"children" && argc > 2) {
    HWND parent = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10)));
    EnumChildWindows(parent, &print_child, 0);
    return 0;
  }
  if (command == L"resources" && argc > 2) return print_resources(argv[2]);
  if (command == L"event" && argc > 3) {
    std::vector<DWORD_PTR> inserts;
    for (int i = 4; i < argc; ++i) inserts.push_back(reinterpret_cast<DWORD_PTR>(argv[i]));
    inserts.push_back(0);
    return print_event_text(argv[2], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)), inserts);
  }
  if (command == L"tooltips") {
    EnumWindows(&print_tooltip, 0);
    return 0;
  }
  if (command == L"menus") {
    EnumWindows(&print_menu, 0);
    return 0;
  }
  if (command == L"send" && argc > 4) {
    HWND target = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10)));
    const std::string text = narrow(argv[4]);
    COPYDATASTRUCT data{};
    data.dwData = static_cast<ULONG_PTR>(std::wcstoull(argv[3], nullptr, 10));
    data.cbData = static_cast<DWORD>(text.size());
    data.lpData = const_cast<char*>(text.data());
    DWORD_PTR answer = 0;
    const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                             10000, &answer);
    std::printf("{\"answered\": %s}\n", sent ? "true" : "false");
    return 0;
  }
  if (command == L"message" && argc > 5) {
    // A message as the system sends it, e.g. WM_WTSSESSION_CHANGE with its event and session.
    HWND target = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10)));
    const auto message = static_cast<UINT>(std::wcstoul(argv[3], nullptr, 0));
    const auto wparam = static_cast<WPARAM>(std::wcstoull(argv[4], nullptr, 0));
    const auto lparam = static_cast<LPARAM>(std::wcstoll(argv[5], nullptr, 0));
    DWORD_PTR answer = 0;
    const LRESULT sent = SendMessageTimeoutW(target, message, wparam, lparam, SMTO_ABORTIFHUNG, 10000, &answer);
    std::printf("{\"answered\": %s}\n", sent ? "true" : "false");
    return 0;
  }
  std::fputs("usage: probe windows | children <hwnd> | resources <exe> | send <hwnd> <tag> <text>\n", stderr);
  return 2;
}
