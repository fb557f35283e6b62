// The bridge to native extension classes: the shared objects that the
// options name ("QBNumExtensionClasses" and "QBExtensionClass0", 1, ... of the
// "iOS" settings) are loaded from the game's folder at every start of the
// runner, told of the launch (onLaunch, then Init) and of the life cycle
// (onPause when the window loses the focus, onResume when it gains it, onStop
// when the process ends), and serve the game's native extension functions:
// a call goes to the first object of the package's class, to its first
// method whose name begins with the function's external name and whose
// argument count and text-or-number kinds agree. Main thread only.
#pragma once

#include <string>

struct ExtensionMethodCall;

// A setting of the "iOS" section; false when absent.
using ExtensionConfigFn = bool (*)(const char* key, std::string* value);
// Hands the runner SetupExtensions and the extension calls the bridge.
void ExtensionBridge_Install(ExtensionConfigFn config);

// Loads the named classes (replacing the previous objects when any is named)
// and runs their onLaunch and Init.
void ExtensionBridge_Setup();
// The platform method call (extension/extension_binding.h).
void ExtensionBridge_Call(const ExtensionMethodCall& call, double* number, std::string* text, bool* isText);

void ExtensionBridge_Pause();
void ExtensionBridge_Resume();
// onStop to every object, then every object and library goes.
void ExtensionBridge_Stop();
// The number of extension objects (tests).
int ExtensionBridge_Count();
