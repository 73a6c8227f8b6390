/*
 * Resolves one exported function from a module library, looking beside the program in ../lib/zem,
 * then in the install folder when the build defines one. The library is left loaded so the
 * returned pointer stays callable.
 */
#include "ui/platform/module_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include "base/util/log.h"

QFunctionPointer ResolveModuleFunction(const char* file_name, const char* function,
                                       const char* what) {
  QStringList folders;
  // Without an application object there is no program folder, so only the install folder is
  // searched.
  if (QCoreApplication::instance()) {
    folders << QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/zem");
  }
#ifdef ZEM_INSTALL_MODULEDIR
  folders << QStringLiteral(ZEM_INSTALL_MODULEDIR);
#endif
  for (const QString& folder : folders) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(file_name);
    if (!QFileInfo::exists(path)) continue;
    auto* library = new QLibrary(path);  // kept: the module's code lives in it
    if (QFunctionPointer resolved = library->resolve(function)) return resolved;
    ZLOG(qbase::kLogError, "%s not loaded: %s", what, library->errorString().toUtf8().constData());
    delete library;
    // The first existing file ends the search, even when its load fails; later folders are not
    // tried.
    return nullptr;
  }
  ZLOG(qbase::kLogError, "%s not found: %s", what, file_name);
  return nullptr;
}
