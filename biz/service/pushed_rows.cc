/*
 * Writes a server row into the document store, letting unread fields through only while they stay
 * within the bound, counted together with those the stored row already holds.
 */
#include "biz/service/pushed_rows.h"

#include <algorithm>
#include <utility>

void MergePushedRow(IVela* vela, const std::string& dataset, const std::string& key, const Property& row,
                    bool notify, KnownTag known, DroppedFieldsLog& log) {
  if (!vela) return;
  // A row holding only known fields is stored without first reading the stored row.
  if (std::none_of(row.props().begin(), row.props().end(),
                   [known](const auto& field) { return !known(field.first); })) {
    vela->SetDocItem(dataset, key, row, notify);
    return;
  }
  Property stored;
  vela->GetDocItem(dataset, key, stored);
  Property bounded = row;
  BoundMergedUnknownFields(&bounded, stored, known, log);
  vela->SetDocItem(dataset, key, std::move(bounded), notify);
}
