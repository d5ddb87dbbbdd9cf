// The page channel: messages from the page's documents, the top level's and each frame's, judged by
// the sender the runtime reports.

#include <memory>
#include <string>

#include "host_state.hpp"

namespace browser_host::webview2 {

std::string page_channel_script() {
  return "Object.defineProperty(window, '" + std::string(kPageChannelObject) +
         "', { value: Object.freeze({ postMessage: function (message) { "
         "window.chrome.webview.postMessage(message); } }) });";
}

// A message from the top-level document. Source is the address of the document that sent it, as
// the runtime knows it: a command call is judged by that document's origin, whatever it says.
HRESULT HostState::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::string source_text;
  std::string message;
  if (!read_web_message(args, source_text, message)) return S_OK;
  const ComPtr<ICoreWebView2> sender = webview;
  const bool command = requests && requests->on_page_message(source_text, message, [sender](const std::string& answer) {
    // The runtime drops the answer if the document has gone meanwhile.
    if (sender) (void)sender->PostWebMessageAsJson(to_utf16(answer).c_str());
  });
  if (!command && settings.callbacks.message) settings.callbacks.message(shell_url(std::move(source_text)), message);
  return S_OK;
}

// A message from a frame's document: judged by that frame's own document, never the top level's.
// Other messages of frames go nowhere: the page channel's listeners hear the top level only.
HRESULT HostState::on_frame_message(ICoreWebView2Frame* frame, ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::string source_text;
  std::string message;
  if (!frame || !read_web_message(args, source_text, message) || !requests) return S_OK;
  const auto sender = ComPtr<ICoreWebView2Frame>::ref(frame).query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
  (void)requests->on_page_message(source_text, message, [sender](const std::string& answer) {
    if (sender) (void)sender->PostWebMessageAsJson(to_utf16(answer).c_str());
  });
  return S_OK;
}

// Not a string, or not representable: dropped without notice.
bool HostState::read_web_message(ICoreWebView2WebMessageReceivedEventArgs* args, std::string& source_text,
                                 std::string& message) {
  CoString source;
  CoString text;
  return args && SUCCEEDED(args->get_Source(source.put())) && to_utf8(source.get(), source_text) &&
         SUCCEEDED(args->TryGetWebMessageAsString(text.put())) && to_utf8(text.get(), message);
}

// Every frame, nested ones included, where the runtime reports them: each one's messages come
// with its own document's address.
HRESULT HostState::on_frame_created(ICoreWebView2FrameCreatedEventArgs* args) {
  ComPtr<ICoreWebView2Frame> frame;
  if (!args || FAILED(args->get_Frame(frame.put())) || !frame) return S_OK;
  std::weak_ptr<HostState> weak = weak_from_this();
  if (auto frame2 = frame.query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2)) {
    auto handler = make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
        IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
        [weak](ICoreWebView2Frame* sender, ICoreWebView2WebMessageReceivedEventArgs* message) -> HRESULT {
          auto live = weak.lock();
          return live ? live->on_frame_message(sender, message) : S_OK;
        });
    EventRegistrationToken token{};
    (void)frame2->add_WebMessageReceived(handler.get(), &token);
  }
  if (auto frame7 = frame.query<ICoreWebView2Frame7>(IID_ICoreWebView2Frame7)) {
    auto handler = make_handler<ICoreWebView2FrameChildFrameCreatedEventHandler>(
        IID_ICoreWebView2FrameChildFrameCreatedEventHandler,
        [weak](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* child) -> HRESULT {
          auto live = weak.lock();
          return live ? live->on_frame_created(child) : S_OK;
        });
    EventRegistrationToken token{};
    (void)frame7->add_FrameCreated(handler.get(), &token);
  }
  return S_OK;
}

}  // namespace browser_host::webview2
