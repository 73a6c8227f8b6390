#include "biz/service/pushed_rows.h"

#include <algorithm>
#include <utility>

void MergePushedRow(IVela* vela, const std::string& dataset, const std::string& key, Property row,
                    bool notify, KnownTag known, DroppedFieldsLog& log) {
  if (!vela) return;
  if (std::any_of(row.props().begin(), row.props().end(),
                  [known](const auto& field) { return !known(field.first); })) {
    Property stored;
    vela->GetDocItem(dataset, key, stored);
    BoundMergedUnknownFields(&row, stored, known, log);
  }
  vela->SetDocItem(dataset, key, std::move(row), notify);
}
