/*
 * Implements UiPrompts with real Qt dialogs: message boxes for alerts and questions, and file,
 * font and colour choosers. Each dialog is created on the heap and deleted on close. It is
 * window-modal on the parent (application-modal without one) and shown with open(), so each method
 * returns at once. Answers arrive later through a lambda connected with the dialog as context, so
 * the connection goes away with the dialog. A null callback is accepted everywhere. current()
 * returns a test-installed implementation, else one static DialogPrompts.
 */
#include "ui/platform/ui_prompts.h"

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

#include "ui/common/localized_strings.h"

namespace {

class DialogPrompts : public UiPrompts {
 public:
  // No callback: the box just closes and deletes itself.
  void showAlert(QWidget* parent, const QString& message) override {
    QMessageBox* box = MakeBox(parent, message);
    box->addButton(LocalizedString("OK"), QMessageBox::AcceptRole);
    box->open();
  }

  void askOkCancel(QWidget* parent, const QString& message,
                   std::function<void(bool ok)> done) override {
    QMessageBox* box = MakeBox(parent, message);
    QPushButton* ok = box->addButton(LocalizedString("OK"), QMessageBox::AcceptRole);
    // Making Cancel the escape button means Escape maps to it, so the answer below is false.
    box->setEscapeButton(box->addButton(LocalizedString("CANCEL"), QMessageBox::RejectRole));
    box->setDefaultButton(ok);
    // Compares the clicked button with OK, so Cancel, Escape or any other close gives false.
    QObject::connect(box, &QMessageBox::finished, box, [box, ok, done = std::move(done)] {
      if (done) done(box->clickedButton() == ok);
    });
    box->open();
  }

  void askChoice(QWidget* parent, const QString& message, const QStringList& buttons,
                 int default_index, std::function<void(int index)> done) override {
    QMessageBox* box = MakeBox(parent, message);
    QList<QPushButton*> added;
    for (int i = 0; i < buttons.size(); ++i) {
      // Only the last button gets RejectRole, making it the cancel: for {"Yes", "No", "Cancel"},
      // "Cancel" is RejectRole and the others AcceptRole.
      added << box->addButton(buttons[i], i + 1 == buttons.size() ? QMessageBox::RejectRole
                                                                  : QMessageBox::AcceptRole);
    }
    if (!added.isEmpty()) box->setEscapeButton(added.last());
    // Without a named default Qt makes the first button the default.
    if (default_index >= 0 && default_index < added.size()) box->setDefaultButton(added[default_index]);
    QObject::connect(box, &QMessageBox::finished, box, [box, added, done = std::move(done)] {
      // Maps the clicked button back to its position; a close that matches none of them (-1)
      // becomes the last index, the cancel. With no buttons this stays -1.
      int index = static_cast<int>(added.indexOf(box->clickedButton()));
      if (index < 0) index = static_cast<int>(added.size()) - 1;
      if (done) done(index);
    });
    box->open();
  }

  void chooseFiles(QWidget* parent, const FileChooserOptions& options,
                   std::function<void(const QStringList&)> done) override {
    auto* dialog = new QFileDialog(parent, options.title);
    switch (options.mode) {
      case FileChooserOptions::Mode::kOneFile:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
      case FileChooserOptions::Mode::kFiles:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
      case FileChooserOptions::Mode::kFolder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    // An empty, missing or non-folder start directory falls back to the home folder.
    dialog->setDirectory(QFileInfo(options.directory).isDir() ? options.directory
                                                              : QDir::homePath());
    if (!options.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, options.prompt);
    // Folder mode offers no name filter.
    if (options.mode != FileChooserOptions::Mode::kFolder && !options.extensions.isEmpty()) {
      QStringList patterns;
      for (const QString& extension : options.extensions) {
        // Each extension is offered in lower and upper case so "a.JPG" matches "jpg". For example,
        // {"jpg", "png"} becomes "(*.jpg *.JPG *.png *.PNG)"; removeDuplicates drops repeats such
        // as extensions with no letters.
        patterns << QStringLiteral("*.") + extension.toLower()
                 << QStringLiteral("*.") + extension.toUpper();
      }
      patterns.removeDuplicates();
      dialog->setNameFilter(QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' '))));
    }
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, done = std::move(done)](int result) {
                       if (done) {
                         done(result == QDialog::Accepted ? dialog->selectedFiles()
                                                          : QStringList());
                       }
                     });
    dialog->open();
  }

  void chooseFont(QWidget* parent, const QFont& initial,
                  std::function<void(const QFont&)> changed) override {
    auto* dialog = new QFontDialog(initial, parent);
    RunChooser(dialog, parent, initial, &QFontDialog::currentFontChanged, std::move(changed));
  }

  void chooseColor(QWidget* parent, const QColor& initial,
                   std::function<void(const QColor&)> changed) override {
    auto* dialog = new QColorDialog(initial, parent);
    RunChooser(dialog, parent, initial, &QColorDialog::currentColorChanged, std::move(changed));
  }

 private:
  // Hands each change on as it happens; a cancel after a change puts
  // |initial| back.
  template <typename Dialog, typename Value>
  static void RunChooser(Dialog* dialog, QWidget* parent, const Value& initial,
                         void (Dialog::*signal)(const Value&),
                         std::function<void(const Value&)> changed) {
    // moved records whether any change was reported, so a cancel can restore |initial| only then.
    // The shared pointer gives both lambdas the one callback that was moved in.
    auto moved = std::make_shared<bool>(false);
    auto shared = std::make_shared<std::function<void(const Value&)>>(std::move(changed));
    QObject::connect(dialog, signal, dialog, [moved, shared](const Value& value) {
      *moved = true;
      if (*shared) (*shared)(value);
    });
    // An accept reports nothing more, so the last change stands. A cancel with no change reports
    // nothing.
    QObject::connect(dialog, &QDialog::rejected, dialog, [moved, shared, initial] {
      if (*moved && *shared) (*shared)(initial);
    });
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
  }

  static QMessageBox* MakeBox(QWidget* parent, const QString& message) {
    auto* box = new QMessageBox(parent);
    // Plain text keeps markup in the message, often someone else's text, from being rendered.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(QString());
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
  }
};

UiPrompts* g_installed = nullptr;

}  // namespace

UiPrompts& UiPrompts::current() {
  // Built on first use and kept for the process.
  static DialogPrompts dialogs;
  return g_installed ? *g_installed : dialogs;
}

void UiPrompts::setCurrent(UiPrompts* prompts) { g_installed = prompts; }
