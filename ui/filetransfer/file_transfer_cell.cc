/*
 * Builds a file-transfer row in two steps: DescribeTransferCell turns a FileTransferItemData
 * record into a TransferCellContent (texts, colours, buttons, tips), and TransferCellLayout turns
 * a row rectangle into the rectangles of its parts. The delegate reads both from the model's two
 * roles, and paint and helpEvent use the same layout, so a tip always matches what is drawn under
 * the pointer. A row's buttons are an editor widget: createEditor makes them, setEditorData
 * reloads them only when their signature changes, and updateEditorGeometry pins them to the row's
 * top right. Icons are cached per extension, so each extension asks the workspace once.
 */
#include "ui/filetransfer/file_transfer_cell.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QToolTip>

#include "ui/common/localized_strings.h"
#include "ui/platform/workspace.h"
#include "ui/widgets/plain_text.h"

using namespace file_transfer;

namespace {

// The text column starts at 20 + 32 + 12 = 64 px, 12 px right of the icon.
constexpr int kTextX = kIconX + kIconSize + 12;
constexpr int kButtonSpacing = 4;
constexpr int kRightMargin = 10;
// Room kept at the right of the name and the description for the row's
// buttons, which sit at the top right; the status line below them runs to
// the row's right end.
constexpr int kButtonsRoom = 200;
constexpr int kButtonsTop = 6;
constexpr int kButtonsHeight = 28;

QString Tr(const char* key) { return LocalizedString(key); }

}  // namespace

// Example: row (0,0,600,64) has right() 599, so left is 64, upper_width max(60, 599-10-200-64) =
// 325, lower_width 525, and the progress bar is min(525-168, 260) = 260 wide. Its right() is 323,
// which puts progressText at x 331, y 41. Name and description stop short of the buttons, but the
// status line runs the full width. Rects left unset in a notice row stay empty QRects.
TransferCellRects TransferCellLayout(const QRect& r, bool notice) {
  TransferCellRects out;
  if (notice) {
    out.description = QRect(r.left() + kIconX, r.top() + 10, r.width() - 2 * kIconX, 20);
    out.status = QRect(r.left() + kIconX, r.top() + 34, r.width() - 2 * kIconX, 20);
    return out;
  }
  out.icon = QRect(r.left() + kIconX, r.top() + kIconY, kIconSize, kIconSize);
  const int left = r.left() + kTextX;
  const int upper_width = std::max(60, r.right() - kRightMargin - kButtonsRoom - left);
  const int lower_width = std::max(60, r.right() - kRightMargin - left);
  out.name = QRect(left, r.top() + 6, upper_width, 18);
  out.description = QRect(left, r.top() + 24, upper_width, 18);
  out.status = QRect(left, r.top() + 42, lower_width, 18);
  out.progress = QRect(left, r.top() + 43, std::min(lower_width - 168, 260), 14);
  out.progressText = QRect(out.progress.right() + 8, out.progress.top() - 2, 160, 18);
  return out;
}

// Order matters: icon, then name, then the progress area. While the bar shows, the status
// rectangle (top 42) lies under the bar (top 43) and is never tested. The description area never
// yields a tip.
QString TransferCellTipAt(const TransferCellContent& c, const QRect& row, const QPoint& pos) {
  const TransferCellRects rects = TransferCellLayout(row, c.notice);
  if (c.notice) return rects.status.contains(pos) ? c.status : QString();
  if (rects.icon.contains(pos)) return c.iconTip;
  if (rects.name.contains(pos)) return c.fileName;
  if (c.showProgress) {
    return rects.progress.united(rects.progressText).contains(pos) ? c.progressTip : QString();
  }
  return rects.status.contains(pos) ? c.status : QString();
}

// A non-empty errorMsg replaces any status text. Waiting, broken and peer-offline share one
// waiting text. Queued shows text only for peer-to-peer transfers. Running is empty because the
// progress bar stands in for it, and unknown statuses are also empty.
QString TransferStatusString(const FileTransferItemData& item) {
  if (!item.errorMsg.isEmpty()) return item.errorMsg;
  const bool s = item.isSender;
  switch (item.status) {
    case kStatusWaiting:
    case kStatusBroken:
    case kStatusPeerOffline:
      return Tr(s ? "FILETRANSFER_WAIT_TO_SEND" : "FILETRANSFER_WAIT_TO_RECV_ONLINE");
    case kStatusQueued:
      return item.type == kTypePeerToPeer ? Tr("FILETRANSFER_WAIT_BUSY") : QString();
    case kStatusRunning:
      return QStringLiteral("");
    case kStatusSenderCanceled:
      return Tr(s ? "FILETRANSFER_SEND_CANCELED" : "FILETRANSFER_RECV_CANCELED");
    case kStatusReceiverCanceled:
      return Tr(s ? "FILETRANSFER_SEND_DECLINED" : "FILETRANSFER_RECV_DECLINED");
    case kStatusCompleted:
      return Tr(s ? "FILETRANSFER_SEND_SUCCESSED" : "FILETRANSFER_RECV_SUCCESSED");
    case kStatusFailed:
      return Tr(s ? "FILETRANSFER_SEND_FAILED" : "FILETRANSFER_RECV_FAILED");
    default:
      return QString();
  }
}

