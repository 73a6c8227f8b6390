// Section 2 of the preferences window: the font and colour of the user's
// own chat messages (preference keys 7 to 12) with a live two-line sample,
// and the automatic reply sent while the user is away (keys 13 and 14).
// The colour comes from a menu of eleven standard colours or from UiPrompts'
// colour chooser, the font from its font chooser; every change is stored
// at once and announced with "vela_notificaiton_change_message_font_and_color"
// (the conversations re-read their font and colour). A colour changed in a
// conversation ("vela_notification_update_font_and_color_by_session") is
// taken over, stored again and announced.
//
// Owned by the preferences window; reloaded on every switch to this
// section (initMessageView).
//
// Threads: GUI thread only.
#ifndef UI_PREFERENCES_PREFERENCE_MESSAGE_VIEW_CONTROLLER_H_
#define UI_PREFERENCES_PREFERENCE_MESSAGE_VIEW_CONTROLLER_H_

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <vector>

// One entry of the standard colour menu.
struct StandardMessageColor {
  const char* key;       // the colour's key in the colour list ("Black")
  const char* name_key;  // its localized name ("PERFENCE_DEFAULTCOLOR_BLACK")
  QColor color;
};

class PreferenceMessageViewController : public QWidget {
  Q_OBJECT

 public:
  explicit PreferenceMessageViewController(QWidget* parent = nullptr);
  ~PreferenceMessageViewController() override;

  // The eleven standard colours, in menu order.
  static const std::vector<StandardMessageColor>& standardColors();

  void initMessageView();

  // Controls, for the window's focus order and for tests.
  QTextEdit* sampleView() const { return sample_; }
  QToolButton* colorButton() const { return color_button_; }
  QMenu* colorMenu() const { return color_menu_; }
  QPushButton* fontButton() const { return font_button_; }
  QCheckBox* autoReplyButton() const { return auto_reply_; }
  QLineEdit* autoReplyField() const { return auto_reply_text_; }
  QColor msgColor() const { return msg_color_; }
  QFont msgFont() const { return msg_font_; }
  // The colour and font of the sample's second line (the user's message).
  QColor sampleColor() const;
  QFont sampleFont() const;

  // Actions (also reached from the controls).
  void onColorMenuAboutToShow();
  void onNormalColorMenuItemClicked(int index);
  void onOtherColorMenuItemClicked();
  void onSetFontButtonClicked();
  void onAutoReplyButtonClicked();
  void onAutoReplyEdited(const QString& text);
  // A colour from the chooser (or a conversation): stored, applied,
  // announced; an invalid one keeps the current colour.
  void updateByChangeColor(const QColor& color);
  void changeFont(const QFont& font);

 private:
  void initFontAndColorTextView();
  void updateMessageFont();
  void saveColor();
  void updateSetColorButton();
  void enableAutoReplyField(bool on);

  QTextEdit* sample_;
  QToolButton* color_button_;
  QMenu* color_menu_;
  QPushButton* font_button_;
  QCheckBox* auto_reply_;
  QLineEdit* auto_reply_text_;
  QColor msg_color_;
  QFont msg_font_;
  bool has_font_ = false;
};

#endif  // UI_PREFERENCES_PREFERENCE_MESSAGE_VIEW_CONTROLLER_H_
