/*
 * Reads an application's accessible tree over D-Bus from outside its process. ReadAtSpiTree
 * connects to the given session bus and polls org.a11y.Bus for the accessibility bus address. It
 * then polls the registry root's children until one's Name equals the application, and walks each
 * of that application's windows depth-first through Reader. Reader makes blocking calls with a
 * five-second limit and turns each object into an AtSpiNode. Walk passes the parent's node down,
 * so each child inherits out_of_sight and extends the "where" path.
 */
#include "ui/e2e/at_spi_tree.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QStringList>

#include <memory>
#include <utility>

#include "ui/testing/child_process.h"

namespace zem_test {

namespace {

constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kRegistry[] = "org.a11y.atspi.Registry";
constexpr char kRoot[] = "/org/a11y/atspi/accessible/root";
constexpr int kCallMs = 5000;
// A guard against a tree that refers back to itself.
constexpr size_t kMostNodes = 20000;

using Ref = std::pair<QString, QString>;  // bus name, object path

class Reader {
 public:
  explicit Reader(QDBusConnection bus) : bus_(std::move(bus)) {}

  QDBusMessage Call(const Ref& ref, const char* interface, const char* method,
                    const QList<QVariant>& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(ref.first, ref.second,
                                                       QString::fromLatin1(interface),
                                                       QString::fromLatin1(method));
    call.setArguments(args);
    return bus_.call(call, QDBus::Block, kCallMs);
  }
  // An error reply, or a reply with no arguments, gives an empty QVariant. Callers then read empty
  // strings, zero states or no children instead of failing.
  QVariant First(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().first()
               : QVariant();
  }

  // GetChildren answers an array of (bus name, object path) structures. An answer not readable as
  // a QDBusArgument, such as an error reply, gives no children.
  std::vector<Ref> Children(const Ref& ref) {
    std::vector<Ref> children;
    const QVariant answer = First(Call(ref, kAccessible, "GetChildren"));
    if (!answer.canConvert<QDBusArgument>()) return children;
    const QDBusArgument list = answer.value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      QString name;
      QDBusObjectPath path;
      list.beginStructure();
      list >> name >> path;
      list.endStructure();
      children.emplace_back(name, path.path());
    }
    list.endArray();
    return children;
  }
  // The Name property comes through org.freedesktop.DBus.Properties.Get, whose answer is wrapped
  // in a D-Bus variant that must be unwrapped before it becomes a string.
  std::string Name(const Ref& ref) {
    const QVariant answer =
        First(Call(ref, "org.freedesktop.DBus.Properties", "Get",
                   {QString::fromLatin1(kAccessible), QStringLiteral("Name")}));
    return answer.value<QDBusVariant>().variant().toString().toStdString();
  }
  AtSpiNode Node(const Ref& ref) {
    AtSpiNode node;
    node.role = First(Call(ref, kAccessible, "GetRoleName")).toString().toStdString();
    node.name = Name(ref);
    const QList<uint> states = qdbus_cast<QList<uint>>(First(Call(ref, kAccessible, "GetState")));
    // The state set arrives as two 32-bit words, low word first. For example, {0x02000000, 0}
    // makes states 1 << 25, so Has(kAtSpiShowing) holds. Any other word count leaves states at 0.
    if (states.size() == 2) node.states = states[0] | (static_cast<uint64_t>(states[1]) << 32);
    const QStringList interfaces = First(Call(ref, kAccessible, "GetInterfaces")).toStringList();
    if (interfaces.contains(QStringLiteral("org.a11y.atspi.Text"))) {
      // Offsets 0 and -1 ask for the whole text.
      node.text = First(Call(ref, "org.a11y.atspi.Text", "GetText", {0, -1})).toString().toStdString();
    }
    return node;
  }

  // A top-level window that is not showing is dropped with its whole subtree. A deeper node is
  // kept, but it is marked out_of_sight when its parent is hidden or already out of sight.
  void Walk(const Ref& ref, const AtSpiNode& parent, bool top, std::vector<AtSpiNode>* nodes) {
    // The cap is checked before any call, so it bounds both the work and the node count even when
    // the tree loops back on itself.
    if (nodes->size() >= kMostNodes) return;
    AtSpiNode node = Node(ref);
    if (top && !node.Has(kAtSpiShowing)) return;  // a window not shown
    if (!top) node.out_of_sight = parent.out_of_sight || !parent.Has(kAtSpiShowing);
    // For example, a window frame "Main" and its button give the child's where as frame "Main" >
    // push button "OK".
    node.where = (top ? "" : parent.where + " > ") + node.role + " \"" + node.name + "\"";
    nodes->push_back(node);
    for (const Ref& child : Children(ref)) Walk(child, node, false, nodes);
  }

 private:
  QDBusConnection bus_;
};

}  // namespace

std::vector<AtSpiNode> ReadAtSpiTree(const std::string& session_address,
                                     const std::string& application,
                                     std::chrono::milliseconds timeout, std::string* error) {
  std::unique_ptr<QCoreApplication> app;
  // QtDBus needs a QCoreApplication; one is made only when none exists and is destroyed on return.
  // argc and argv are static because the application must be able to use them for its whole life.
  static int argc = 1;
  static char name[] = "ui_e2e_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

  std::vector<AtSpiNode> nodes;
  const QString session_name = QStringLiteral("zem-e2e-session");
  const QString a11y_name = QStringLiteral("zem-e2e-a11y");
  {
    QDBusConnection session =
        QDBusConnection::connectToBus(QString::fromStdString(session_address), session_name);
    if (!session.isConnected()) {
      *error = "no session bus at " + session_address;
    } else {
      // The launcher owns org.a11y.Bus once it has started the bus.
      Reader on_session(session);
      QString address;
      // Polls until the launcher answers with a non-empty address. On timeout the address stays
      // empty.
      WaitUntil(
          [&] {
            address = on_session
                          .First(on_session.Call({QStringLiteral("org.a11y.Bus"),
                                                  QStringLiteral("/org/a11y/bus")},
                                                 "org.a11y.Bus", "GetAddress"))
                          .toString();
            return !address.isEmpty();
          },
          timeout);
      QDBusConnection a11y = QDBusConnection::connectToBus(address, a11y_name);
      if (address.isEmpty() || !a11y.isConnected()) {
        *error = "no accessibility bus: " + session.lastError().message().toStdString();
      } else {
        Reader reader(a11y);
        Ref found;
        // The program may not have registered yet, so the registry's applications are polled. The
        // first one whose Name matches wins.
        WaitUntil(
            [&] {
              for (const Ref& candidate : reader.Children({QString::fromLatin1(kRegistry),
                                                           QString::fromLatin1(kRoot)})) {
                if (reader.Name(candidate) == application) {
                  found = candidate;
                  return true;
                }
              }
              return false;
            },
            timeout);
        // When the wait times out, found keeps its default value, whose bus name is empty.
        if (found.first.isEmpty()) {
          *error = application + " did not register with the accessibility registry";
        } else {
          // Each child of the application is walked as a window, with an empty parent node.
          for (const Ref& window : reader.Children(found)) reader.Walk(window, {}, true, &nodes);
          if (nodes.empty()) *error = application + " shows no window to the registry";
        }
      }
    }
  }
  // Both names are released on every path, failures included, so a later call opens fresh
  // connections under the same names.
  QDBusConnection::disconnectFromBus(a11y_name);
  QDBusConnection::disconnectFromBus(session_name);
  return nodes;
}

}  // namespace zem_test
