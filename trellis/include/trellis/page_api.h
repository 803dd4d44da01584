// The page API script: defines window.__TRELLIS__ (core.invoke and the event
// group) in a page. Applications put page_api_script() into
// AppContext::global_api_scripts; the framework then adds every script of
// that list to the top-level frame of every page, at document start, before
// the window's own initialization scripts.
//
// The invoke key. The script carries kInvokeKeyPlaceholder where the
// per-process bridge key belongs. The framework replaces every occurrence of
// the placeholder in every global API script when it installs the scripts,
// so the key lives only inside the script's closure and never in a page
// global. A script of the list without the placeholder is installed as is.
#pragma once

#include <string_view>

namespace trellis {

inline constexpr std::string_view kInvokeKeyPlaceholder = "@@TRELLIS_INVOKE_KEY@@";

// The name of the script message handler of the command bridge
// (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeHandlerName = "trellis_ipc";

// The local asset address of the front end.
inline constexpr std::string_view kAssetScheme = "trellis";
inline constexpr std::string_view kAssetOrigin = "trellis://localhost";

std::string_view page_api_script();

}  // namespace trellis
