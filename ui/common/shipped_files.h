// The catalogues shipped with the program, plain files under "share/zem/"
// beside the program's folder (the build tree's layout and an installed
// tree's alike), else in the install prefix's data folder. Each answers ""
// when neither holds the file.
//
// Threads: any, once the QCoreApplication exists (before it, only the
// install prefix is looked in).
#ifndef UI_COMMON_SHIPPED_FILES_H_
#define UI_COMMON_SHIPPED_FILES_H_

#include <string>

std::string EmoticonCatalogueFile();  // emoticons.xml
std::string FaceCatalogueFile();      // faces.xml

#endif  // UI_COMMON_SHIPPED_FILES_H_
