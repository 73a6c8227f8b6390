/*
 * Paints the rows of the recent-session list. paint reads the row's model pointer from a custom
 * item role, draws the selection image, and then hands the row to a painter chosen by the row's
 * tag: section, separator, header or session. Pure helpers decide row heights, unread badges,
 * presence icons and a session cell's look, and the painters only draw what those helpers return.
 * Static geometry functions give each part's rectangle from the row rectangle. pixmaps_ caches the
 * images drawn at the painter's pixel ratio.
 */
#include "ui/mainwindow/left_cell_views.h"

#include <QAbstractItemView>
#include <QFont>
#include <QPainter>

#include "ui/mainwindow/left_session_data_manager.h"
#include "ui/models/model_sources.h"
#include "ui/util/app_images.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/views.h"

namespace {

// Every badge image and badge rectangle uses this height, whatever the badge's width.
constexpr int kBadgeHeight = 26;
// Side margin in points, applied on both the left and right edges of a row.
constexpr int kMargin = 14;

const LeftCellBaseModel* ModelOf(const QModelIndex& index) {
  // The model is stored in the role as a plain integer address. A row without that role yields 0,
  // which gives a null model, and paint then draws nothing.
  return reinterpret_cast<const LeftCellBaseModel*>(
      index.data(kLeftCellModelRole).value<quintptr>());
}

qreal RatioOf(const QPainter* painter) {
  // Falls back to a ratio of 1.0 when there is no painter or no paint device, so images are then
  // built at logical size.
  return painter && painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
}


void DrawTitle(QPainter* painter, const QRect& rect, const QString& title, const QColor& color,
               const QFont& font) {
  // save and restore keep this title's font and pen from leaking into the parts drawn after it.
  painter->save();
  painter->setFont(font);
  painter->setPen(color);
  // The title is elided on the right to fit the rectangle's width, so a long name ends in an
  // ellipsis instead of overflowing onto the arrow or badge.
  const QString text =
      painter->fontMetrics().elidedText(title, Qt::ElideRight, rect.width());
  painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
  painter->restore();
}

QRect CenteredIn(const QRect& row, int x, int width, int height) {
  // x is an offset from the row's left edge, and the box is centred vertically. For example, a row
  // at top 0 with height 34 and a box of height 24 gives a top of (34 − 24) / 2 = 5.
  return QRect(row.left() + x, row.top() + (row.height() - height) / 2, width, height);
}

}  // namespace

QColor leftCellTitleColor() { return QColor(86, 80, 96); }

int leftRowHeight(int64_t kind) {
  // The three directory rows are 42 points tall, the separator is 1, the two headers are 26, and
  // every other kind, including unknown kinds, is drawn as a 34-point session row.
  switch (kind) {
    case kLeftCellEnterprise:
    case kLeftCellContacts:
    case kLeftCellTeams:
      return 42;
    case kLeftCellSeparator:
      return 1;
    case kLeftCellCurrentHeader:
    case kLeftCellHistoryHeader:
      return 26;
    default:
      return 34;
  }
}

LeftBadge leftBadgeForCount(int64_t count) {
  LeftBadge badge;
  // A zero or negative count keeps the default badge, which is hidden with width 0, so paintGroup
  // reserves no room for it.
  if (count <= 0) return badge;
  badge.hidden = false;
  // The width grows with the digit count. For example, 7 gives a 22-point badge, 42 gives 30
  // points, and 150 gives 36 points showing "99+" in a smaller size 13 font.
  if (count < 10) {
    badge = {false, 22, 15, QString::number(count), QStringLiteral("unreadOneButtonBK.png")};
  } else if (count < 100) {
    badge = {false, 30, 15, QString::number(count), QStringLiteral("unreadTowButtonBK.png")};
  } else {
    badge = {false, 36, 13, QStringLiteral("99+"), QStringLiteral("unreadThreeButtonBK.png")};
  }
  return badge;
}

