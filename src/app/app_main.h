#pragma once

#include <functional>

class QQuickWindow;

namespace quillkey {

class AppContext;

// Watches the running app from outside (the start benchmark): called once the window exists,
// before the startup gate starts.
using AppObserver = std::function<void(QQuickWindow& window, AppContext& context)>;

// The whole app: the platform services, the window and the event loop. Returns the exit status.
int runApp(int argc, char* argv[], const char* version, const AppObserver& observe = {});

} // namespace quillkey
