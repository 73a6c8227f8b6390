// TeamMemberCell: paints a member row of the member list and of the team
// information window (column 0 of TeamMemberListModel): the small portrait
// (the offline one for an offline member when the list shows online
// state), the display name, the role mark and the state mark. The marks
// and names come from the model's roles; texts are painted as plain text.
// The pictures are rendered once per image and pixel ratio.
//
// Threads: GUI thread only.
#ifndef UI_TEAM_TEAM_MEMBER_CELL_H_
#define UI_TEAM_TEAM_MEMBER_CELL_H_

#include <QHash>
#include <QPixmap>

#include "ui/widgets/cell_pixmaps.h"
#include "ui/widgets/table_row_views.h"

class TeamMemberCell : public ZemTableRowView {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 30;

  explicit TeamMemberCell(QObject* parent = nullptr);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  mutable CellPixmaps pixmaps_;
};

#endif  // UI_TEAM_TEAM_MEMBER_CELL_H_
