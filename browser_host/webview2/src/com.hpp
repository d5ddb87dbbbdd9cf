#pragma once

// The little COM support the host needs. MinGW has no WRL, so the objects the host hands to WebView2
// (completion and event handlers, the environment options) are small classes of our own, and every
// interface pointer the host holds has one owner.

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace browser_host::webview2 {

// Owns one reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds.
  explicit ComPtr(T* adopted) : m_ptr(adopted) {}
  // Adds a reference of its own.
  static ComPtr ref(T* ptr) {
    if (ptr) ptr->AddRef();
    return ComPtr(ptr);
  }
  ComPtr(const ComPtr& other) : m_ptr(other.m_ptr) {
    if (m_ptr) m_ptr->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* ptr = std::exchange(m_ptr, nullptr)) ptr->Release();
  }
  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  // For out parameters: drops what is held and lets the callee store a new reference.
  T** put() {
    reset();
    return &m_ptr;
  }
  // The interface iid of the same object, or nothing when the object does not offer it.
  template <class U>
  ComPtr<U> query(REFIID iid) const {
    ComPtr<U> out;
    if (m_ptr) (void)m_ptr->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* m_ptr = nullptr;
};

// Reference counting and QueryInterface for a class that implements exactly one interface besides
// IUnknown. Objects start with one reference, owned by whoever created them.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(REFIID iid) : m_iid(iid) {}
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, m_iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 private:
  const IID m_iid;
  std::atomic<ULONG> m_refs{1};
};

template <class Interface, class Invoke = decltype(&Interface::Invoke)>
class Handler;

// A completion or event handler: every WebView2 handler interface has one Invoke method. The body
// runs inside WebView2's own callback, so nothing may escape it.
template <class Interface, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public ComObject<Interface> {
 public:
  using Body = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> make(REFIID iid, Body body) {
    return ComPtr<Interface>(new Handler(iid, std::move(body)));
  }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return m_body ? m_body(args...) : S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  Handler(REFIID iid, Body body) : ComObject<Interface>(iid), m_body(std::move(body)) {}
  Body m_body;
};

template <class Interface>
ComPtr<Interface> make_handler(REFIID iid, typename Handler<Interface>::Body body) {
  return Handler<Interface>::make(iid, std::move(body));
}

// Frees a string WebView2 allocated for the caller.
class CoString {
 public:
  CoString() = default;
  ~CoString() { CoTaskMemFree(m_text); }
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  LPWSTR* put() {
    CoTaskMemFree(m_text);
    m_text = nullptr;
    return &m_text;
  }
  const wchar_t* get() const { return m_text ? m_text : L""; }

 private:
  LPWSTR m_text = nullptr;
};

// Text conversions between the host's UTF-8 and Windows' UTF-16; nothing for invalid input.
bool to_utf8(std::wstring_view text, std::string& out);
std::wstring to_utf16(std::string_view text);

// An HRESULT as text for messages, e.g. "0x80004005".
std::string hresult_text(HRESULT code);

}  // namespace browser_host::webview2
