/*
 * Finds a named data file by trying the folder beside the executable, then the compiled-in install
 * folder. It returns the cleaned absolute path of the first regular file found, else "".
 */
#include "ui/common/shipped_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

std::string ShippedDataFile(const char* name) {
  QStringList folders;
  // Without an application object, applicationDirPath is unavailable and only the install folder
  // is tried.
  if (QCoreApplication::instance())
    folders << QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zem");
#ifdef ZEM_INSTALL_DATADIR
  folders << QStringLiteral(ZEM_INSTALL_DATADIR);
#endif
  for (const QString& folder : folders) {
    const QFileInfo file(QDir(folder).filePath(QLatin1String(name)));
    if (file.isFile()) return QDir::cleanPath(file.absoluteFilePath()).toStdString();
  }
  return std::string();
}

}  // namespace

std::string EmoticonCatalogueFile() { return ShippedDataFile("emoticons.xml"); }

std::string FaceCatalogueFile() { return ShippedDataFile("faces.xml"); }
