#include "app_main.h"
#include "app_qml_plugins.h"

#ifndef QUILLKEY_VERSION
#define QUILLKEY_VERSION "0.0.0"
#endif

int main(int argc, char* argv[])
{
    return quillkey::runApp(argc, argv, QUILLKEY_VERSION);
}