// Offline-notice records return early with only a description, the errorMsg as status, and no
// buttons or icon tip. For other records the button rules run in order, and later ones override
// earlier ones. A failed offline receive ends with "receive again" and "refuse", whatever the
// earlier lines set.
TransferCellContent DescribeTransferCell(const FileTransferItemData& item, const QString& name_of_peer,
                                         bool peer_offline) {
  const QString peer_name = VisibleName(name_of_peer);
  TransferCellContent c;
  c.highlighted = item.statusChanged;
  if (item.type == kTypeOfflineNotice) {
    c.notice = true;
    c.description = FormatText(Tr("FILETRANSFER_OFFLINE_FILE_SEND_TO_PEER"), {peer_name});
    c.status = item.errorMsg;
    c.statusColor = kStatusColor;
    c.accessibleText = c.description + QStringLiteral(", ") + c.status;
    return c;
  }
  c.fileName = VisibleName(QFileInfo(item.filePath).fileName());
  c.name = QStringLiteral("%1 (%2)").arg(c.fileName, FormattedFileSize(static_cast<int64_t>(item.fileSize)));
  const bool p2p = item.type == kTypePeerToPeer;
  const char* format = item.isSender ? (p2p ? "FILETRANSFER_FILE_SEND_TO_PEER"
                                            : "FILETRANSFER_OFFLINE_FILE_SEND_TO_PEER")
                                     : (p2p ? "FILETRANSFER_FILE_FROM_PEER"
                                            : "FILETRANSFER_OFFLINE_FILE_FROM_PEER");
  c.description = FormatText(Tr(format), {peer_name});
  c.status = TransferStatusString(item);
  c.statusColor = item.status == kStatusFailed ? kFailedColor : kStatusColor;
  if (item.isSender || item.status == kStatusCompleted) c.iconTip = Tr("FILE_TRANSFER_TIPS_OPEN_FILE");

  const bool ended = InGroup(item.status, kStatusEnded);
  if (!item.isSender && item.status == kStatusWaiting) c.recv = {true, Tr("FILE_TRANSFER_TIPS_RECV")};
  if (!item.isSender && item.status == kStatusBroken)
    c.recv = {true, Tr("FILE_TRANSFER_TIPS_RECV_CONTINUE")};
  if (!ended)
    c.cancel = {true, Tr(item.isSender ? "FILE_TRANSFER_TIPS_CANCEL" : "FILE_TRANSFER_TIPS_REFUSE")};
  if (item.status == kStatusCompleted || (item.isSender && ended))
    c.locate = {true, Tr("FILE_TRANSFER_TIPS_OPEN_IN_FINDER")};
  if (item.isSender && item.status == kStatusPeerOffline && !item.isFolder)
    c.offline = {true, Tr("FILE_TRANSFER_TIPS_SEND_OFFLINE")};
  if (item.isSender && InGroup(item.status, kStatusNotStarted) && peer_offline)
    c.offline = {true, Tr("FILE_TRANSFER_TIPS_SEND_OFFLINE")};
  if (!item.isSender && item.type == kTypeOffline && item.status == kStatusFailed) {
    c.recv = {true, Tr("FILE_TRANSFER_TIPS_RECV_AGAIN")};
    c.cancel = {true, Tr("FILE_TRANSFER_TIPS_REFUSE")};
  }

  // The percent is always filled, but only a running transfer shows the bar and the
  // "done/total(percent%)" tip.
  c.percent = item.percent();
  if (item.status == kStatusRunning) {
    c.showProgress = true;
    c.progressTip = QStringLiteral("%1/%2(%3%)")
                        .arg(FormattedFileSize(static_cast<int64_t>(item.transferedSize)),
                             FormattedFileSize(static_cast<int64_t>(item.fileSize)))
                        .arg(c.percent);
  }
  // Screen readers hear the percent while running and the status text otherwise, e.g. "a.txt,
  // <description>, 40%".
  const QString state = c.showProgress ? QStringLiteral("%1%").arg(c.percent) : c.status;
  c.accessibleText = QStringLiteral("%1, %2, %3").arg(c.fileName, c.description, state);
  return c;
}

// ------------------------------------------------------------------ delegate

FileTransferCellDelegate::FileTransferCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Every row is kRowHeight (64) high whatever the option says; the 200 width is only a nominal
// hint.
QSize FileTransferCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  (void)option;
  return QSize(200, kRowHeight);
}