QPixmap leftBadgePixmap(const LeftBadge& badge, qreal device_pixel_ratio) {
  // A hidden badge or a ratio of zero or less gives a null pixmap.
  if (badge.hidden || device_pixel_ratio <= 0) return QPixmap();
  const QSize size(badge.width, kBadgeHeight);
  // The pixmap is allocated in device pixels and tagged with the ratio, so it paints at the
  // badge's logical size. For example, width 30 at ratio 2 is allocated as 60 × 52 pixels and
  // drawn as 30 × 26.
  QPixmap pixmap(size * device_pixel_ratio);
  pixmap.setDevicePixelRatio(device_pixel_ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QPixmap image = AppPixmap(badge.image, size, device_pixel_ratio);
  // If the background image is missing, only the white count text is drawn.
  if (!image.isNull()) painter.drawPixmap(QRect(QPoint(0, 0), size), image);
  QFont font(QStringLiteral("Lucida Grande"));
  font.setPixelSize(badge.point_size);
  painter.setFont(font);
  painter.setPen(Qt::white);
  // The text sits one point lower than the image.
  painter.drawText(QRect(0, 1, size.width(), size.height()), Qt::AlignCenter, badge.text);
  return pixmap;
}

QString leftStateImageForPresence(uint32_t presence) {
  // Presence 0 and 1 show no state icon. 257 shows the busy icon, and every other value shows the
  // leave icon.
  if (presence <= 1) return QString();
  if (presence == 257) return QStringLiteral("ContactList_Busy.png");
  return QStringLiteral("ContactList_Leave.png");
}

LeftSessionCellLook lookOfSessionCell(const LeftSessionCellModel& model, bool selected) {
  LeftSessionCellLook look;
  look.person = model.sessionTag == kLeftSessionPerson;
  // Only person rows read presence and portrait from ModelSources. Other rows use their stored
  // image and leave state_image empty, so no state icon is drawn for them.
  if (look.person) {
    ModelSources& sources = ModelSources::current();
    look.presence = sources.presence(model.sessionID);
    look.portrait = sources.portrait(model.sessionID);
    look.state_image = leftStateImageForPresence(look.presence);
  } else {
    look.image_name = model.classifyImageName;
  }
  // Any unread count of one or more shows the dot. The count itself is not shown on a session row.
  look.unread_dot = model.unreadMessageCount >= 1;
  look.title = ShownName(model.title);
  look.title_color = selected ? QColor(Qt::white) : leftCellTitleColor();
  return look;
}

LeftCellDelegate::LeftCellDelegate(QObject* parent) : ZemImageTableRowView(parent) {}

void LeftCellDelegate::drawImage(QPainter* painter, const QString& name, const QRect& rect) const {
  // An empty name or rectangle draws nothing. This is how an empty state_image hides the state
  // icon.
  if (name.isEmpty() || rect.isEmpty()) return;
  const qreal ratio = RatioOf(painter);
  const QPixmap pixmap = pixmaps_.image(name, rect.size(), ratio);
  if (!pixmap.isNull()) painter->drawPixmap(rect, pixmap);
}

QSize LeftCellDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  // Uses the view's width when it is known and 169 otherwise. The height comes from the row kind
  // stored in kLeftCellKindRole.
  return QSize(option.rect.width() > 0 ? option.rect.width() : 169,
               leftRowHeight(index.data(kLeftCellKindRole).toLongLong()));
}

QRect LeftCellDelegate::sessionPortraitRect(const QRect& rect) {
  // A 24-point square at the left margin, centred vertically. For a row of (0, 0, 200, 34) this is
  // (14, 5, 24, 24).
  return CenteredIn(rect, kMargin, 24, 24);
}

QRect LeftCellDelegate::sessionStateRect(const QRect& rect) {
  const QRect portrait = sessionPortraitRect(rect);
  // A 10-point square overlapping the portrait's bottom-right corner. For the portrait (14, 5, 24,
  // 24), whose right edge is 37 and bottom edge is 28, this gives (29, 20, 10, 10).
  return QRect(portrait.right() - 8, portrait.bottom() - 8, 10, 10);
}

QRect LeftCellDelegate::sessionTitleRect(const QRect& rect) {
  // The title starts after the margin, the 24-point portrait and a 10-point gap, at 48 points.
  const int left = kMargin + 24 + 10;
  // The width leaves the right margin plus 14 points for the unread dot. A 200-point row gives 200
  // − 48 − 14 − 14 = 124, and a very narrow row is clamped to 0.
  return QRect(rect.left() + left, rect.top(), qMax(0, rect.width() - left - kMargin - 14),
               rect.height());
}

QRect LeftCellDelegate::sessionDotRect(const QRect& rect) {
  // An 8-point dot whose left edge is 8 points inside the right margin. In a 200-point row its x
  // offset is 200 − 14 − 8 = 178.
  return CenteredIn(rect, rect.width() - kMargin - 8, 8, 8);
}

QRect LeftCellDelegate::badgeRect(const QRect& rect, int width) {
  // The badge's right edge sits 10 points inside the row's right edge, and the badge is centred
  // vertically. For the row (0, 0, 200, 26) with width 30, x is 199 + 1 − 10 − 30 = 160 and the
  // top is 0.
  return QRect(rect.right() + 1 - 10 - width, rect.top() + (rect.height() - kBadgeHeight) / 2,
               width, kBadgeHeight);
}

void LeftCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const LeftCellBaseModel* model = ModelOf(index);
  if (!model) return;
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  // The single save and restore around all row drawing keeps the render hints set here from
  // reaching the view's own painting.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // The selection background is drawn before any content so that the images and title sit on top
  // of it.
  if (selected) {
    // The row view's selection image, as ZemImageTableRowView draws it.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The focused highlight is used only when the view's window is active. Without a view, the
    // unfocused highlight is used.
    const bool active = view && view->window()->isActiveWindow();
    const QIcon image = active ? highlightImage() : highlightImageNotFocus();
    const qreal ratio = RatioOf(painter);
    // The highlight is scaled to the row's size in device pixels, so it fills the row without
    // keeping its aspect ratio.
    painter->drawPixmap(option.rect, image.pixmap(option.rect.size(), ratio)
                                         .scaled(option.rect.size() * ratio,
                                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  switch (model->tag) {
    case kLeftCellEnterprise:
    case kLeftCellContacts:
    case kLeftCellTeams:
      paintSection(painter, option, *model, selected);
      break;
    case kLeftCellSeparator: {
      const QRect line(option.rect.left() + kMargin, option.rect.top(),
                       option.rect.width() - 2 * kMargin, 1);
      painter->fillRect(line, QColor(212, 211, 216));
      break;
    }
    case kLeftCellCurrentHeader:
    case kLeftCellHistoryHeader:
      // Only the current-sessions header reads a total from kLeftCellUnreadRole. The history
      // header passes 0, so its badge stays hidden.
      paintGroup(painter, option, *model,
                 model->tag == kLeftCellCurrentHeader
                     ? index.data(kLeftCellUnreadRole).toLongLong()
                     : 0);
      break;
    default:
      // Any other tag is painted as a session only if the model really is a LeftSessionCellModel.
      // Otherwise the row stays blank apart from the selection.
      if (const auto* session = dynamic_cast<const LeftSessionCellModel*>(model))
        paintSession(painter, option, *session, selected);
      break;
  }
  painter->restore();
}

void LeftCellDelegate::paintSection(QPainter* painter, const QStyleOptionViewItem& option,
                                    const LeftCellBaseModel& model, bool selected) const {
  const auto* classify = dynamic_cast<const LeftClassifyCellModel*>(&model);
  QString image = classify ? classify->classifyImageName : QString();
  // The selected image replaces the normal one only when it is a non-null string. A
  // default-constructed QString keeps the normal image.
  if (selected && classify && !classify->selectedImageName.isNull())
    image = classify->selectedImageName;
  const QRect& row = option.rect;
  drawImage(painter, image, CenteredIn(row, kMargin, 20, 20));
  drawImage(painter,
            selected ? QStringLiteral("RightArrowSelected.png")
                     : QStringLiteral("RightArrowNormal.png"),
            CenteredIn(row, row.width() - kMargin - 8, 8, 12));
  QFont font = option.font;
  font.setPixelSize(14);
  // The title starts 30 points after the margin, past the 20-point icon, and ends before the
  // 8-point arrow at the right.
  DrawTitle(painter, QRect(row.left() + kMargin + 30, row.top(), row.width() - 2 * kMargin - 46,
                           row.height()),
            model.title, selected ? QColor(Qt::white) : leftCellTitleColor(), font);
}

void LeftCellDelegate::paintGroup(QPainter* painter, const QStyleOptionViewItem& option,
                                  const LeftCellBaseModel& model, int64_t unread) const {
  const QRect& row = option.rect;
  const LeftBadge badge = leftBadgeForCount(unread);
  QFont font = option.font;
  font.setPixelSize(12);
  font.setBold(true);
  // The grey bold title is narrowed by the badge's width only when a badge is shown, so the title
  // never runs under the badge.
  DrawTitle(painter,
            QRect(row.left() + kMargin, row.top(),
                  row.width() - 2 * kMargin - (badge.hidden ? 0 : badge.width), row.height()),
            model.title, QColor(138, 133, 148), font);
  if (badge.hidden) return;
  const qreal ratio = RatioOf(painter);
  // The cache key combines the badge text and the ratio, so each count is drawn once per pixel
  // ratio and reused after that. Badges showing "99+" share one entry.
  const QPixmap pixmap = pixmaps_.get(QStringLiteral("badge %1 %2").arg(badge.text).arg(ratio),
                                      [&] { return leftBadgePixmap(badge, ratio); });
  painter->drawPixmap(badgeRect(row, badge.width), pixmap);
}

void LeftCellDelegate::paintSession(QPainter* painter, const QStyleOptionViewItem& option,
                                    const LeftSessionCellModel& model, bool selected) const {
  const LeftSessionCellLook look = lookOfSessionCell(model, selected);
  const QRect& row = option.rect;
  const QRect portrait = sessionPortraitRect(row);
  if (look.person) {
    // A person's portrait image name comes from the portrait number, the session ID and the
    // presence, so a change in presence picks a different image.
    const QString name = VELAUtil::getImageNameFromPortrait(static_cast<int>(look.portrait),
                                                            model.sessionID, look.presence);
    const qreal ratio = RatioOf(painter);
    const QPixmap small = pixmaps_.portrait(name, ratio);
    if (!small.isNull()) painter->drawPixmap(portrait, small);
  } else {
    drawImage(painter, look.image_name, portrait);
  }
  drawImage(painter, look.state_image, sessionStateRect(row));
  QFont font = option.font;
  font.setPixelSize(13);
  DrawTitle(painter, sessionTitleRect(row), look.title, look.title_color, font);
  if (look.unread_dot) drawImage(painter, QStringLiteral("LeftHaveSession.png"), sessionDotRect(row));
}
