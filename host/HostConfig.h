#pragma once

#include <string_view>

namespace halvern::host {

// Sent with every served page and repeated in a meta element of index.html.
// The page talks to the core through the window's message handler or, in
// browser mode, its own origin; images may come from the asset scheme.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self'; img-src 'self' data: halvern-asset:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:";

// The window serves the UI under this scheme and host: halvern://app/.
inline constexpr std::string_view kAppScheme = "halvern";
inline constexpr std::string_view kAppOrigin = "halvern://app";

inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 1100;
inline constexpr int kWindowMinHeight = 700;

} // namespace halvern::host