// The key is the extension with its dot ("x.tar.gz" gives ".gz"), empty for a name without a dot,
// and "/" for any folder. So the first folder's icon serves all later folders, and a style
// fallback icon is cached like a real one.
QIcon FileTransferCellDelegate::iconFor(const FileTransferItemData& item) const {
  const QString name = QFileInfo(item.filePath).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString key = item.isFolder ? QStringLiteral("/") : (dot < 0 ? QString() : name.mid(dot));
  auto it = icons_.find(key);
  if (it != icons_.end()) return *it;
  // The icon of the kind of file, by its extension (the file need not exist).
  QIcon icon = Workspace::current().iconForFile(
      item.isFolder ? item.filePath : QStringLiteral("file") + key, item.isFolder);
  if (icon.isNull()) {
    // No icon theme: the style's plain file or folder.
    icon = QApplication::style()->standardIcon(item.isFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  }
  icons_.insert(key, icon);
  return icon;
}

// Layers are drawn in order: highlight fill, a 60-alpha focus tint over it, the bottom separator,
// then content. painter->save() is matched by restore() on both the notice early return and the
// normal end.
void FileTransferCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  const auto c = index.data(kTransferCellContentRole).value<TransferCellContent>();
  const auto item = index.data(kTransferItemRole).value<FileTransferItemData>();
  const QRect r = option.rect;
  painter->save();
  if (c.highlighted) painter->fillRect(r, kHighlightColor);
  if (option.state & QStyle::State_HasFocus) {
    QColor focus = option.palette.color(QPalette::Highlight);
    focus.setAlpha(60);
    painter->fillRect(r, focus);
  }
  painter->setPen(QColor(0xdd, 0xdd, 0xdd));
  painter->drawLine(r.bottomLeft(), r.bottomRight());

  const QColor text = option.palette.color(QPalette::Text);
  const TransferCellRects rects = TransferCellLayout(r, c.notice);
  if (c.notice) {
    painter->setPen(text);
    painter->drawText(rects.description, Qt::AlignLeft | Qt::AlignVCenter, c.description);
    painter->setPen(c.statusColor);
    painter->drawText(rects.status, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(c.status, Qt::ElideRight, rects.status.width()));
    painter->restore();
    return;
  }
  // The name is elided in the middle, so its start and the trailing "(size)" both stay visible.
  // The description uses the placeholder colour, and the status line shows only when the bar does
  // not.
  iconFor(item).paint(painter, rects.icon);

  QFont bold = option.font;
  bold.setBold(true);
  painter->setFont(bold);
  painter->setPen(text);
  const QFontMetrics bold_metrics(bold);
  painter->drawText(rects.name, Qt::AlignLeft | Qt::AlignVCenter,
                    bold_metrics.elidedText(c.name, Qt::ElideMiddle, rects.name.width()));
  painter->setFont(option.font);
  const QFontMetrics metrics(option.font);
  painter->setPen(option.palette.color(QPalette::PlaceholderText));
  painter->drawText(rects.description, Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(c.description, Qt::ElideRight, rects.description.width()));
  if (c.showProgress) {
    QStyleOptionProgressBar bar;
    bar.rect = rects.progress;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = c.percent;
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.textVisible = false;
    bar.palette = option.palette;
    // The style comes from the view when there is one, so the bar matches the view's own style.
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
    painter->setPen(text);
    painter->drawText(rects.progressText, Qt::AlignLeft | Qt::AlignVCenter, c.progressTip);
  } else {
    painter->setPen(c.statusColor);
    painter->drawText(rects.status, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(c.status, Qt::ElideRight, rects.status.width()));
  }
  painter->restore();
}

// Only ToolTip events are handled here; all others go to the base class. With no tip at the
// pointer, any tip already showing is hidden and the event is ignored. Passing option.rect makes
// Qt hide the tip once the pointer leaves the row.
bool FileTransferCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                         const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
  if (!event || !view || event->type() != QEvent::ToolTip) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  const auto c = index.data(kTransferCellContentRole).value<TransferCellContent>();
  const QString tip = TransferCellTipAt(c, option.rect, event->pos());
  if (tip.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
    return false;
  }
  // Peers' names and texts stay plain text in the tip too: escaped inside
  // markup of our own, so Qt never reads them as markup.
  QToolTip::showText(event->globalPos(), PlainToolTip(tip), view->viewport(), option.rect);
  return true;
}

// Notice rows get no editor, so they never have buttons. Each row's clicked signal is forwarded
// unchanged as the delegate's buttonClicked.
QWidget* FileTransferCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                const QModelIndex& index) const {
  if (index.data(kTransferCellContentRole).value<TransferCellContent>().notice) return nullptr;
  auto* buttons = new TransferRowButtons(index, parent);
  connect(buttons, &TransferRowButtons::clicked, this, &FileTransferCellDelegate::buttonClicked);
  return buttons;
}

