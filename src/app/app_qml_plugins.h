#pragma once

// Every QML module of the app, imported once by each program that loads the app's window (the app,
// its window tests and benchmarks). The modules are static libraries: without the import their
// types never register.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quillkey_KitPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_HomePlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_CloudScreensPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_ExportPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_AppPlugin)
