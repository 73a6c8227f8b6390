#include "ui/platform/ui_prompts.h"

#include <QMessageBox>
#include <QPushButton>

#include "ui/util/localized_strings.h"

namespace {

class DialogPrompts : public UiPrompts {
 public:
  void showAlert(QWidget* parent, const QString& message) override {
    QMessageBox* box = MakeBox(parent, message);
    box->addButton(LocalizedString("OK"), QMessageBox::AcceptRole);
    box->open();
  }

  void askOkCancel(QWidget* parent, const QString& message,
                   std::function<void(bool ok)> done) override {
    QMessageBox* box = MakeBox(parent, message);
    QPushButton* ok = box->addButton(LocalizedString("OK"), QMessageBox::AcceptRole);
    box->addButton(LocalizedString("CANCEL"), QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::finished, box, [box, ok, done = std::move(done)] {
      if (done) done(box->clickedButton() == ok);
    });
    box->open();
  }

  void askChoice(QWidget* parent, const QString& message, const QStringList& buttons,
                 std::function<void(int index)> done) override {
    QMessageBox* box = MakeBox(parent, message);
    QList<QPushButton*> added;
    for (int i = 0; i < buttons.size(); ++i) {
      added << box->addButton(buttons[i], i + 1 == buttons.size() ? QMessageBox::RejectRole
                                                                  : QMessageBox::AcceptRole);
    }
    QObject::connect(box, &QMessageBox::finished, box, [box, added, done = std::move(done)] {
      int index = static_cast<int>(added.indexOf(box->clickedButton()));
      if (index < 0) index = static_cast<int>(added.size()) - 1;
      if (done) done(index);
    });
    box->open();
  }

 private:
  static QMessageBox* MakeBox(QWidget* parent, const QString& message) {
    auto* box = new QMessageBox(parent);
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
  static DialogPrompts dialogs;
  return g_installed ? *g_installed : dialogs;
}

void UiPrompts::setCurrent(UiPrompts* prompts) { g_installed = prompts; }
