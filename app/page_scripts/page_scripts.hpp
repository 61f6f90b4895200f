#pragma once
// The three start scripts of window `main`, as the program carries them.

#include <string_view>

namespace quelt::page_scripts {

// The native-shell script: the top-level document's script that defines `WextalNativeShell`
// and the page hooks. The main window puts its prelude lines (language, passkey relying
// party) directly in front of this text and registers both as one top-level-only script.
// It does nothing unless the framework's page-side IPC global `__queltIpc` exists, so the
// framework's own script must be registered before it.
std::string_view native_shell_script();

// The WebRTC removal script, registered for every frame after the native-shell script.
std::string_view webrtc_removal_script();

// The tile-frame bridge script, registered for every frame after the WebRTC removal script.
std::string_view tile_frame_bridge_script();

}  // namespace quelt::page_scripts
