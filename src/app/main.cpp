#include "app_main.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quillkey_KitPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_HomePlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_AppPlugin)

#ifndef QUILLKEY_VERSION
#define QUILLKEY_VERSION "0.0.0"
#endif

int main(int argc, char* argv[])
{
    return quillkey::runApp(argc, argv, QUILLKEY_VERSION);
}
