// The file-transfer window: every transfer of the session, newest first,
// with the count of pending ones, "Clear all" and "View history". Made
// hidden after each login by FileTransferHelper::PopupFileTransWindow and
// registered with the windows manager under kWindowIdFileTransfer, which
// places and shows it on "vela_notification_show_file_trans_window";
// closing it only hides it. It goes with the windows manager (logout,
// quit): every transfer is then cancelled and the file-service link
// stopped.
//
// The rules live in TransferManager; the rows are painted by
// FileTransferCellDelegate, and only the rows in view carry real buttons
// (TransferRowButtons), so Tab reaches them and a thousand rows stay cheap.
// Keyboard: Up and Down move between rows, Tab goes from the row to its
// buttons and on to the window's buttons, Space presses a button, Return
// opens a sent or completed file.
//
// Threads: GUI thread.
#ifndef UI_FILETRANSFER_FILE_TRANSFER_WINDOW_CONTROLLER_H_
#define UI_FILETRANSFER_FILE_TRANSFER_WINDOW_CONTROLLER_H_

#include <QLabel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QSet>
#include <QWidget>

#include "ui/util/windows_manager.h"

class FileTransferCellDelegate;
class FileTransferModel;
class TransferManager;
class TransferRowButtons;

class FileTransferWindowController : public QWidget, public LogoutPromptSource {
  Q_OBJECT

 public:
  explicit FileTransferWindowController(QWidget* parent = nullptr);
  ~FileTransferWindowController() override;

  // LogoutPromptSource
  void zemNeedPromptWhenLogout(bool* need_prompt, QString* message) override;

  // Makes this the window FileTransferHelper makes and sends files through.
  static void install();

  void sendFile(const QString& path, bool is_folder, const QString& peer_uid);

  TransferManager* manager() const { return manager_; }
  FileTransferModel* model() const { return model_; }
  QListView* fileTableView() const { return file_table_view_; }
  QLabel* transFileCountTextField() const { return count_label_; }
  QPushButton* clearButton() const { return clear_button_; }
  QPushButton* viewLogButton() const { return view_log_button_; }
  // The buttons of |row| while it is in view, else null.
  TransferRowButtons* rowButtons(int row) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void updateFileTransCount(int pending);
  // Puts buttons on the rows in view and takes them off the others.
  void updateRowButtons();
  // Takes the buttons off every row (they come back with updateRowButtons).
  void closeRowButtons();
  void onButtonClicked(int row, int which);

  TransferManager* manager_;
  FileTransferModel* model_;
  FileTransferCellDelegate* delegate_;
  QLabel* count_label_;
  QListView* file_table_view_;
  QPushButton* clear_button_;
  QPushButton* view_log_button_;
  QSet<QPersistentModelIndex> open_rows_;
  bool buttons_update_queued_ = false;
  // The button that had the keyboard when the buttons came off.
  QPersistentModelIndex focus_row_;
  int focus_button_ = -1;
};

#endif  // UI_FILETRANSFER_FILE_TRANSFER_WINDOW_CONTROLLER_H_
