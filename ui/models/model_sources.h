// What the front-end models read beyond their own fields: the utilities
// (own user id, presence test, message summaries), the directory front
// end's helpers (search matching, contacts, departments, teams) and the
// core's user, presence and history data for the recent-session list.
// The real one (ui/bridge/model_sources_core.cc) reads the core; tests
// install their own with setCurrent.
//
// Threads: the GUI thread (models live there). The core reads are direct
// calls of the services' read operations.
#ifndef UI_MODELS_MODEL_SOURCES_H_
#define UI_MODELS_MODEL_SOURCES_H_

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ContactUser;
class DepartmentInfo;
class TeamInfo;

class ModelSources {
 public:
  virtual ~ModelSources() = default;

  // VELAUtil.
  virtual QString currentUserId() = 0;
  virtual bool isUserOnline(const QString& user_id, uint32_t state) = 0;
  virtual QString translateMsg(const std::string& body) = 0;

  // SearchHelper canMatch:searchItems:.
  virtual bool canMatch(const QString& keyword, const QStringList& items) = 0;
  // FCHelper: a personal contact, and its memo.
  virtual bool isMyContact(const QString& user_id) = 0;
  virtual QString contactMemo(const QString& user_id) = 0;
  // EnterpriseHelper: null / empty when unknown or without the services.
  virtual std::shared_ptr<DepartmentInfo> departmentInfo(const QString& department_id) = 0;
  virtual QStringList subDepartments(const QString& department_id) = 0;
  virtual QStringList departmentEmployees(const QString& department_id) = 0;
  virtual std::shared_ptr<ContactUser> contactUser(const QString& user_id) = 0;
  // The keys of the directory's order (ui/models/department.h): unsigned
  // ranks, 0 when unknown or without the service.
  virtual uint32_t departmentRank(const QString& department_id) = 0;
  virtual uint32_t employeeRank(const QString& user_id) = 0;
  // The lists' sizes without making their entries: what subDepartments
  // answers, and how many of departmentEmployees contactUser would make.
  virtual int subDepartmentCount(const QString& department_id) {
    return static_cast<int>(subDepartments(department_id).size());
  }
  virtual int departmentEmployeeCount(const QString& department_id) {
    return static_cast<int>(departmentEmployees(department_id).size());
  }
  // TeamHelper getTeamInfoByIDFromDocument:; null without the team service.
  virtual std::shared_ptr<TeamInfo> teamInfo(const QString& team_id) = 0;

  // What a recent session reads. hasRecentServices: the user information,
  // history and presence services all exist.
  struct LastMessage {
    int64_t time = 0;
    uint32_t msg_type = 0;
    std::string body;
    std::string from;
  };
  virtual bool hasRecentServices() = 0;
  virtual bool hasTeamService() = 0;
  virtual QString showName(const QString& user_id) = 0;
  virtual uint32_t presence(const QString& user_id) = 0;
  virtual int64_t portrait(const QString& user_id) = 0;
  virtual QString teamName(const QString& team_id) = 0;
  // The newest record of (id, type; 0 any type).
  virtual std::optional<LastMessage> lastMessage(const QString& id, uint32_t msg_type) = 0;
  virtual uint32_t unreadCount(const QString& id, uint32_t msg_type) = 0;
  // A broadcast notice of the history by serial: its title and whether it
  // was read; nullopt when there is none. Without the history: nullopt.
  struct BroadcastNotice {
    QString title;
    bool read = true;
  };
  virtual std::optional<BroadcastNotice> broadcastNotice(int64_t /*serial*/) {
    return std::nullopt;
  }
  // Marks read in the history: the record of |serial|, or every record of
  // (id, msg_type). Without the history: nothing.
  virtual void markRecordRead(int64_t /*serial*/) {}
  virtual void markAllRead(const QString& /*id*/, uint32_t /*msg_type*/) {}

  // The installed sources, else the core's.
  static ModelSources& current();
  static void setCurrent(ModelSources* sources);  // not owned; null: the core's
};

#endif  // UI_MODELS_MODEL_SOURCES_H_
