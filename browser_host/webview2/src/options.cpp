#include <string>

#include "host.hpp"

namespace browser_host::webview2 {
namespace {

// The runtime's minimum version this build was made for.
constexpr const wchar_t* kTargetCompatibleBrowserVersion = L"143.0.3650.58";

// A copy WebView2 frees with CoTaskMemFree.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  *out = copy;
  return S_OK;
}

// The user's default interface language as a locale name, e.g. "en-US".
std::wstring user_language() {
  wchar_t name[32] = {};
  if (LCIDToLocaleName(GetUserDefaultUILanguage(), name, 32, LOCALE_ALLOW_NEUTRAL_NAMES) <= 0) return {};
  return name;
}

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language)
      : ComObject(IID_ICoreWebView2EnvironmentOptions),
        m_arguments(std::move(arguments)),
        m_language(std::move(language)),
        m_version(kTargetCompatibleBrowserVersion) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(m_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    m_arguments = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(m_language, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    m_language = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(m_version, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    m_version = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = m_single_sign_on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    m_single_sign_on = allow;
    return S_OK;
  }

 private:
  std::wstring m_arguments;
  std::wstring m_language;
  std::wstring m_version;
  BOOL m_single_sign_on = FALSE;
};

}  // namespace

std::wstring browser_arguments(const BrowserSettings& settings) {
  // One list of features to turn off: the browser keeps only the last occurrence of a switch, so a
  // second --disable-features would silently undo the first. The page monitor polls every two
  // seconds and must keep that pace while the window is hidden to the tray, minimized or covered:
  // Chromium otherwise throttles a hidden page's chained timers, down to one wake-up a minute after
  // five minutes, which would turn every quiet hour into outages and delay alerts by up to a minute.
  std::wstring arguments =
      L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,IntensiveWakeUpThrottling,"
      L"CalculateNativeWinOcclusion --disable-background-timer-throttling --disable-renderer-backgrounding "
      L"--disable-backgrounding-occluded-windows";
  // The alert tone starts from a timer, never from a user gesture.
  if (settings.autoplay == Toggle::On) arguments += L" --autoplay-policy=no-user-gesture-required";
  return arguments;
}

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const BrowserSettings& settings) {
  return ComPtr<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions(browser_arguments(settings), user_language()));
}

}  // namespace browser_host::webview2
