// MessageEditor's layout of a transcript: laid out once it has a width of
// its own and never narrower than the rows' bounds, each row held to its
// bound as Qt lays it out (the net under the measured bounds), the rows it
// holds kept to their height, rows put above in frames of their own, and a
// sideways bar only for what lies past the view's edge. The rest of the
// view is in message_editor.cc. GUI thread only.
#include "ui/session/message_editor.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>

void MessageEditor::keepNarrowestLayout() {
  if (role_ != Role::kTranscript || setting_width_ || rows_pending_) return;
  setting_width_ = true;
  // Twice at most: a scroll bar that came or went with the new width.
  for (int round = 0; round < 2; ++round) {
    // A fixed width, not the widget's: QTextEdit lays a hidden view out at
    // its viewport's width before it hears of a resize, which may be
    // narrower.
    const int width = std::max(viewport()->width(), TranscriptWriter::kNarrowestLayoutWidth);
    const int before = lineWrapColumnOrWidth();
    if (before == width) break;
    if (before == 0) {
      layOutWhole();
    } else if (width > before) {
      // Wider: no row gets taller.
      setLineWrapColumnOrWidth(width);
    } else {
      layOutFromTop(width);
    }
  }
  setting_width_ = false;
}

void MessageEditor::layOutFromTop(int width) {
  // From the top (QTextEdit lays out at once as far as the view is
  // scrolled), block by block, each held to its bound
  // (TranscriptWriter::holdLaidOut); the view then scrolled back, to its
  // end when it was there.
  QScrollBar* bar = verticalScrollBar();
  const int value = bar->value();
  const bool at_end = value >= bar->maximum();
  bar->setValue(0);
  if (lineWrapColumnOrWidth() == width) {
    document()->setPageSize(QSizeF(width, -1));
  } else {
    setLineWrapColumnOrWidth(width);
  }
  writer_.holdLaidOut(0, -1, defaultStyle());
  settleScrollRange();
  bar->setValue(at_end ? bar->maximum() : value);
}

void MessageEditor::layOutWhole() {
  // Most documents written whole are taller than the view: laid out as wide
  // as the view is beside its scroll bar, which then comes without laying
  // them out again; one no taller than the view is laid out again as wide
  // as the view without the bar (being short, that costs little).
  const int beside_bar = std::max(contentsRect().width() - verticalScrollBar()->sizeHint().width(),
                                  TranscriptWriter::kNarrowestLayoutWidth);
  layOutFromTop(beside_bar);
  const int width = std::max(viewport()->width(), TranscriptWriter::kNarrowestLayoutWidth);
  if (width > beside_bar) setLineWrapColumnOrWidth(width);
  // Rows that went in meanwhile were not held to the view's height.
  keepHeldHeight();
}

void MessageEditor::beginRows() {
  if (role_ != Role::kTranscript) return;
  rows_pending_ = true;
  document()->setPageSize(QSizeF(0, 0));
}

void MessageEditor::endRows() {
  if (!rows_pending_) return;
  rows_pending_ = false;
  if (lineWrapColumnOrWidth() == 0) return;  // laid out when it has a width
  setting_width_ = true;
  layOutWhole();
  setting_width_ = false;
}

void MessageEditor::rowsWentIn(int from) {
  writer_.holdLaidOut(from, -1, defaultStyle());
  keepHeldHeight();
}

void MessageEditor::resizeEvent(QResizeEvent* event) {
  // Before the rows are laid out again at a new width: the bar coming or
  // going changes the height the view is scrolled to its end in.
  if (role_ == Role::kTranscript && viewport()->width() != lineWrapColumnOrWidth())
    keepSidewaysBar(std::max(viewport()->width(), TranscriptWriter::kNarrowestLayoutWidth));
  keepNarrowestLayout();
  QTextBrowser::resizeEvent(event);
}

void MessageEditor::keepSidewaysBar(qreal document_width) {
  const bool past_edge = document_width - document()->documentMargin() > viewport()->width();
  const Qt::ScrollBarPolicy sideways = past_edge ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  if (horizontalScrollBarPolicy() != sideways) setHorizontalScrollBarPolicy(sideways);
}

void MessageEditor::scrollToEnd() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

void MessageEditor::insertAboveBegin() {
  if (writer_.writingAbove() || leaving_out_above_) return;
  if (held_height_ > 0 && heldHeight() >= held_height_ * 0.75) {
    leaving_out_above_ = true;  // they would be the first to leave
    return;
  }
  settleScrollRange();
  QScrollBar* bar = verticalScrollBar();
  above_distance_ = bar->maximum() - bar->value();
  writer_.beginAbove();
}

void MessageEditor::insertAboveEnd() {
  if (leaving_out_above_) {
    leaving_out_above_ = false;
    return;
  }
  // The rows put above are held as they go in: the first row shown so far
  // moves down past them.
  QTextCursor first_shown(document());
  writer_.endAbove();
  writer_.holdLaidOut(0, first_shown.position(), defaultStyle());
  settleScrollRange();
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum() - above_distance_);
  keepHeldHeight();
}

void MessageEditor::settleScrollRange() {
  // documentSize() ends the layout; the view takes its range from the
  // layout's size signal, which Qt itself sends only in a later turn. Twice
  // at most: a scroll bar that comes or goes changes the width again.
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  for (int round = 0; round < 2; ++round) {
    const int width = viewport()->width();
    emit layout->documentSizeChanged(layout->documentSize());
    if (viewport()->width() == width) return;
  }
}

qreal MessageEditor::heldHeight() const { return document()->documentLayout()->documentSize().height(); }

void MessageEditor::keepHeldHeight() {
  if (held_height_ <= 0) return;
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  if (heldHeight() <= held_height_) return;
  // Rows leave from the top, at a row's start or, for rows put above, a
  // frame of them at a time, until three quarters of the bound are left
  // or only the newest row.
  const qreal excess = heldHeight() - held_height_ * 0.75;
  QTextBlock cut;
  bool after_frame = false;
  for (auto it = document()->rootFrame()->begin(); !it.atEnd(); ++it) {
    if (it.currentFrame()) {
      after_frame = true;
      continue;
    }
    const QTextBlock block = it.currentBlock();
    if (after_frame || block.blockFormat().hasProperty(kRowStartProperty)) {
      cut = block;
      if (layout->blockBoundingRect(block).top() >= excess) break;
    }
    after_frame = false;
  }
  if (!cut.isValid() || cut.position() == 0) return;
  const int end = cut.position();
  for (QTextBlock block = document()->firstBlock(); block.isValid() && block.position() < end;
       block = block.next()) {
    if (block.blockFormat().hasProperty(kRowStartProperty)) ++rows_left_;
  }
  writer_.forgetBefore(end);
  placeholders_.forgetBefore(end);
  QScrollBar* bar = verticalScrollBar();
  const int scrolled = bar->value();
  // The cut's row moves up to the document's margin.
  const qreal gone = layout->blockBoundingRect(cut).top() - document()->documentMargin();
  // What stays keeps its style: the first block of a document stays, and
  // takes on what is left of the block after the cut.
  const QTextBlockFormat kept = cut.blockFormat();
  QTextCursor top(document());
  top.beginEditBlock();
  top.setPosition(end, QTextCursor::KeepAnchor);
  top.removeSelectedText();
  QTextCursor(document()->firstBlock()).setBlockFormat(kept);
  top.endEditBlock();
  bar->setValue(std::max(0, scrolled - static_cast<int>(gone)));
}
