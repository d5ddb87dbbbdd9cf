// A stand-in for the system's VirtualDesktopManager (CLSID_VirtualDesktopManager), for tests only:
// registered as an in-process server in the test prefix, it answers IVirtualDesktopManager as
// Microsoft's documentation describes it. Every top-level window is part of one virtual desktop; a
// window appears on the desktop that is current when it is created (here: when it is first asked
// about); IsWindowOnCurrentVirtualDesktop says whether a window is on the current one,
// GetWindowDesktopId names a window's desktop, MoveWindowToDesktop moves a window to a desktop given by
// its identifier. Nothing in the interface switches the current desktop: only the user does that.
//
// The desktops live in a text file a test writes and reads (its path in CORLITH_TEST_VIRTUAL_DESKTOPS):
//   desktops {GUID} {GUID} ...   the user's desktops
//   current {GUID}               the one the user looks at
//   window <hwnd> {GUID}         a window's desktop
//   broken                       every call fails with E_FAIL, as a manager that cannot be reached
// Each call is appended to the same path + ".calls", one line each.

#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::atomic<long> g_objects{0};

std::string state_path() {
  const char* path = std::getenv("CORLITH_TEST_VIRTUAL_DESKTOPS");
  return path ? path : "";
}

std::string guid_text(const GUID& guid) {
  wchar_t wide[40] = {};
  StringFromGUID2(guid, wide, 40);
  std::string text;
  for (const wchar_t* c = wide; *c; ++c) text.push_back(static_cast<char>(*c));
  return text;
}

bool parse_guid(const std::string& text, GUID& guid) {
  std::wstring wide(text.begin(), text.end());
  return SUCCEEDED(CLSIDFromString(wide.c_str(), &guid));
}

struct Desktops {
  std::vector<std::string> desktops;
  std::string current;
  std::map<unsigned long long, std::string> windows;
  bool broken = false;

  static Desktops load() {
    Desktops state;
    std::ifstream in(state_path());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "desktops") {
        for (std::string id; words >> id;) state.desktops.push_back(id);
      } else if (kind == "current") {
        words >> state.current;
      } else if (kind == "window") {
        unsigned long long hwnd = 0;
        std::string id;
        if (words >> hwnd >> id) state.windows[hwnd] = id;
      } else if (kind == "broken") {
        state.broken = true;
      }
    }
    return state;
  }

  void save() const {
    std::ofstream out(state_path(), std::ios::trunc);
    out << "desktops";
    for (const auto& id : desktops) out << ' ' << id;
    out << "\ncurrent " << current << '\n';
    for (const auto& [hwnd, id] : windows) out << "window " << hwnd << ' ' << id << '\n';
    if (broken) out << "broken\n";
  }

  // A window the manager has not seen yet appeared on the desktop current now.
  std::string desktop_of(HWND window) {
    const auto key = static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window));
    auto found = windows.find(key);
    if (found != windows.end()) return found->second;
    windows[key] = current;
    save();
    return current;
  }

  bool known(const std::string& id) const {
    for (const auto& desktop : desktops) {
      if (desktop == id) return true;
    }
    return false;
  }
};

void note(const std::string& line) {
  std::ofstream out(state_path() + ".calls", std::ios::app);
  out << line << '\n';
}

bool top_level(HWND window) { return window && IsWindow(window) && GetAncestor(window, GA_ROOT) == window; }

class Manager final : public IVirtualDesktopManager {
 public:
  Manager() { ++g_objects; }
  ~Manager() { --g_objects; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IVirtualDesktopManager)) return E_NOINTERFACE;
    *out = static_cast<IVirtualDesktopManager*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --m_refs;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE IsWindowOnCurrentVirtualDesktop(HWND window, WINBOOL* on_current) override {
    Desktops state = Desktops::load();
    if (state.broken) return fail("IsWindowOnCurrentVirtualDesktop", window);
    if (!on_current) return E_POINTER;
    if (!top_level(window)) return E_INVALIDARG;
    *on_current = state.desktop_of(window) == state.current;
    note("IsWindowOnCurrentVirtualDesktop " + hwnd_text(window) + (*on_current ? " yes" : " no"));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetWindowDesktopId(HWND window, GUID* desktop) override {
    Desktops state = Desktops::load();
    if (state.broken) return fail("GetWindowDesktopId", window);
    if (!desktop) return E_POINTER;
    if (!top_level(window)) return E_INVALIDARG;
    const std::string id = state.desktop_of(window);
    if (!parse_guid(id, *desktop)) return E_FAIL;
    note("GetWindowDesktopId " + hwnd_text(window) + " " + id);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE MoveWindowToDesktop(HWND window, REFGUID desktop) override {
    Desktops state = Desktops::load();
    if (state.broken) return fail("MoveWindowToDesktop", window);
    if (!top_level(window)) return E_INVALIDARG;
    const std::string id = guid_text(desktop);
    if (!state.known(id)) return E_INVALIDARG;
    (void)state.desktop_of(window);
    state.windows[static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window))] = id;
    state.save();
    note("MoveWindowToDesktop " + hwnd_text(window) + " " + id);
    return S_OK;
  }

 private:
  static std::string hwnd_text(HWND window) {
    return std::to_string(static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
  }
  static HRESULT fail(const char* method, HWND window) {
    note(std::string(method) + " " + hwnd_text(window) + " failed");
    return E_FAIL;
  }

  std::atomic<long> m_refs{1};
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // One static factory for the life of the module.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* manager = new (std::nothrow) Manager();
    if (!manager) return E_OUTOFMEMORY;
    const HRESULT result = manager->QueryInterface(iid, out);
    manager->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) ++g_objects; else --g_objects;
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_VirtualDesktopManager)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }
