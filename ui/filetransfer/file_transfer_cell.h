// What a row of the file-transfer window shows, and the two pieces that
// show it: FileTransferCellDelegate paints every row (64 px: icon, name
// with size, who it goes to or comes from, the status text or the progress
// bar), and TransferRowButtons are the real buttons (accept, cancel or
// refuse, locate, send offline) that the window puts only on the rows in
// view, so a long list stays cheap.
//
// DescribeTransferCell is the one rule from a record to texts, colours,
// buttons and tool tips (FileTransferCell / OfflineFileMsgCell); the
// painting and the buttons only follow it.
//
// Threads: GUI thread.
#ifndef UI_FILETRANSFER_FILE_TRANSFER_CELL_H_
#define UI_FILETRANSFER_FILE_TRANSFER_CELL_H_

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPersistentModelIndex>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <array>

#include "ui/filetransfer/file_transfer_item.h"

class QPushButton;

struct TransferCellButton {
  bool shown = false;
  QString tip;
};

struct TransferCellContent {
  bool notice = false;     // an offline-file notice row (type 2)
  QString name;            // "name (size)"
  QString fileName;        // the last part of the path
  QString description;     // to or from whom
  QString status;          // the status text (or the record's error)
  QColor statusColor;
  bool showProgress = false;
  int percent = 0;
  QString progressTip;     // "50 B/200 B(25%)"
  QString iconTip;
  bool highlighted = false;
  // accept, cancel/refuse, locate, send offline
  TransferCellButton recv, cancel, locate, offline;
  // One line for screen readers: file, peer, state, percent.
  QString accessibleText;
};

namespace file_transfer {
inline const QColor kHighlightColor = QColor::fromRgbF(0.9529411764705882f, 0.9411764705882353f,
                                                        0.8509803921568627f);
inline const QColor kFailedColor = QColor::fromRgbF(0.7333333333333333f, 0.19607843137254902f,
                                                     0.19607843137254902f);
inline const QColor kStatusColor = QColor::fromRgbF(0.18823529411764706f, 0.47843137254901963f,
                                                     0.7803921568627451f);
inline constexpr int kRowHeight = 64;
// The icon's place in a row (double-clicks open the file only there).
inline constexpr int kIconX = 20;
inline constexpr int kIconY = 10;
inline constexpr int kIconSize = 32;
}  // namespace file_transfer

// Where a row's parts are drawn within its rectangle |row| (a notice row
// has a description and a status only).
struct TransferCellRects {
  QRect icon, name, description, status, progress, progressText;
};
TransferCellRects TransferCellLayout(const QRect& row, bool notice);
// The tool tip at |pos| in the row |row|: the file's name over the name,
// the status text over the status, the transferred amount over the
// progress bar, the icon's tip over the icon; empty elsewhere.
QString TransferCellTipAt(const TransferCellContent& content, const QRect& row, const QPoint& pos);

// |peer_name| is the peer's show name; |peer_offline| whether the peer's
// presence is 0.
TransferCellContent DescribeTransferCell(const FileTransferItemData& item, const QString& peer_name,
                                         bool peer_offline);
// The status text alone (getTransferStatusString).
QString TransferStatusString(const FileTransferItemData& item);

// The model role that carries a row's TransferCellContent.
inline constexpr int kTransferCellContentRole = Qt::UserRole + 1;
// The record itself (FileTransferItemData, by value).
inline constexpr int kTransferItemRole = Qt::UserRole + 2;

class FileTransferCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit FileTransferCellDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The tool tips of the row's parts (TransferCellTipAt).
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // The buttons of a row in view.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 signals:
  // A row's button was pressed: 0 accept, 1 cancel, 2 locate, 3 send offline.
  void buttonClicked(int row, int which);

 private:
  QIcon iconFor(const FileTransferItemData& item) const;
  mutable QHash<QString, QIcon> icons_;  // by extension ("/" for a folder)
};

// The buttons of one row, at its right end.
class TransferRowButtons : public QWidget {
  Q_OBJECT

 public:
  enum Which { kRecv = 0, kCancel = 1, kLocate = 2, kOffline = 3 };

  TransferRowButtons(const QModelIndex& index, QWidget* parent);
  // Shows |content|'s buttons; false when they are those already shown
  // (a progress step changes none of them).
  bool load(const TransferCellContent& content);
  QPushButton* button(int which) const { return buttons_[which]; }
  // Which button |widget| is, or -1.
  int whichOf(const QWidget* widget) const;
  // The shown buttons, left to right.
  QList<QWidget*> shownButtons() const;
  int row() const { return index_.row(); }
  // Width of the shown buttons.
  int neededWidth() const;

 signals:
  void clicked(int row, int which);

 private:
  QPersistentModelIndex index_;
  std::array<QPushButton*, 4> buttons_{};
  // What load() last showed: per button "+" and its tip, or empty when
  // hidden; then the file's name.
  QStringList loaded_;
};


Q_DECLARE_METATYPE(TransferCellContent)
Q_DECLARE_METATYPE(FileTransferItemData)

#endif  // UI_FILETRANSFER_FILE_TRANSFER_CELL_H_
