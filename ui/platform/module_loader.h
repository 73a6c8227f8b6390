// Our own modules (lib/zem/*.so), loaded when a feature first needs them so
// that the libraries behind them stay out of the program's start.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_MODULE_LOADER_H_
#define UI_PLATFORM_MODULE_LOADER_H_

#include <QtGlobal>

// |function| of the module |file_name|, found beside a program of the build
// tree ("<program folder>/../lib/zem"), else where an install puts it. The
// module stays loaded. Null when it is not found or not loaded (logged,
// naming |what|).
QFunctionPointer ResolveModuleFunction(const char* file_name, const char* function,
                                       const char* what);

#endif  // UI_PLATFORM_MODULE_LOADER_H_