// If load() reports that nothing changed, the geometry is left alone. That is the usual case,
// since a progress step changes no button. The editor's parent is the view's viewport, and its
// parent is the view, whose visualRect gives viewport coordinates.
void FileTransferCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* buttons = qobject_cast<TransferRowButtons*>(editor);
  if (!buttons || !buttons->load(index.data(kTransferCellContentRole).value<TransferCellContent>()))
    return;
  // The set of buttons changed its width: keep it at the row's right end.
  if (auto* view = qobject_cast<QAbstractItemView*>(editor->parentWidget()
                                                        ? editor->parentWidget()->parentWidget()
                                                        : nullptr)) {
    QStyleOptionViewItem option;
    option.rect = view->visualRect(index);
    updateEditorGeometry(editor, option, index);
  }
}

// The widget's right edge sits kRightMargin inside the row's right end. For example, right() 599
// with needed width 150 gives x 440, spanning 440 to 589, 6 px below the row's top. Height is
// capped at 28 and by the row's height.
void FileTransferCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                    const QModelIndex&) const {
  auto* buttons = qobject_cast<TransferRowButtons*>(editor);
  if (!buttons) return;
  const QRect r = option.rect;
  const int width = buttons->neededWidth();
  const int height = std::min(kButtonsHeight, r.height());
  editor->setGeometry(r.right() - kRightMargin - width + 1, r.top() + kButtonsTop, width, height);
}

// ------------------------------------------------------------------ buttons

TransferRowButtons::TransferRowButtons(const QModelIndex& index, QWidget* parent)
    : QWidget(parent), index_(index) {
  // The four buttons are created hidden, in the Which order that clicked() reports. The lambda
  // reads index_.row() when clicked, and the persistent index keeps that row current after rows
  // are inserted or removed. autoDefault is off so a focused button does not become a dialog
  // default.
  setObjectName(QStringLiteral("transferRowButtons"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kButtonSpacing);
  static const char* const kNames[] = {"recvButton", "cancelButton", "locateFileButton",
                                       "offlineButton"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QPushButton(this);
    b->setObjectName(QLatin1String(kNames[i]));
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoDefault(false);
    b->hide();
    layout->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, i] { emit clicked(index_.row(), i); });
    buttons_[static_cast<size_t>(i)] = b;
  }
}

// The signature holds, per button, "+tip" when shown or an empty string when hidden, then the file
// name. For example, only recv shown gives ["+T", "", "", "", name]. The "+" tells a shown button
// with an empty tip apart from a hidden one. isVisibleTo(this) compares against the requested
// state, so it also works while this widget itself is hidden.
bool TransferRowButtons::load(const TransferCellContent& c) {
  const TransferCellButton* wanted[] = {&c.recv, &c.cancel, &c.locate, &c.offline};
  QStringList loaded;
  for (const TransferCellButton* w : wanted) loaded << (w->shown ? QLatin1Char('+') + w->tip : QString());
  loaded << c.fileName;
  if (loaded == loaded_) return false;
  loaded_ = loaded;
  for (size_t i = 0; i < 4; ++i) {
    QPushButton* b = buttons_[i];
    const TransferCellButton& w = *wanted[i];
    b->setText(w.tip);
    b->setToolTip(w.tip);
    b->setAccessibleName(w.tip);
    b->setAccessibleDescription(c.fileName);
    if (w.shown != b->isVisibleTo(this)) {
      // A button that disappears under the keyboard hands it to the row.
      if (!w.shown && b->hasFocus() && parentWidget()) parentWidget()->parentWidget()->setFocus();
      b->setVisible(w.shown);
    }
  }
  return true;
}

// Layout order is creation order, which is why the list runs left to right.
QList<QWidget*> TransferRowButtons::shownButtons() const {
  QList<QWidget*> out;
  for (QPushButton* b : buttons_) {
    if (b->isVisibleTo(this)) out << b;
  }
  return out;
}

// Sums the shown buttons' size hints with 4 px between them; shown buttons of 70 and 80 give 154.
// With none shown it returns 1, not 0, so setGeometry never gets a zero width.
int TransferRowButtons::neededWidth() const {
  int width = 0;
  for (QPushButton* b : buttons_) {
    if (!b->isVisibleTo(this)) continue;
    if (width) width += kButtonSpacing;
    width += b->sizeHint().width();
  }
  return std::max(width, 1);
}

// The index returned is the same 0 to 3 number carried by clicked() and buttonClicked().
int TransferRowButtons::whichOf(const QWidget* widget) const {
  for (int i = 0; i < 4; ++i) {
    if (buttons_[static_cast<size_t>(i)] == widget) return i;
  }
  return -1;
}
