// The cells of the recent-session list: the fixed directory rows
// (LeftSectionCellView), the separator, the two headers (LeftGroupCellView,
// the current one with the unread badge) and the conversations
// (LeftSessionCellView), drawn by one item delegate (LeftCellDelegate) over
// the selection of ZemImageTableRowView.
//
// Each cell's look is worked out by a small pure function (which images,
// which texts, which colour) that the painter then draws; images are drawn
// at the painter's pixel ratio, so they stay sharp at any scale.
//
// Threads: GUI thread only.
#ifndef UI_MAINWINDOW_LEFT_CELL_VIEWS_H_
#define UI_MAINWINDOW_LEFT_CELL_VIEWS_H_

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>

#include "ui/widgets/cell_pixmaps.h"
#include "ui/widgets/table_row_views.h"

class LeftCellBaseModel;
class LeftSessionCellModel;

// The list's item roles beyond display, tool tip and accessible text.
enum LeftCellRole {
  kLeftCellModelRole = Qt::UserRole + 1,  // const LeftCellBaseModel* (as quintptr)
  kLeftCellKindRole,                      // the row kind (tag)
  kLeftCellUnreadRole,                    // the header's total, a session's count
};

// Title colour of a row that is not selected: (86, 80, 96).
QColor leftCellTitleColor();

// Row height in points by row kind; a kind outside 0-6 is a session row.
int leftRowHeight(int64_t kind);

// The unread badge on the current header.
struct LeftBadge {
  bool hidden = true;
  int width = 0;      // 22, 30 or 36 points
  int point_size = 0; // of "Lucida Grande"
  QString text;       // "1".."99", "99+"
  QString image;      // "unreadOneButtonBK.png", ...
};
LeftBadge leftBadgeForCount(int64_t count);
// The badge drawn alone (image and text), |badge.width| x 26 points at
// |device_pixel_ratio|; a null pixmap for a hidden badge.
QPixmap leftBadgePixmap(const LeftBadge& badge, qreal device_pixel_ratio);

// What a conversation cell shows.
struct LeftSessionCellLook {
  bool person = false;
  uint32_t presence = 0;
  int64_t portrait = 0;
  QString image_name;   // classifyImageName for other rows
  QString state_image;  // empty: the state icon is hidden
  bool unread_dot = false;
  QString title;
  QColor title_color;
};
// Reads presence and portrait of a person row through ModelSources.
LeftSessionCellLook lookOfSessionCell(const LeftSessionCellModel& model, bool selected);
// The state icon of a presence: hidden for 0 (offline) and 1 (online),
// "ContactList_Busy.png" for 257, "ContactList_Leave.png" for 258 and the
// other states.
QString leftStateImageForPresence(uint32_t presence);

// Paints the rows by kind. The selection background is the image row
// view's; a selected row's title is white.
class LeftCellDelegate : public ZemImageTableRowView {
  Q_OBJECT

 public:
  explicit LeftCellDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Where the parts of a row of |rect| go (for painting and tests).
  static QRect sessionPortraitRect(const QRect& rect);
  static QRect sessionStateRect(const QRect& rect);
  static QRect sessionTitleRect(const QRect& rect);
  static QRect sessionDotRect(const QRect& rect);
  static QRect badgeRect(const QRect& rect, int width);

 private:
  void drawImage(QPainter* painter, const QString& name, const QRect& rect) const;
  void paintSection(QPainter* painter, const QStyleOptionViewItem& option,
                    const LeftCellBaseModel& model, bool selected) const;
  void paintGroup(QPainter* painter, const QStyleOptionViewItem& option,
                  const LeftCellBaseModel& model, int64_t unread) const;
  void paintSession(QPainter* painter, const QStyleOptionViewItem& option,
                    const LeftSessionCellModel& model, bool selected) const;

  mutable CellPixmaps pixmaps_;
};

#endif  // UI_MAINWINDOW_LEFT_CELL_VIEWS_H_
