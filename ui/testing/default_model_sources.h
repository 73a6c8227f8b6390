// Model sources for tests that script only what they look at: installed as
// the current sources while they live; every other answer is empty, zero
// or false (a user counts as online at state 1 only; a message body is its
// own text).
//
// Threads: GUI thread only.
#ifndef UI_TESTING_DEFAULT_MODEL_SOURCES_H_
#define UI_TESTING_DEFAULT_MODEL_SOURCES_H_

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

#include "ui/models/model_sources.h"

namespace zem_test {

class DefaultModelSources : public ModelSources {
 public:
  DefaultModelSources() { ModelSources::setCurrent(this); }
  ~DefaultModelSources() override { ModelSources::setCurrent(nullptr); }

  bool isUserOnline(const QString&, uint32_t state) override { return state == 1; }
  QString translateMsg(const std::string& body) override { return QString::fromStdString(body); }
  bool canMatch(const QString&, const QStringList&) override { return false; }
  bool isMyContact(const QString&) override { return false; }
  QString contactMemo(const QString&) override { return {}; }
  std::shared_ptr<DepartmentInfo> departmentInfo(const QString&) override { return nullptr; }
  QStringList subDepartments(const QString&) override { return {}; }
  QStringList departmentEmployees(const QString&) override { return {}; }
  std::shared_ptr<ContactUser> contactUser(const QString&) override { return nullptr; }
  uint32_t departmentRank(const QString&) override { return 0; }
  uint32_t employeeRank(const QString&) override { return 0; }
  std::shared_ptr<TeamInfo> teamInfo(const QString&) override { return nullptr; }
  std::optional<LastMessage> lastMessage(const QString&, uint32_t) override { return {}; }
};

}  // namespace zem_test

#endif  // UI_TESTING_DEFAULT_MODEL_SOURCES_H_
