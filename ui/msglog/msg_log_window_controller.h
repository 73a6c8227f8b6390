// The message-history window: the section list (recent, departments,
// contacts, teams, file transfers, company notices) at the left, and two
// pages beside it: the browse page (MsgLogViewController: the outline of
// the section's messagers and the pages of the one selected) and the search
// page, which the history search installs (setSearchPageMaker). A delete
// button removes the selected messager's history after a confirmation.
//
// There is at most one: VELAUtil::PopupMsgLogViewCWindowWithSection opens
// it through the maker install() sets, registered under the window id
// "window_controller_id_message_manager", and asks an open one to show
// another messager.
//
// Threads: the GUI thread.
#ifndef UI_MSGLOG_MSG_LOG_WINDOW_CONTROLLER_H_
#define UI_MSGLOG_MSG_LOG_WINDOW_CONTROLLER_H_

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ui/msglog/msg_log_contact_delegate.h"
#include "ui/util/vela_util.h"

class MsgLogContentViewController;
class MsgLogWindowController;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QToolButton;
class QTreeView;

// The browse page: the outline and the content view.
class MsgLogViewController : public QWidget {
  Q_OBJECT

 public:
  explicit MsgLogViewController(QWidget* parent = nullptr);

  void setSelectedSection(int section) { contact_delegate_->setSelectedSection(section); }
  std::optional<MsgLogOutlineItem> getSelectedItem() const {
    return contact_delegate_->getSelectedItem();
  }
  void selectMessager(const QString& messager_id, const QString& parent_id) {
    contact_delegate_->selectMessager(messager_id, parent_id);
  }
  // After a delete: the section's list read again where it shows
  // histories (recent, teams, notices), else the messager shown again.
  void reloadMsgLogAfterDeleteItem(const QString& id);
  void onSelectMessager(const std::optional<MsgLogSelection>& selection);

  MsgLogContactDelegate* contactDelegate() const { return contact_delegate_; }
  QTreeView* contactOutlineView() const { return outline_; }
  MsgLogContentViewController* contentViewController() const { return content_; }
  // Called after every selection change of the outline.
  void setOnSelectedItemChanged(std::function<void()> handler) {
    on_changed_ = std::move(handler);
  }

 private:
  MsgLogContactDelegate* contact_delegate_;
  QTreeView* outline_;
  MsgLogContentViewController* content_;
  std::function<void()> on_changed_;
};

// What the history search gives the window: its page, its part of the
// delete button, and the search itself.
class MsgLogSearchPage {
 public:
  virtual ~MsgLogSearchPage() = default;
  virtual QWidget* widget() = 0;
  // Starts a search for |key| (not empty).
  virtual void beginSearch(const QString& key) = 0;
  // Whether the selected result can be deleted.
  virtual bool canDeleteSelection() = 0;
  // Asks and deletes the selected result's history (the page counts the
  // statistic when it asks).
  virtual void deleteSelection() = 0;
};
using MsgLogSearchPageMaker = std::function<std::unique_ptr<MsgLogSearchPage>(MsgLogWindowController*)>;

class MsgLogWindowController : public QWidget, public MsgLogWindowInterface {
  Q_OBJECT

 public:
  enum Page { kSearchPage = 0, kBrowsePage = 1 };

  MsgLogWindowController(int section, const QString& messager_id, const QString& parent_id,
                         QWidget* parent = nullptr);
  ~MsgLogWindowController() override;

  // Installs the window's maker for VELAUtil.
  static void install();
  // The history search installs its page (null: none, searching does
  // nothing).
  static void setSearchPageMaker(MsgLogSearchPageMaker make);

  // MsgLogWindowInterface
  void showMsgLogWithSection(int section, const QString& messager_id,
                             const QString& parent_id) override;

  void showPage(int page);
  int currentPage() const;
  void onSelectSection(int section);
  // Whether the delete button is enabled, from the selection of the page
  // shown.
  void updateDeleteButtonState();
  void onDeleteMsgButtonPressed();
  // Starts a search with the field's text (nothing when empty).
  void beginSearch();

  int selectedSection() const { return selected_section_; }
  MsgLogViewController* msgLogViewController() const { return browse_; }
  MsgLogSearchPage* msgLogSearchPage() const { return search_.get(); }
  QListWidget* sectionTableView() const { return sections_; }
  QToolButton* msgLogDeleteButton() const { return delete_button_; }
  QLineEdit* msgLogSearchField() const { return search_field_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The window stays transparent until its first frame is drawn.
  void paintEvent(QPaintEvent* event) override;

 private:
  void SelectSectionRow(int section);
  void DeleteBrowseItem(const MsgLogOutlineItem& item);

  int selected_section_;
  QString messager_id_, parent_id_;
  int last_selected_row_ = -1;
  QListWidget* sections_;
  QStackedWidget* pages_;
  MsgLogViewController* browse_;
  std::unique_ptr<MsgLogSearchPage> search_;
  QWidget* search_placeholder_ = nullptr;
  QToolButton* delete_button_;
  QLineEdit* search_field_;
};

#endif  // UI_MSGLOG_MSG_LOG_WINDOW_CONTROLLER_H_
