#include "app_main.h"
#include "app_qml_plugins.h"
#include "build_info.h"

#include <cstdio>
#include <cstring>

#ifndef QUILLKEY_VERSION
#define QUILLKEY_VERSION "0.0.0"
#endif

int main(int argc, char* argv[])
{
    // Answered before any window or platform service exists, so it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("岚钥 %s (build %s, %s)\n", QUILLKEY_VERSION, QUILLKEY_BUILD_NUMBER, QUILLKEY_BUILD_ID);
        return 0;
    }
    return quillkey::runApp(argc, argv, QUILLKEY_VERSION);
}
