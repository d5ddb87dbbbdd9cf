#include "drop_target.hpp"

#include <ole2.h>
#include <shellapi.h>

#include "com.hpp"

namespace browser_host::webview2 {
namespace {

std::vector<std::string> dropped_paths(IDataObject* data) {
  std::vector<std::string> paths;
  if (!data) return paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length + 1, L'\0');
      DragQueryFileW(drop, i, path.data(), length + 1);
      path.resize(length);
      std::string text;
      if (to_utf8(path, text)) paths.push_back(std::move(text));
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return paths;
}

// Takes every file drag over one of the browser's windows for the window shell; the page never
// sees it, and the drag source is told the files would be copied.
class DropTarget final : public ComObject<IDropTarget> {
 public:
  DropTarget(HWND window, std::function<void(const DragNotice&)> report)
      : ComObject(IID_IDropTarget), m_window(window), m_report(std::move(report)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    m_paths = dropped_paths(data);
    return tell(DragEvent::Enter, m_paths, point, effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
    return tell(DragEvent::Over, {}, point, effect);
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    m_paths.clear();
    report(DragNotice{DragEvent::Leave, {}, DragPoint{0, 0}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    auto paths = dropped_paths(data);
    m_paths.clear();
    return tell(DragEvent::Drop, std::move(paths), point, effect);
  }

 private:
  HRESULT tell(DragEvent event, std::vector<std::string> paths, POINTL point, DWORD* effect) {
    POINT position{point.x, point.y};
    ScreenToClient(m_window, &position);
    report(DragNotice{event, std::move(paths), DragPoint{position.x, position.y}});
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  void report(const DragNotice& notice) {
    try {
      if (m_report) m_report(notice);
    } catch (...) {
      // A drag must not fail because the shell's handler did.
    }
  }

  HWND m_window;
  std::function<void(const DragNotice&)> m_report;
  std::vector<std::string> m_paths;
};

struct Registration {
  std::function<void(const DragNotice&)> report;
  std::vector<HWND> windows;
};

BOOL CALLBACK register_one(HWND window, LPARAM data) {
  auto* registration = reinterpret_cast<Registration*>(data);
  ComPtr<IDropTarget> target = make_drop_target(window, registration->report);
  // Only a window without a target of its own takes ours.
  if (SUCCEEDED(RegisterDragDrop(window, target.get()))) registration->windows.push_back(window);
  return TRUE;
}

}  // namespace

ComPtr<IDropTarget> make_drop_target(HWND window, std::function<void(const DragNotice&)> report) {
  return ComPtr<IDropTarget>(new DropTarget(window, std::move(report)));
}

std::vector<HWND> register_drop_targets(HWND container, std::function<void(const DragNotice&)> report) {
  Registration registration{std::move(report), {}};
  EnumChildWindows(container, register_one, reinterpret_cast<LPARAM>(&registration));
  return registration.windows;
}

}  // namespace browser_host::webview2
