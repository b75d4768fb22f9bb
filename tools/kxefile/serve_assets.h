// The desk's built-in style sheet and script.
#pragma once

namespace kxefile::desk {

extern const char* const kDeskCss;
extern const char* const kDeskJs;

}  // namespace kxefile::desk
