// STAND-IN until script exceptions are built: an uncaught exception is
// reported without the game's unhandled-exception handler.
#include <cstdlib>
#include <string>

#include "core/runtime_error.h"
#include "vm/script_prepare.h"

void VM_ReportUnhandledException(const QBWFLException& exception) {
    const std::string rule(92, '#');
    std::string report = rule + "\n" + exception.longMessage + "\n" + rule + "\n";
    for (const std::string& line : exception.stacktrace) report += line + "\n";
    Error_Report(report.c_str(), true);
    // The process ends through the error path's exit hook.
    ErrorExitFn exitProcess = Error_SetExitHook(nullptr);
    Error_SetExitHook(exitProcess);
    exitProcess(1);
    abort();
}
