// Pushed rows merged into the document store under the bound of unknown
// fields (base/util/unknown_fields.h): a service that stores a row a server
// pushed keeps the fields it does not read with it, up to the bound for the
// stored row as a whole, so pushes merging into one row cannot grow it
// without end.
//
// Threads: wherever the caller may write the store (the core thread for
// pushes); the store locks itself.
#ifndef BIZ_SERVICE_PUSHED_ROWS_H_
#define BIZ_SERVICE_PUSHED_ROWS_H_

#include <string>

#include "base/util/property.h"
#include "base/util/unknown_fields.h"
#include "biz/core/vela.h"

// Merges |row| into the row |key| of |dataset| (IVela::SetDocItem). When
// |row| has fields |known| does not name, the stored row is read first, and
// they are dropped (noted in |log|) if with the stored row's they would
// come to more than the bound. A row without such fields is stored as it is.
// For pushed rows and for the rows of answers alike.
void MergePushedRow(IVela* vela, const std::string& dataset, const std::string& key, const Property& row,
                    bool notify, KnownTag known, DroppedFieldsLog& log);

#endif  // BIZ_SERVICE_PUSHED_ROWS_H_
