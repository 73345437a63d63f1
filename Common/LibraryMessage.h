// Message boxes shown by a library (internal).
//
// A library has no window of its own and must not depend on the program's toolkit, yet a
// failure the user has to see (a cascade that cannot be loaded, a camera that cannot be
// opened) must reach the screen when there is one. The program exports the C function
//     int Vizara_ShowMessage(const char* text, const char* caption, int icon);
// (text and caption UTF-8; icon one of the kinds below; returns 1 for OK or Yes, 0 for No)
// which shows a foreground message box without an owner on the user-interface thread and
// waits for it. A process without that function (a tool, a test) gets the text on standard
// error instead and nothing blocks.
#pragma once

#include <dlfcn.h>

#include <cstdio>

namespace vizara {

enum LibraryMessageIcon { kIconError = 0, kIconWarning = 1, kIconInformation = 2, kIconQuestion = 3 };

inline int ShowLibraryMessage(const char* text, const char* caption, LibraryMessageIcon icon)
{
    using ShowFn = int (*)(const char*, const char*, int);
    const auto show = reinterpret_cast<ShowFn>(dlsym(RTLD_DEFAULT, "Vizara_ShowMessage"));
    if (show != nullptr)
        return show(text, caption, icon);
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return 1;
}

}  // namespace vizara
